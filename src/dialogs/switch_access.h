// What the dialogs act on. The Tune device, register and Options dialogs are the same
// windows for a switch of this computer's bus and for a switch of another computer; these
// two seams carry out their actions:
//
// - locally, at once and on the GUI thread: the device looked up by Id in the device
//   collection for every action (a rescan may have replaced it), and the settings file;
//   a failure is not reported, as the dialogs never reported one;
// - remotely, through the broker: the request is sent and the outcome comes later, on the
//   GUI thread. Such an access Waits(): the dialog then disables its buttons and shows a
//   busy cursor while a request is out, and tells the outcome in one sentence.
//
// An outcome is handed to its callback exactly once, on the GUI thread; never after the
// access object was destroyed (a dialog that closes takes its requests with it).
#pragma once

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vek_words.h"

class VekCtrlsetCollection;
class VekDeviceCollection;

// The outcome of one action.
struct AccessOutcome {
    bool found = false;  // a switch was there to act on (locally: the Id was found)
    bool ok = false;     // the action was carried out
    std::string why;     // when not ok: why, in a few words ("" when nothing is known)
    // The configuration the switch holds afterwards, when the access learnt it with the
    // action (a read always; a write through the broker, whose answer carries it).
    std::optional<ConfigWords> words;
};
using AccessDone = std::function<void(const AccessOutcome&)>;

// The switch of a Tune device dialog and of its register dialogs.
class ConfigAccess {
  public:
    ConfigAccess() = default;
    ConfigAccess(const ConfigAccess&) = delete;
    ConfigAccess& operator=(const ConfigAccess&) = delete;
    virtual ~ConfigAccess() = default;

    // True when outcomes come later (see above).
    virtual bool Waits() const { return false; }
    // The switch's Id; it follows a successful Id change (locally: any Id change of a device
    // that was found).
    virtual int Id() const = 0;
    // Where the switch is, as the titles say it after the Id ("" for this computer).
    virtual wxString Place() const { return wxString(); }
    // Another access to the same switch under its Id of now (a register dialog keeps the Id
    // it was opened with).
    virtual std::unique_ptr<ConfigAccess> Copy() const = 0;

    // The configuration, in words.
    virtual void ReadConfig(AccessDone done) = 0;
    virtual void WriteUserConfig(uint32_t word, AccessDone done) = 0;
    // confirm: the word the user typed into the confirmation box.
    virtual void WriteHardwareConfig(uint32_t word, const std::string& confirm,
                                     AccessDone done) = 0;
    virtual void WriteReactionRegister(int index, uint32_t value, AccessDone done) = 0;
    virtual void SaveToEeprom(AccessDone done) = 0;
    virtual void RestoreFromEeprom(AccessDone done) = 0;
    virtual void RestoreFactoryDefaults(AccessDone done) = 0;
    virtual void ChangeId(int new_id, AccessDone done) = 0;
};

// A switch of this computer's bus: the device collection's device of the Id.
std::unique_ptr<ConfigAccess> local_config_access(int id, VekDeviceCollection* devices);

// The names of a switch and its lines and the modules of its slots, as the Options dialog
// shows and changes them.
class OptionsAccess {
  public:
    OptionsAccess() = default;
    OptionsAccess(const OptionsAccess&) = delete;
    OptionsAccess& operator=(const OptionsAccess&) = delete;
    virtual ~OptionsAccess() = default;

    virtual bool Waits() const { return false; }
    virtual int Id() const = 0;
    virtual wxString Place() const { return wxString(); }
    // Whether the slot choices can be changed here (a remote switch's modules are those it
    // reports: they are shown, not chosen).
    virtual bool SlotsChangeable() const { return true; }

    virtual wxString Name() const = 0;
    virtual int Module(int slot) const = 0;  // module code 0, 4 or 15
    virtual wxString LineName(int line) const = 0;

    // What the user changed; the texts are UTF-8.
    struct Changes {
        std::optional<std::string> name;
        std::array<std::optional<int>, 2> modules;  // module codes
        std::map<int, std::string> lines;
        bool Any() const { return name || modules[0] || modules[1] || !lines.empty(); }
    };
    // Keeps the changes (there is at least one) and shows them on the switch's panel.
    virtual void Apply(const Changes& changes, AccessDone done) = 0;
};

// A switch of this computer's bus: its section of the settings file, saved at once, and
// its panel in the collection (which may be null, or a window that goes before the dialog).
std::unique_ptr<OptionsAccess> local_options_access(int id, VekCtrlsetCollection* collection);
