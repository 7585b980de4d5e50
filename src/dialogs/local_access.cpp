// The dialogs' access to a switch of this computer's bus: the device looked up by Id for
// every action, and the settings file.
#include <wx/window.h>
// (after wx/window.h, which brings what wx/weakref.h needs)
#include <wx/weakref.h>

#include "device_settings.h"
#include "settings_text.h"
#include "switch_access.h"
#include "vek_interfaces.h"

namespace {

class LocalConfigAccess : public ConfigAccess {
  public:
    LocalConfigAccess(int device_id, VekDeviceCollection* device_collection)
        : id(device_id), devices(device_collection) {}

    int Id() const override { return id; }
    std::unique_ptr<ConfigAccess> Copy() const override {
        return std::make_unique<LocalConfigAccess>(id, devices);
    }

    void ReadConfig(AccessDone done) override {
        AccessOutcome outcome;
        if (VekDeviceInterface* device = Device()) {
            outcome.found = true;
            ConfigWords words;
            outcome.ok = device->ReadConfig(&words.hardware, &words.user, words.registers.data());
            if (outcome.ok) outcome.words = words;
        }
        done(outcome);
    }
    void WriteUserConfig(uint32_t word, AccessDone done) override {
        Act([word](VekDeviceInterface* device) { return device->WriteUserConfig(word); }, done);
    }
    void WriteHardwareConfig(uint32_t word, const std::string&, AccessDone done) override {
        Act([word](VekDeviceInterface* device) { return device->WriteHardwareConfig(word); }, done);
    }
    void WriteReactionRegister(int index, uint32_t value, AccessDone done) override {
        Act([index, value](
                VekDeviceInterface* device) { return device->WriteReactionRegister(index, value); },
            done);
    }
    void SaveToEeprom(AccessDone done) override {
        Act([](VekDeviceInterface* device) { return device->SaveToEeprom(); }, done);
    }
    void RestoreFromEeprom(AccessDone done) override {
        Act([](VekDeviceInterface* device) { return device->RestoreFromEeprom(); }, done);
    }
    void RestoreFactoryDefaults(AccessDone done) override {
        Act([](VekDeviceInterface* device) { return device->RestoreFactoryDefaults(); }, done);
    }
    // The dialog moves to the new Id whatever the device answered: a device that took the
    // new Id but failed to say so would otherwise be lost to the dialog.
    void ChangeId(int new_id, AccessDone done) override {
        AccessOutcome outcome;
        if (VekDeviceInterface* device = Device()) {
            outcome.found = true;
            outcome.ok = device->ChangeId(new_id);
            id = new_id;
        }
        done(outcome);
    }

  private:
    VekDeviceInterface* Device() const {
        return devices != nullptr ? devices->FindDevice(id) : nullptr;
    }
    template <typename Action>
    void Act(Action action, const AccessDone& done) {
        AccessOutcome outcome;
        if (VekDeviceInterface* device = Device()) {
            outcome.found = true;
            outcome.ok = action(device);
        }
        done(outcome);
    }

    int id;
    VekDeviceCollection* devices;  // not owned
};

class LocalOptionsAccess : public OptionsAccess {
  public:
    LocalOptionsAccess(int device_id, VekCtrlsetCollection* ctrlsets)
        : id(device_id),
          settings(device_settings(device_id)),
          collection(ctrlsets),
          collection_window(dynamic_cast<wxWindow*>(ctrlsets)),
          collection_is_window(dynamic_cast<wxWindow*>(ctrlsets) != nullptr) {}

    int Id() const override { return id; }
    // Names that are not UTF-8 show as Latin-1; a field the user leaves alone is never
    // written back, so such a name keeps its bytes in the file.
    wxString Name() const override { return wx_text_from_settings(device_name(settings)); }
    int Module(int slot) const override { return module_type(settings, slot); }
    wxString LineName(int line) const override {
        return wx_text_from_settings(line_name(settings, line));
    }

    // A save that fails is told by the settings layer (the window's notice area); the
    // changes stay in memory and the panel is rebuilt all the same.
    void Apply(const Changes& changes, AccessDone done) override {
        if (changes.name) set_device_name(settings, *changes.name);
        for (int s = 0; s < 2; ++s) {
            if (const auto& code = changes.modules[static_cast<size_t>(s)])
                set_module_type(settings, s, *code, false);
        }
        for (const auto& [line, text] : changes.lines) set_line_name(settings, line, text);
        save_settings();
        if (VekCtrlsetCollection* panels = Collection()) panels->RebuildFor(id);
        AccessOutcome outcome;
        outcome.found = true;
        outcome.ok = true;
        done(outcome);
    }

  private:
    // The collection to notify, or null when there is none or it has gone: a collection
    // that is a window (the main window's device list) may go before the dialog does.
    VekCtrlsetCollection* Collection() const {
        if (collection == nullptr) return nullptr;
        if (collection_is_window && !collection_window) return nullptr;
        return collection;
    }

    const int id;
    DeviceSettings* settings;          // not owned
    VekCtrlsetCollection* collection;  // not owned, may be null
    wxWeakRef<wxWindow> collection_window;
    bool collection_is_window;
};

}  // namespace

std::unique_ptr<ConfigAccess> local_config_access(int id, VekDeviceCollection* devices) {
    return std::make_unique<LocalConfigAccess>(id, devices);
}

std::unique_ptr<OptionsAccess> local_options_access(int id, VekCtrlsetCollection* collection) {
    return std::make_unique<LocalOptionsAccess>(id, collection);
}
