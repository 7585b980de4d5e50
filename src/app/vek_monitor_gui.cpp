#include <wx/button.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_settings.h"
#include "dialogs.h"
#include "number_rules.h"
#include "program_settings.h"
#include "scan_notices.h"
#include "scrolled_device_list.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_link.h"

wxBEGIN_EVENT_TABLE(VekMonitorGui, wxApp)
    EVT_BUTTON(wxID_ADD, VekMonitorGui::OnAddDevice)
    EVT_BUTTON(wxID_REFRESH, VekMonitorGui::OnRescan)
    EVT_BUTTON(wxID_ABOUT, VekMonitorGui::OnAbout)
    EVT_BUTTON(wxID_EXIT, VekMonitorGui::OnQuit)
wxEND_EVENT_TABLE()

VekMonitorGui::VekMonitorGui(VekDevList* devices_) : devices(devices_) {}

VekMonitorGui::~VekMonitorGui() { link_set_scan_observer(nullptr); }

bool VekMonitorGui::OnInit() {
    if (!wxApp::OnInit()) return false;

    frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxDefaultPosition, wxDefaultSize,
                        wxDEFAULT_FRAME_STYLE, "frame");
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The notice area sits above the list and takes no room while it is empty.
    notice_bar = new NoticeBar(frame);
    top->Add(notice_bar, 0, wxEXPAND, 0);
    device_list_window = new ScrolledDeviceList(frame, wxID_ANY, devices);
    top->Add(device_list_window, 1, wxEXPAND, 0);
    top->AddSpacer(5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto make_button = [&](wxWindowID id, const char* label) {
        auto* button = new wxButton(frame, id, label, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
        row->Add(button, 0, 0, 0);
        return button;
    };
    add_button = make_button(wxID_ADD, "Add device");
    rescan_button = make_button(wxID_REFRESH, "Rescan");
    about_button = make_button(wxID_ABOUT, "About");
    quit_button = make_button(wxID_EXIT, "Quit");
    // The row sits at the right edge of the vertical top sizer.
    top->Add(row, 0, wxALIGN_RIGHT, 0);

    frame->SetSizer(top);
    frame->SetSize(600, 300);
    frame->Bind(wxEVT_CLOSE_WINDOW, &VekMonitorGui::OnCloseMainWindow, this);
    frame->Show(true);

    // A save that fails (here, in a dialog or inside a rescan) is told in the notice area.
    set_save_failure_handler([bar = notice_bar](const std::string& message) {
        if (bar) bar->Post(save_failure_notice(message));
    });
    // A settings file that could not be read whole is told once; the program goes on with
    // what could be read.
    for (const std::string& problem : program_settings_problems())
        notice_bar->PostOnce(settings_problem_notice(problem));
    // Whoever starts a scan, the notice area tells what it found but cannot use. The
    // notices follow from the event loop, once the scan is over.
    scan_notices = std::make_unique<ScanNotices>(notice_bar, [this] { devices->Rescan(false); });
    link_set_scan_observer([this](const std::vector<LinkCandidate>& seen) {
        CallAfter([this, seen] {
            if (scan_notices) scan_notices->Update(seen);
        });
    });

    devices->SetCtrlsetCollection(device_list_window);
    // The first scan runs as soon as the event loop does: the window is up at once, and
    // the scan, which may create a panel for each of many Ids, does not hold up OnInit.
    // After it, an empty list says so, and the panels that come later are shown as they
    // come.
    CallAfter([this] {
        devices->Rescan(false);
        if (!device_list_window) return;
        device_list_window->SetEmptyNote(wxString::FromUTF8(no_switch_text()));
        device_list_window->FollowNewPanels();
    });
    return true;
}

void VekMonitorGui::OnAddDevice(wxCommandEvent&) {
    const wxString answer =
        wxGetTextFromUser("Please enter the device Id\nExample: 7775", "Adding device...", "",
                          nullptr, wxDefaultCoord, wxDefaultCoord, true);
    if (answer.empty()) return;

    int32_t id = 0;
    const std::string text = answer.utf8_string();
    if (!parse_whole_signed(text, 16, &id)) {
        wxMessageBox("Invalid id", "Error", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    set_show_mode(device_settings(id), ShowMode::Always);
    device_list_window->ControlSetFor(id);
}

void VekMonitorGui::OnRescan(wxCommandEvent&) { devices->Rescan(true); }

void VekMonitorGui::OnAbout(wxCommandEvent&) { ShowAboutBox(); }

void VekMonitorGui::OnQuit(wxCommandEvent&) {
    if (frame) frame->Close(true);
    std::exit(0);
}

// The dialogs have no parent, so the toolkit would keep the program running for them
// after the main window went, with dialogs that act on a device list that is gone. They
// are destroyed first (the toolkit deletes them before the main window), then the main
// window, and the main loop is told to end. While a modal box is open the toolkit does
// not pass the close box on: the box is answered first.
void VekMonitorGui::OnCloseMainWindow(wxCloseEvent&) {
    set_save_failure_handler(nullptr);
    link_set_scan_observer(nullptr);
    std::vector<wxWeakRef<wxWindow>> others;
    for (wxWindow* window : wxTopLevelWindows) {
        if (window != frame) others.emplace_back(window);
    }
    for (auto& window : others) {
        if (window) window->Destroy();
    }
    if (frame) frame->Destroy();
    ExitMainLoop();
}

std::string no_switch_text() {
    std::string hint = kLinkPermissionsHint;
    return "No switch found.\n\nIs it plugged in? \"vekctl list --all\" in a terminal lists "
           "every device with the switches' USB ids (16c0:05df) and says why it is not used. "
           "A switch that cannot be opened needs the permissions of the udev rule: " +
           hint + ".";
}

Notice settings_problem_notice(const std::string& problem) {
    Notice notice;
    notice.key = "settings-read:" + problem;
    notice.text = problem;
    notice.tally = {1, "settings file not read whole", "settings files not read whole"};
    return notice;
}

Notice save_failure_notice(const std::string& message) {
    Notice notice;
    notice.key = "save:" + message;
    notice.text = message;
    if (!notice.text.empty() && notice.text[0] >= 'a' && notice.text[0] <= 'z')
        notice.text[0] = static_cast<char>(notice.text[0] - 'a' + 'A');
    notice.actions.push_back({"Retry", [] { save_settings(); }});
    notice.tally = {1, "failed save of the settings", "failed saves of the settings"};
    notice.show_repeats = true;
    return notice;
}
