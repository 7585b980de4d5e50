// Scales the About box logo to the application icon sizes:
//   vek_make_icons <logo.png> <output folder> <size>...
// writes <output folder>/<n>x<n>/vekmonitor.png for each size n. Uses wxImage only (no
// display needed), so the icons come from the one logo with the toolkit the program
// itself is built with.
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <logo.png> <output folder> <size>...\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "vek_make_icons: cannot initialise the toolkit\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);

    wxImage logo;
    if (!logo.LoadFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG)) {
        std::fprintf(stderr, "vek_make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
            std::fprintf(stderr, "vek_make_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const wxString dir = wxString::FromUTF8(argv[2]) + wxString::Format("/%ldx%ld", size, size);
        if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
            std::fprintf(stderr, "vek_make_icons: cannot create %s\n",
                         static_cast<const char*>(dir.utf8_str()));
            return 1;
        }
        const wxImage icon = logo.Scale(int(size), int(size), wxIMAGE_QUALITY_HIGH);
        const wxString out = dir + "/vekmonitor.png";
        if (!icon.SaveFile(out, wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "vek_make_icons: cannot write %s\n",
                         static_cast<const char*>(out.utf8_str()));
            return 1;
        }
    }
    return 0;
}
