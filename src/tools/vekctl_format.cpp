// vekctl's text tables and JSON.
#include "vekctl_format.h"

#include <algorithm>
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
#include "vek_lines.h"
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

}  // namespace

void print_list(std::ostream& out, const std::vector<ListRow>& rows, bool json, bool with_node) {
    if (json) {
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const ListRow& r = rows[i];
            SwitchState state;
            state.connected = r.connected;
            out << (i ? ",\n " : "\n ") << "{"
                << switch_json_members(r.description, state, SwitchJsonParts::Description)
                << ",\"info_word\":" << (r.has_info ? json_string(hex_word(r.info_word)) : "null")
                << ",\"show\":" << (r.show ? json_string(show_word(*r.show)) : "null") << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }

    // The node column is as wide as the longest node (nodes are at most 64 characters).
    size_t node_width = 4;
    for (const ListRow& r : rows) node_width = std::max(node_width, r.description.node.size());
    const auto node_cell = [&](const std::string& text) {
        return with_node ? text + std::string(node_width - text.size() + 2, ' ') : std::string();
    };
    char line[128];
    std::snprintf(line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  %s\n", "ID", "CONNECTED",
                  "SLOT0", "SLOT1", "INFO", "SHOW", "NAME");
    out << node_cell("NODE") << line;
    for (const ListRow& r : rows) {
        const SwitchDescription& d = r.description;
        std::snprintf(
            line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  ", switch_id_text(d.id).c_str(),
            r.connected ? "yes" : "no", module_word(d.slots[0]), module_word(d.slots[1]),
            r.has_info ? hex_word(r.info_word).c_str() : "-", r.show ? show_word(*r.show) : "-");
        out << node_cell(d.node) << line << d.name << "\n";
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

std::string switch_place(const SwitchDescription& d) {
    return d.node.empty() ? switch_id_text(d.id) : d.node + "/" + switch_id_text(d.id);
}

void print_get(std::ostream& out, const SwitchDescription& d, const SwitchState& state, bool json) {
    if (json) {
        out << switch_json(d, state, SwitchJsonParts::WithState) << "\n";
        return;
    }
    out << "[" << switch_place(d) << "] " << d.name << "\n";
    char row[96];
    std::snprintf(row, sizeof row, "%-4s  %-6s  %-5s  %-5s  %-7s  %s\n", "LINE", "KIND", "INPUT",
                  "STATE", "COUNTER", "NAME");
    out << row;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        const int kind = d.LineKind(line);
        if (kind == kModuleOutput) {
            std::snprintf(row, sizeof row, "%-4d  %-6s  %-5s  %-5s  %-7s  ", line, "output", "-",
                          on_off(state.outputs[line]), "-");
        } else if (kind == kModuleInput) {
            const int n = input_of_line(line);
            std::snprintf(row, sizeof row, "%-4d  %-6s  %-5d  %-5s  %-7d  ", line, "input", n,
                          on_off(state.inputs[n]), state.counters[n]);
        } else {
            continue;
        }
        out << row << d.line_names[static_cast<size_t>(line)] << "\n";
    }
}

void print_config(std::ostream& out, const SwitchDescription& d, const ConfigWords& w, bool json) {
    if (json) {
        out << "{";
        if (!d.node.empty()) out << "\"node\":" << json_string(d.node) << ",";
        out << config_json_members(d.id, d.name, w) << "}\n";
        return;
    }
    const int slot_code[2] = {link_hw_slot_module(w.hardware, 0),
                              link_hw_slot_module(w.hardware, 1)};
    out << "[" << switch_place(d) << "] " << d.name << "\n";
    out << "Info word: " << hex_word(w.info) << "\n";
    out << "Hardware config: " << hex_word(w.hardware) << "\n";
    for (int slot = 0; slot < 2; ++slot)
        out << "  Slot " << slot << ": " << module_label(slot_code[slot]) << "\n";
    out << "  Tact length: " << link_hw_tact_length(w.hardware) << "\n";
    out << "User configuration: " << hex_word(w.user) << "\n";
    for (const OptionBit* o = user_config_options; o->label != nullptr; ++o)
        out << "  [" << ((w.user & o->mask) ? 'x' : ' ') << "] " << o->label << "\n";
    out << "  Input line delay: " << link_user_delay(w.user) << "\n";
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

void print_change(std::ostream& out, const SwitchDescription& d, const SwitchChange& c,
                  std::chrono::system_clock::time_point when, bool json) {
    using Kind = SwitchChange::Kind;
    // vekctl has always called a counter change "counter"; inputs and counters are also
    // numbered as inputs.
    const char* event = c.kind == Kind::Count ? "counter" : switch_change_kind_name(c.kind);
    const bool has_line = c.line >= 0;
    const int index = c.kind == Kind::Output ? c.line : input_of_line(c.line);
    const std::string name = has_line && c.line < SwitchState::kLineCount
                                 ? d.line_names[static_cast<size_t>(c.line)]
                                 : std::string();

    if (json) {
        out << "{\"time\":" << json_string(time_stamp_rfc3339(when));
        if (!d.node.empty()) out << ",\"node\":" << json_string(d.node);
        out << ",\"id\":" << json_string(switch_id_text(c.id))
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
    out << time_stamp_local(when) << " " << switch_place(d) << " " << event;
    if (c.kind == Kind::Output || c.kind == Kind::Input)
        out << " " << index << " " << on_off(c.on);
    else if (c.kind == Kind::Count)
        out << " " << index << " " << c.value;
    if (has_line) out << " " << name;
    out << std::endl;
}

}  // namespace vekctl
