// The device list: scanning, pairing by Id, polling and the automatic rescan.
#include "vek_devlist.h"

#include <memory>

#include "device_settings.h"
#include "vek_link.h"

VekDevList::~VekDevList() = default;

void VekDevList::Rescan(bool user_request) {
    if (!link_initialised) {
        link_initialised = true;
        link_init();
    }

    // Every old device is closed before the bus is scanned.
    Clear();

    link_prepare_scan();
    ScanList found(link_scan(0));

    for (found_device* rec = found.get(); rec != nullptr; rec = rec->next) {
        if (rec->info_word == 0 || rec->handle == nullptr) continue;
        DeviceSettings* settings = device_settings(rec->id);
        const ShowMode mode = show_mode(settings);
        if (mode == ShowMode::Ignore) continue;  // its handle is closed with the scan list

        auto owned = std::make_unique<VekDevice>(rec->id, rec->handle, rec->info_word);
        rec->handle = nullptr;
        VekDevice* dev = owned.get();
        Append(std::move(owned));

        if (mode == ShowMode::Never && !pair_never_shown) {
            if (!user_request)
                continue;  // listed and open, but without a control set and so never polled
            set_show_mode(settings, ShowMode::Default);
            save_settings();
        }

        dev->SyncModuleTypes();

        if (ctrlset_collection != nullptr) {
            VekCtrlsetInterface* set = ctrlset_collection->ControlSetFor(dev->GetId());
            if (set != nullptr) {
                set->SetDevice(dev);
                dev->SetCtrlset(set);
                // The control set may still show what an earlier device object of this Id
                // reported before it went away, and its line controls may have been built
                // for other slot modules than the device has just reported: rebuild them
                // in their rest state, so that the first poll (which reports every line
                // that is on and every counter that is not 0) makes them show the device.
                set->RebuildControls();
                set->RefreshTitle();
            }
        }
    }

    found.reset();

    if (ctrlset_collection != nullptr) {
        for (int32_t id : always_shown_ids()) {
            if (VekCtrlsetInterface* set = ctrlset_collection->ControlSetFor(id))
                set->RefreshTitle();
        }
    }
}

void VekDevList::Poll() {
    bool all_connected = true;
    // By index: a control set's callbacks must not be able to invalidate the walk.
    for (size_t i = 0; i < devices.size(); ++i) {
        VekDeviceInterface* dev = devices[i].get();
        if (dev == nullptr) continue;
        if (dev->HasCtrlset()) {
            if (auto* device = dynamic_cast<VekDevice*>(dev)) device->PollChanges();
        }
        if (all_connected) all_connected = dev->IsConnected();
    }

    if (!all_connected) {
        --rescan_countdown;
        if (rescan_countdown == 0) {
            Rescan(false);
            rescan_countdown = kRescanCountdown;
        }
    }
}

VekDeviceInterface* VekDevList::FindDevice(int id) {
    for (const auto& dev : devices) {
        auto* device = dynamic_cast<VekDevice*>(dev.get());
        if (device != nullptr && device->GetId() == id) return device;
    }
    return nullptr;
}
