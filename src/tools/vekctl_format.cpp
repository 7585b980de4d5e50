// vekctl's text tables and JSON.
#include "vekctl_format.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "device_settings.h"
#include "json_text.h"
#include "option_tables.h"
#include "switch_json.h"
#include "time_stamp.h"
#include "vek_words.h"

namespace vekctl {
namespace {

std::string hex_word(uint32_t word, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*" PRIx32, digits, word);
    return buf;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

// The text as one shell word: as it is when it needs no quoting, else in single quotes.
std::string shell_quoted(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_-.,:/@%+=") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string accept_command(const std::string& program, const std::string& maker) {
    return program + " accept " + shell_quoted(maker);
}

// A slot's module as the hardware dialog labels it.
std::string module_label(int code) {
    switch (code) {
        case kModuleNone:
            return "None";
        case kModuleInput:
            return "Input";
        case kModuleOutput:
            return "Output";
        default:
            return "Unknown (" + std::to_string(code) + ")";
    }
}

const char* show_word(ShowMode mode) {
    switch (mode) {
        case ShowMode::Always:
            return "always";
        case ShowMode::Never:
            return "never";
        case ShowMode::Ignore:
            return "ignore";
        case ShowMode::Default:
            break;
    }
    return "default";
}

// The options of a word as one JSON object, by their stable keys.
std::string options_json(const OptionBit* table, uint32_t word) {
    std::string out = "{";
    for (const OptionBit* o = table; o->label != nullptr; ++o)
        out += (o == table ? "" : ",") + json_string(o->key) + ":" + json_bool(word & o->mask);
    return out + "}";
}

}  // namespace

void print_list(std::ostream& out, const std::vector<ListRow>& rows, bool json) {
    if (json) {
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const ListRow& r = rows[i];
            SwitchState state;
            state.connected = r.connected;
            out << (i ? ",\n " : "\n ") << "{"
                << switch_json_members(r.id, state, SwitchJsonParts::Description)
                << ",\"info_word\":" << (r.has_info ? json_string(hex_word(r.info_word)) : "null")
                << ",\"show\":" << json_string(show_word(show_mode(device_settings(r.id)))) << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }

    char line[128];
    std::snprintf(line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  %s\n", "ID", "CONNECTED",
                  "SLOT0", "SLOT1", "INFO", "SHOW", "NAME");
    out << line;
    for (const ListRow& r : rows) {
        const DeviceSettings* s = device_settings(r.id);
        std::snprintf(line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  ",
                      switch_id_text(r.id).c_str(), r.connected ? "yes" : "no",
                      module_word(module_type(s, 0)), module_word(module_type(s, 1)),
                      r.has_info ? hex_word(r.info_word).c_str() : "-", show_word(show_mode(s)));
        out << line << device_name(s) << "\n";
    }
}

std::string not_used_reason(const LinkCandidate& d, const std::string& program) {
    switch (d.verdict) {
        case LinkVerdict::CannotOpen:
            return "cannot be opened (" + d.open_error + "); " + kLinkPermissionsHint;
        case LinkVerdict::MakerNotAccepted:
            if (d.manufacturer && manufacturer_name_recordable(*d.manufacturer))
                return "its maker \"" + *d.manufacturer + "\" is not accepted (to use it: " +
                       accept_command(program, *d.manufacturer) + ")";
            return d.manufacturer ? "its maker \"" + *d.manufacturer + "\" is not accepted"
                                  : "it has no manufacturer string";
        default:
            return link_verdict_text(d.verdict);
    }
}

void print_bus_devices(std::ostream& out, const std::vector<LinkCandidate>& devices,
                       const std::string& program, bool json) {
    const auto json_text = [](const std::optional<std::string>& text) {
        return text ? json_string(*text) : std::string("null");
    };
    if (json) {
        out << "[";
        for (size_t i = 0; i < devices.size(); ++i) {
            const LinkCandidate& d = devices[i];
            const bool used = d.verdict == LinkVerdict::Usable;
            out << (i ? ",\n " : "\n ") << "{\"path\":" << json_string(d.path)
                << ",\"id\":" << (d.id != -1 ? json_string(switch_id_text(d.id)) : "null")
                << ",\"manufacturer\":" << json_text(d.manufacturer)
                << ",\"product\":" << json_text(d.product) << ",\"serial\":" << json_text(d.serial)
                << ",\"used\":" << json_bool(used)
                << ",\"reason\":" << (used ? "null" : json_string(link_verdict_key(d.verdict)))
                << ",\"open_error\":"
                << (d.verdict == LinkVerdict::CannotOpen ? json_string(d.open_error) : "null")
                << "}";
        }
        out << (devices.empty() ? "]\n" : "\n]\n");
        return;
    }

    if (devices.empty()) return;  // the caller says so on standard error
    const auto text = [](const std::optional<std::string>& value) {
        return value ? "\"" + *value + "\"" : std::string("(none)");
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        const LinkCandidate& d = devices[i];
        if (i > 0) out << "\n";
        out << d.path << "  " << (d.id != -1 ? "Id " + switch_id_text(d.id) : "no Id") << "  ";
        if (d.verdict == LinkVerdict::Usable) {
            out << "used\n";
        } else if (d.verdict == LinkVerdict::CannotOpen) {
            out << "not used: cannot be opened (" << d.open_error << ")\n";
        } else {
            out << "not used: " << link_verdict_text(d.verdict) << "\n";
        }
        out << "    manufacturer  " << text(d.manufacturer) << "\n"
            << "    product       " << text(d.product) << "\n"
            << "    serial        " << text(d.serial) << "\n";
        if (d.verdict == LinkVerdict::CannotOpen) out << "    " << kLinkPermissionsHint << "\n";
        if (d.verdict == LinkVerdict::MakerNotAccepted && d.manufacturer &&
            manufacturer_name_recordable(*d.manufacturer))
            out << "    to use it: " << accept_command(program, *d.manufacturer) << "\n";
    }
}

void print_get(std::ostream& out, int32_t id, const SwitchState& state, bool json) {
    if (json) {
        out << switch_json(id, state, SwitchJsonParts::WithState) << "\n";
        return;
    }
    const DeviceSettings* s = device_settings(id);
    out << "[" << switch_id_text(id) << "] " << device_name(s) << "\n";
    char row[96];
    std::snprintf(row, sizeof row, "%-4s  %-6s  %-5s  %-5s  %-7s  %s\n", "LINE", "KIND", "INPUT",
                  "STATE", "COUNTER", "NAME");
    out << row;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        const int kind = line_kind(s, line);
        if (kind == kModuleOutput) {
            std::snprintf(row, sizeof row, "%-4d  %-6s  %-5s  %-5s  %-7s  ", line, "output", "-",
                          on_off(state.outputs[line]), "-");
        } else if (kind == kModuleInput) {
            const int n = line - 4;
            std::snprintf(row, sizeof row, "%-4d  %-6s  %-5d  %-5s  %-7d  ", line, "input", n,
                          on_off(state.inputs[n]), state.counters[n]);
        } else {
            continue;
        }
        out << row << line_name(s, line) << "\n";
    }
}

void print_config(std::ostream& out, int32_t id, const ConfigWords& w, bool json) {
    const int slot_code[2] = {link_hw_slot_module(w.hardware, 0),
                              link_hw_slot_module(w.hardware, 1)};
    const uint32_t tact = link_hw_tact_length(w.hardware);
    const uint32_t delay = link_user_delay(w.user);
    const DeviceSettings* s = device_settings(id);

    if (json) {
        out << "{\"id\":" << json_string(switch_id_text(id))
            << ",\"name\":" << json_string(device_name(s))
            << ",\"info_word\":" << json_string(hex_word(w.info))
            << ",\"hardware_word\":" << json_string(hex_word(w.hardware))
            << ",\"user_word\":" << json_string(hex_word(w.user)) << ",\"slots\":["
            << slot_json(0, slot_code[0]) << "," << slot_json(1, slot_code[1])
            << "],\"tact_length\":" << tact << ",\"input_line_delay\":" << delay
            << ",\"options\":" << options_json(user_config_options, w.user) << ",\"registers\":[";
        for (size_t n = 0; n < w.registers.size(); ++n) {
            const uint32_t r = w.registers[n];
            out << (n ? "," : "") << "{\"register\":" << n
                << ",\"value\":" << json_string(hex_word(r))
                << ",\"on_action\":" << json_string(hex_word(link_reaction_on_action(r), 4))
                << ",\"off_action\":" << json_string(hex_word(link_reaction_off_action(r), 4))
                << ",\"options\":" << options_json(reaction_options, r) << "}";
        }
        out << "]}\n";
        return;
    }

    out << "[" << switch_id_text(id) << "] " << device_name(s) << "\n";
    out << "Info word: " << hex_word(w.info) << "\n";
    out << "Hardware config: " << hex_word(w.hardware) << "\n";
    for (int slot = 0; slot < 2; ++slot)
        out << "  Slot " << slot << ": " << module_label(slot_code[slot]) << "\n";
    out << "  Tact length: " << tact << "\n";
    out << "User configuration: " << hex_word(w.user) << "\n";
    for (const OptionBit* o = user_config_options; o->label != nullptr; ++o)
        out << "  [" << ((w.user & o->mask) ? 'x' : ' ') << "] " << o->label << "\n";
    out << "  Input line delay: " << delay << "\n";
    out << "Reaction registers:\n";
    for (size_t n = 0; n < w.registers.size(); ++n) {
        const uint32_t r = w.registers[n];
        out << "  R" << n << ": " << hex_word(r) << "  <<ON>> "
            << hex_word(link_reaction_on_action(r), 4) << "  <<OFF>> "
            << hex_word(link_reaction_off_action(r), 4);
        std::string opts;
        for (const OptionBit* o = reaction_options; o->label != nullptr; ++o) {
            if (r & o->mask) opts += (opts.empty() ? "" : ", ") + std::string(o->label);
        }
        if (!opts.empty()) out << "  " << opts;
        out << "\n";
    }
}

void print_change(std::ostream& out, const SwitchChange& c,
                  std::chrono::system_clock::time_point when, bool json) {
    using Kind = SwitchChange::Kind;
    // vekctl has always called a counter change "counter"; inputs and counters are also
    // numbered as inputs (line - 4).
    const char* event = c.kind == Kind::Count ? "counter" : switch_change_kind_name(c.kind);
    const bool has_line = c.line >= 0;
    const int index = c.kind == Kind::Output ? c.line : c.line - 4;
    const std::string name = has_line ? line_name(device_settings(c.id), c.line) : std::string();

    if (json) {
        out << "{\"time\":" << json_string(time_stamp_rfc3339(when))
            << ",\"id\":" << json_string(switch_id_text(c.id))
            << ",\"event\":" << json_string(event);
        if (c.kind == Kind::Output)
            out << ",\"line\":" << c.line << ",\"on\":" << json_bool(c.on);
        else if (c.kind == Kind::Input)
            out << ",\"input\":" << index << ",\"line\":" << c.line
                << ",\"on\":" << json_bool(c.on);
        else if (c.kind == Kind::Count)
            out << ",\"input\":" << index << ",\"line\":" << c.line << ",\"value\":" << c.value;
        if (has_line) out << ",\"name\":" << json_string(name);
        out << "}" << std::endl;
        return;
    }
    out << time_stamp_local(when) << " " << switch_id_text(c.id) << " " << event;
    if (c.kind == Kind::Output || c.kind == Kind::Input)
        out << " " << index << " " << on_off(c.on);
    else if (c.kind == Kind::Count)
        out << " " << index << " " << c.value;
    if (has_line) out << " " << name;
    out << std::endl;
}

}  // namespace vekctl
