// What the window keeps about a switch of another computer (a switch that a bridge
// publishes on the broker): only whether it is shown, per node and Id, in a section of its
// own, "[RemoteDevice NODE/ID]" with "Show = Always", "Default" or "Never". A build without
// remote panels reads no such section and writes it back as it found it. Names and line
// kinds of such a switch are its bridge's, not the window's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device_settings.h"

// The section's name: the node, '/', the Id as "%04x" ("boiler-pc/1a2b").
std::string remote_device_key(const std::string& node, int32_t id);
// The key read back; false when the text is not one that remote_device_key writes.
bool parse_remote_device_key(const std::string& key, std::string* node, int32_t* id);

// Default when the section or its Show key is missing (or the settings are not loaded).
ShowMode remote_show_mode(const std::string& node, int32_t id);
// Nothing is kept for a node that could not be read back (white space or ']' in it).
void set_remote_show_mode(const std::string& node, int32_t id, ShowMode mode);
// The remote switches whose mode is the one given, in the order of the file.
std::vector<std::pair<std::string, int32_t>> remote_switches_with_mode(ShowMode mode);
