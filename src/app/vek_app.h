// The application shell: the polling timer, the application object with the main window
// and its four commands, and the start-up sequence shared by both programs.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <memory>
#include <string>

#include "notice_bar.h"
#include "scrolled_device_list.h"

class RemotePanels;
class ScanNotices;
class VekDeviceCollection;
class VekDevList;
class wxButton;

// Polls the device collection on every tick. Created with no owner, so its own Notify runs.
class PollingTimer : public wxTimer {
  public:
    PollingTimer(VekDeviceCollection* devices, int interval);

    bool StartPolling();
    void Notify() override;

    int Interval() const { return interval; }

  private:
    VekDeviceCollection* devices;  // not owned
    const int interval;            // milliseconds
};

class VekMonitorGui : public wxApp {
  public:
    explicit VekMonitorGui(VekDevList* devices);
    ~VekMonitorGui() override;

    bool OnInit() override;

    void OnAddDevice(wxCommandEvent& event);
    void OnRescan(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    // The main window is closing (its close box, the window manager, "Quit"): the program
    // ends with it, and every other window of the program goes first.
    void OnCloseMainWindow(wxCloseEvent& event);

    // The main window and its parts; null once the main window has gone.
    wxFrame* Frame() const { return frame.get(); }
    ScrolledDeviceList* DeviceListWindow() const { return device_list_window.get(); }
    NoticeBar* Notices() const { return notice_bar.get(); }
    // The panels of other computers' switches; null without a broker in [Remote].
    RemotePanels* Remote() const { return remote_panels.get(); }

  private:
    // With a broker in the settings file's [Remote] section: the panels of every switch
    // that the bridges publish, after the local ones. Problems are told in the notice area.
    void StartRemote();
    void StopRemote();

    wxWeakRef<wxFrame> frame;  // owned by the toolkit once created
    wxWeakRef<ScrolledDeviceList> device_list_window;
    wxWeakRef<NoticeBar> notice_bar;  // the notice area above the device list
    wxButton* add_button = nullptr;
    wxButton* rescan_button = nullptr;
    wxButton* about_button = nullptr;
    wxButton* quit_button = nullptr;
    VekDevList* devices;  // not owned
    // What the scans found but cannot use (an unknown maker, a switch that cannot be opened).
    std::unique_ptr<ScanNotices> scan_notices;
    std::unique_ptr<RemotePanels> remote_panels;

    wxDECLARE_EVENT_TABLE();
};

// The poll period of the main window's timer, in milliseconds.
constexpr int kPollInterval = 200;
// How long the window waits for one transfer of a switch (well under a tick): a switch that
// takes longer, answering or not, is waited for that once and then looked at off the GUI
// thread until it answers in time again (VekDevList::SetAnswerBound).
constexpr std::chrono::milliseconds kAnswerBound{100};

// What the device list says while it has no panel: "No switch found." and where to look.
std::string no_switch_text();

// The notice of a settings file (the program's or the system-wide one) that could not be
// read whole; the problem names the file and says what was not used.
Notice settings_problem_notice(const std::string& problem);
// The notice of a failed save of the settings file: the message says which file and why.
// Its "Retry" action saves again.
Notice save_failure_notice(const std::string& message);

// The notices of the remote panels: a [Remote] section that cannot be used, the broker
// out of reach (with why), and a request of a remote panel that failed.
Notice remote_settings_notice(const std::string& problem);
Notice remote_broker_notice(const std::string& broker, const std::string& why);
Notice remote_request_notice(const std::string& key, const std::string& sentence);
// The key of the broker's notice (withdrawn once connected).
inline constexpr const char* kRemoteBrokerNotice = "remote-broker";

// Prints "vekmonitor <version>" on standard output; returns 0.
int vek_print_version();

// Prints the usage on standard output; returns 0.
int vek_print_usage();

// The whole program: loads the settings file named by argv[1] (default "vekmonitor.conf"),
// creates the device list, the application object and the polling timer, and runs the
// toolkit; returns 0 when the window has closed. A first argument of exactly "--version"
// or "--help" prints the version or the usage and opens no window (a settings file of
// that name is given as ./--version). Without a display it says so in one line on
// standard error and returns 1, before the toolkit starts.
int vek_main(int argc, char** argv);
