// Names set over the broker (a switch's name, its lines' names). The bridge never writes
// the administrator's settings file: these names live in a file of its own (StateFile,
// under systemd /var/lib/vek2mqtt/names.conf), in the settings file's format ("[Device
// 1a2b]" sections with "Name" and "Line:N" keys), saved the safe way, and laid over the
// settings after every load and reload, so that they win over the settings file's names.
// A key kept with the empty text gives the default name, as in the settings file.
//
// Loop thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config_store.h"

class NameStore {
  public:
    // Reads the file at path ("" for none: then Set refuses). A missing file is normal. A
    // file that is there but cannot be read whole is not used and never written over: false
    // with why, and Set refuses until a load succeeds.
    bool Load(const std::string& path, std::string* why);
    const std::string& Path() const { return path; }

    // Lays the names over the loaded settings (after load_settings and each reload).
    void Apply() const;

    // Sets the switch's name (when given) and the names of the lines given (0..11), saves
    // the file and lays them over the settings. False with why when there is no usable
    // file or it cannot be written; the names in use are then unchanged.
    bool Set(int32_t id, const std::optional<std::string>& name,
             const std::map<int, std::string>& lines, std::string* why);

  private:
    std::string path;
    ConfigStorePtr store;  // null while no file is usable
    std::string problem;   // why the file is not usable
};
