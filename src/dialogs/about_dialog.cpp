#include "about_dialog.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "dialogs.h"
#include "vek_build_config.h"
#include "vek_logo_png.h"

wxBEGIN_EVENT_TABLE(VEKAboutDialog, wxDialog)
    EVT_BUTTON(wxID_OK, VEKAboutDialog::OnOk)
wxEND_EVENT_TABLE()

const unsigned char* AboutLogoData() { return vek_logo_png; }
std::size_t AboutLogoSize() { return vek_logo_png_size; }

VEKAboutDialog::VEKAboutDialog()
    : wxDialog(nullptr, wxID_ANY, "VEK Monitor: About", wxDefaultPosition, wxDefaultSize,
               wxCAPTION) {
    // One PNG handler serves every box; the toolkit would drop (and log) a second one.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);

    wxMemoryInputStream png(vek_logo_png, vek_logo_png_size);
    wxImage logo(png, wxBITMAP_TYPE_PNG);
    // A logo that does not decode leaves an empty picture rather than an invalid bitmap.
    wxBitmap picture(logo.IsOk() ? logo : wxImage(150, 150), wxBITMAP_SCREEN_DEPTH);

    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, picture, wxDefaultPosition, wxSize(150, 150)), 0,
             0);
    // The version is the one "vekmonitor --version" prints.
    row->Add(new wxStaticText(this, wxID_STATIC,
                              "The VEK Monitor program:\n"
                              "VEK0xx managed electric switches control\n"
                              "\n"
                              "Version " VEK_VERSION_STRING "\n"
                              "\n"
                              "\n"
                              "\n"),
             0, 0);
    top->Add(row, 0, 0, 0);
    top->Add(CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND);

    SetMinSize(top->GetMinSize());
    SetSizer(top);
    Fit();
}

void VEKAboutDialog::OnOk(wxCommandEvent&) { EndModal(wxID_OK); }

void ShowAboutBox() {
    VEKAboutDialog dialog;
    dialog.ShowModal();
}
