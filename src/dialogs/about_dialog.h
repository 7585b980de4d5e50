// The About box: the logo beside a short text, and an OK button.
#pragma once

#include <wx/dialog.h>

#include <cstddef>

class VEKAboutDialog : public wxDialog {
  public:
    VEKAboutDialog();

  private:
    void OnOk(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// The compiled-in logo (PNG bytes) and its size.
const unsigned char* AboutLogoData();
std::size_t AboutLogoSize();
