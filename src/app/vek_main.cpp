#include <wx/init.h>

#include <memory>

#include "device_settings.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_link.h"

int vek_main(int argc, char** argv) {
    const char* settings_path = (argc >= 2 && argv[1] != nullptr) ? argv[1] : "vekmonitor.conf";
    load_settings(settings_path);  // goes on with whatever could be read
    // A [Link] section in the settings file replaces the built-in manufacturer strings
    // (an empty or missing section keeps them).
    link_set_manufacturer_names(settings_manufacturer_names());

    // The device list and the timer live for the whole run; they are released only after
    // the toolkit has finished (Quit ends the process without coming back here).
    auto devices = std::make_unique<VekDevList>();
    // Switches plugged in or pulled out are followed without a click on "Rescan".
    devices->SetBusWatcher(VekBusWatcher::Create());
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
