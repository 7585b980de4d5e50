// Per-device settings: the keys of each device's "Device" section in the program's
// settings store. The settings layer's other parts come with this header: the session that
// loads and saves the store, and the manufacturer lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maker_lists.h"
#include "settings_session.h"
#include "vek_lines.h"  // line numbers, module codes, the Id's text

enum class ShowMode : int { Always = 0, Default = 1, Never = 2, Ignore = 3 };

struct DeviceSettings {
    int32_t id = 0;
    std::string id_text;  // "%04x" of the id: the name of the device's section
};

// The record of an Id, created on first request; records stay valid until the end.
DeviceSettings* device_settings(int32_t id);

std::string device_name(const DeviceSettings* dev);
void set_device_name(DeviceSettings* dev, const std::string& name);
ShowMode show_mode(const DeviceSettings* dev);
void set_show_mode(DeviceSettings* dev, ShowMode mode);
std::string line_name(const DeviceSettings* dev, int line);
void set_line_name(DeviceSettings* dev, int line, const std::string& name);
int line_kind(const DeviceSettings* dev, int line);
int module_type(const DeviceSettings* dev, int slot);
void set_module_type(DeviceSettings* dev, int slot, int code, bool seen);
std::vector<int32_t> always_shown_ids();
