#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "display_check.h"
#include "program_settings.h"
#include "vek_app.h"
#include "vek_build_config.h"
#include "vek_devlist.h"

int vek_print_version() {
    std::printf("vekmonitor %s\n", VEK_VERSION_STRING);
    std::fflush(stdout);
    return 0;
}

int vek_print_usage() {
    std::printf(
        "usage: vekmonitor [SETTINGS_FILE]\n"
        "       vekmonitor --version\n"
        "       vekmonitor --help\n"
        "The monitor and control panel for VEK0xx managed electric switches: one panel per\n"
        "switch in a window. SETTINGS_FILE is read at start and written when something is\n"
        "changed (default: vekmonitor.conf in the working directory; a file named --help or\n"
        "--version is given as ./--help). Further arguments are ignored. See man vekmonitor.\n");
    std::fflush(stdout);
    return 0;
}

int vek_main(int argc, char** argv) {
    if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--version") == 0)
        return vek_print_version();
    if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--help") == 0)
        return vek_print_usage();
    // Without a display the toolkit would stop the program with its own messages and a
    // trap; one line says why instead, before anything of the toolkit runs. The display
    // found is held until the toolkit has ended.
    const VekDisplayCheck display;
    if (!display.Problem().empty()) {
        std::fprintf(stderr,
                     "vekmonitor: no display could be opened (%s): the window needs a desktop "
                     "session; vekctl works without one\n",
                     display.Problem().c_str());
        return 1;
    }
    const char* settings_path = (argc >= 2 && argv[1] != nullptr) ? argv[1] : "vekmonitor.conf";
    // Goes on with whatever could be read; the window shows what could not.
    for (const std::string& problem : load_program_settings("vekmonitor", settings_path).Problems())
        std::fprintf(stderr, "vekmonitor: warning: %s\n", problem.c_str());

    // The device list and the timer live for the whole run; they are released only after
    // the toolkit has finished (Quit ends the process without coming back here).
    auto devices = std::make_unique<VekDevList>();
    // Switches plugged in or pulled out are followed without a click on "Rescan".
    devices->SetBusWatcher(VekBusWatcher::Create());
    // A switch that stops answering freezes the window once, not at every tick.
    devices->SetAnswerBound(kAnswerBound);
    wxApp::SetInstance(new VekMonitorGui(devices.get()));  // the toolkit deletes it
    auto timer = std::make_unique<PollingTimer>(devices.get(), kPollInterval);
    timer->StartPolling();

    // Only the program name reaches the toolkit's command-line handling.
    static char fallback_name[] = "vekmonitor";
    char* program_name = (argc >= 1 && argv[0] != nullptr) ? argv[0] : fallback_name;
    int wx_argc = 1;
    char* wx_argv[] = {program_name, nullptr};
    wxEntry(wx_argc, wx_argv);

    timer->Stop();
    timer.reset();
    devices.reset();
    return 0;
}
