// The non-virtual parts of the four device-model classes: pairing, unpairing, the
// registration of control sets and the ownership of devices.
#include "vek_interfaces.h"

#include <algorithm>
#include <utility>

// A device going away unpairs its control set, but only when that control set still
// points at this device: with two devices of one Id the control set may be paired with
// the other one, which must stay paired.
VekDeviceInterface::~VekDeviceInterface() {
    if (ctrlset != nullptr && ctrlset->GetDevice() == this) ctrlset->ClearDevice();
    ctrlset = nullptr;
}

VekCtrlsetInterface::VekCtrlsetInterface(VekCtrlsetCollection* owner, int device_id)
    : id(device_id), collection(owner) {
    if (collection != nullptr) collection->Register(this);
}

// A control set going away must leave no device pointing at it. Its own device is not the
// only one that may: a device that failed a poll keeps its control set while the control
// set already forgot it, and a second device of the same Id points at the same control set.
// So every device of the collection that points here forgets it.
VekCtrlsetInterface::~VekCtrlsetInterface() {
    if (device != nullptr && device->GetCtrlset() == this) device->ClearCtrlset();
    device = nullptr;
    if (collection != nullptr) {
        if (VekDeviceCollection* devices = collection->GetDeviceCollection()) {
            for (const auto& dev : devices->Devices()) {
                if (dev && dev->GetCtrlset() == this) dev->ClearCtrlset();
            }
        }
        collection->Unregister(this);
    }
}

VekDeviceCollection::~VekDeviceCollection() { Clear(); }

void VekDeviceCollection::Append(std::unique_ptr<VekDeviceInterface> dev) {
    devices.push_back(std::move(dev));
}

// Deletes every device in list order. The list is taken over first, so a device's
// destructor that looks at the collection sees it empty rather than half torn down.
void VekDeviceCollection::Clear() {
    std::vector<std::unique_ptr<VekDeviceInterface>> old = std::move(devices);
    devices.clear();
    for (auto& dev : old) dev.reset();
}

// Takes each control set off the front and destroys it; its own Unregister then finds
// nothing.
VekCtrlsetCollection::~VekCtrlsetCollection() {
    while (!ctrlsets.empty()) {
        VekCtrlsetInterface* set = ctrlsets.front();
        ctrlsets.erase(ctrlsets.begin());
        delete set;
    }
}

void VekCtrlsetCollection::Register(VekCtrlsetInterface* set) {
    if (set != nullptr) ctrlsets.push_back(set);
}

bool VekCtrlsetCollection::Unregister(VekCtrlsetInterface* set) {
    auto it = std::find(ctrlsets.begin(), ctrlsets.end(), set);
    if (it == ctrlsets.end()) return false;
    ctrlsets.erase(it);
    return true;
}

bool VekCtrlsetCollection::RebuildFor(int id) {
    for (VekCtrlsetInterface* set : ctrlsets) {
        if (set->GetId() == id) {
            set->RebuildControls();
            return true;
        }
    }
    return false;
}
