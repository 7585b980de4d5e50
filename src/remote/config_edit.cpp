// Configuration edits: applied to the words, read from KEY=VALUE and from JSON, written
// back as JSON.
#include "config_edit.h"

#include <charconv>
#include <cstdio>

#include "option_tables.h"
#include "vek_words.h"

namespace {

constexpr uint32_t kMaxDelay = 255;
constexpr uint32_t kMaxTact = 65535;
constexpr uint32_t kMaxAction = 0xFFFF;

const OptionBit* find_option(const OptionBit* table, std::string_view key) {
    for (const OptionBit* o = table; o->label != nullptr; ++o)
        if (key == o->key) return o;
    return nullptr;
}

uint32_t option_bits(const OptionBit* table, uint32_t word) {
    uint32_t bits = 0;
    for (const OptionBit* o = table; o->label != nullptr; ++o) bits |= word & o->mask;
    return bits;
}

bool parse_module(std::string_view text, int* code) {
    if (text == "none") return *code = 0, true;
    if (text == "input") return *code = 4, true;
    if (text == "output") return *code = 15, true;
    return false;
}

const char* module_text(int code) {
    switch (code) {
        case 4:
            return "input";
        case 15:
            return "output";
        default:
            return "none";
    }
}

bool parse_decimal(std::string_view text, uint32_t max, uint32_t* value) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v > max) return false;
    *value = v;
    return true;
}

bool parse_switch(std::string_view text, bool* on) {
    if (text == "on" || text == "true") return *on = true, true;
    if (text == "off" || text == "false") return *on = false, true;
    return false;
}

void set_bit(uint32_t mask, bool on, uint32_t* set, uint32_t* clear) {
    *set = on ? (*set | mask) : (*set & ~mask);
    *clear = on ? (*clear & ~mask) : (*clear | mask);
}

// ---- JSON field readers -----------------------------------------------------------------

struct FieldError {
    std::string* field;
    std::string* why;
    bool operator()(const std::string& name, const std::string& text) const {
        *field = name;
        *why = text;
        return false;
    }
};

bool hex_field(const JsonValue& body, const char* key, uint32_t max, std::optional<uint32_t>* out,
               const FieldError& fail) {
    const JsonValue* v = body.Find(key);
    if (v == nullptr) return true;
    uint32_t value = 0;
    if (!v->IsString()) return fail(key, "must be a string of hexadecimal digits");
    if (!config_parse_hex(v->text, &value) || value > max)
        return fail(key, "\"" + v->text + "\" is not a hexadecimal number from 0 to " +
                             config_hex(max, max > kMaxAction ? 8 : 4));
    *out = value;
    return true;
}

bool integer_field(const JsonValue& body, const char* key, uint32_t max,
                   std::optional<uint32_t>* out, const FieldError& fail) {
    const JsonValue* v = body.Find(key);
    if (v == nullptr) return true;
    if (!v->IsInteger() || v->integer < 0 || v->integer > static_cast<int64_t>(max))
        return fail(key, "must be a whole number from 0 to " + std::to_string(max));
    *out = static_cast<uint32_t>(v->integer);
    return true;
}

bool options_field(const JsonValue& body, const OptionBit* table, uint32_t* set, uint32_t* clear,
                   const FieldError& fail) {
    const JsonValue* v = body.Find("options");
    if (v == nullptr) return true;
    if (!v->IsObject()) return fail("options", "must be an object of option keys and true/false");
    for (const auto& [key, value] : v->members) {
        const OptionBit* o = find_option(table, key);
        if (o == nullptr) return fail("options." + key, "is not an option of this word");
        if (!value.IsBool()) return fail("options." + key, "must be true or false");
        set_bit(o->mask, value.boolean, set, clear);
    }
    return true;
}

std::string options_json(const OptionBit* table, uint32_t set, uint32_t clear) {
    std::string out;
    for (const OptionBit* o = table; o->label != nullptr; ++o) {
        if (!((set | clear) & o->mask)) continue;
        out += out.empty() ? "{" : ",";
        out += "\"";
        out += o->key;
        out += (set & o->mask) ? "\":true" : "\":false";
    }
    return out.empty() ? out : ",\"options\":" + out + "}";
}

}  // namespace

std::string config_hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, static_cast<unsigned>(value));
    return buf;
}

bool config_parse_hex(std::string_view text, uint32_t* value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v, 16);
    if (ec != std::errc() || p != end) return false;
    *value = v;
    return true;
}

uint32_t apply_user_edit(const UserConfigEdit& edit, uint32_t current) {
    const uint32_t base = edit.word.value_or(current);
    if (!edit.delay && edit.set == 0 && edit.clear == 0) return base;
    const uint32_t options = (option_bits(user_config_options, base) | edit.set) & ~edit.clear;
    return link_user_word(options, edit.delay.value_or(link_user_delay(base)));
}

uint32_t apply_hardware_edit(const HardwareConfigEdit& edit, uint32_t current) {
    const uint32_t base = edit.word.value_or(current);
    if (!edit.tact && !edit.slots[0] && !edit.slots[1]) return base;
    return link_hw_word(edit.tact.value_or(link_hw_tact_length(base)),
                        edit.slots[0].value_or(link_hw_slot_module(base, 0)),
                        edit.slots[1].value_or(link_hw_slot_module(base, 1)));
}

uint32_t apply_register_edit(const RegisterEdit& edit, uint32_t current) {
    const uint32_t base = edit.value.value_or(current);
    if (!edit.on_action && !edit.off_action && edit.set == 0 && edit.clear == 0) return base;
    uint32_t on = link_reaction_on_action(base);
    uint32_t off = link_reaction_off_action(base);
    // The two codes share their high byte: setting one sets it for both.
    if (edit.on_action) {
        on = *edit.on_action;
        off = (on & 0xFF00) | (off & 0xFF);
    }
    if (edit.off_action) {
        off = *edit.off_action;
        on = (off & 0xFF00) | (on & 0xFF);
    }
    const uint32_t options = (option_bits(reaction_options, base) | edit.set) & ~edit.clear;
    return link_reaction_word(options, on, off);
}

bool register_edit_valid(const RegisterEdit& edit, std::string* why) {
    if (edit.on_action && edit.off_action &&
        (*edit.on_action & 0xFF00) != (*edit.off_action & 0xFF00)) {
        *why = "on_action and off_action share their high byte: " + config_hex(*edit.on_action, 4) +
               " and " + config_hex(*edit.off_action, 4) + " differ in it";
        return false;
    }
    return true;
}

bool config_edit_assign(const std::string& key, const std::string& value, ConfigEdit* edit,
                        std::string* why) {
    const auto bad = [&](const std::string& what) {
        *why = "bad value \"" + value + "\" for " + key + " (" + what + ")";
        return false;
    };
    uint32_t number = 0;
    bool on = false;
    if (key == "user_word") {
        if (!config_parse_hex(value, &number)) return bad("hexadecimal, up to 8 digits");
        edit->user.word = number;
        return true;
    }
    if (key == "input_line_delay") {
        if (!parse_decimal(value, kMaxDelay, &number)) return bad("a number from 0 to 255");
        edit->user.delay = number;
        return true;
    }
    if (const OptionBit* o = find_option(user_config_options, key)) {
        if (!parse_switch(value, &on)) return bad("on or off");
        set_bit(o->mask, on, &edit->user.set, &edit->user.clear);
        return true;
    }
    if (key == "hardware_word") {
        if (!config_parse_hex(value, &number)) return bad("hexadecimal, up to 8 digits");
        edit->hardware.word = number;
        return true;
    }
    if (key == "tact_length") {
        if (!parse_decimal(value, kMaxTact, &number)) return bad("a number from 0 to 65535");
        edit->hardware.tact = number;
        return true;
    }
    if (key == "slot0" || key == "slot1") {
        int code = 0;
        if (!parse_module(value, &code)) return bad("none, input or output");
        edit->hardware.slots[key == "slot0" ? 0 : 1] = code;
        return true;
    }
    constexpr std::string_view kRegisters = "registers.";
    if (key.rfind(kRegisters, 0) == 0 && key.size() > kRegisters.size() &&
        key[kRegisters.size()] >= '0' && key[kRegisters.size()] <= '7' &&
        (key.size() == kRegisters.size() + 1 || key[kRegisters.size() + 1] == '.')) {
        RegisterEdit& reg = edit->registers[static_cast<size_t>(key[kRegisters.size()] - '0')];
        if (key.size() == kRegisters.size() + 1) {
            if (!config_parse_hex(value, &number)) return bad("hexadecimal, up to 8 digits");
            reg.value = number;
            return true;
        }
        const std::string field = key.substr(kRegisters.size() + 2);
        if (field == "on_action" || field == "off_action") {
            if (!config_parse_hex(value, &number) || number > kMaxAction)
                return bad("hexadecimal from 0 to ffff");
            (field == "on_action" ? reg.on_action : reg.off_action) = number;
            return true;
        }
        if (const OptionBit* o = find_option(reaction_options, field)) {
            if (!parse_switch(value, &on)) return bad("on or off");
            set_bit(o->mask, on, &reg.set, &reg.clear);
            return true;
        }
    }
    *why = "unknown configuration key \"" + key + "\"";
    return false;
}

bool user_edit_from_json(const JsonValue& body, UserConfigEdit* edit, std::string* field,
                         std::string* why) {
    const FieldError fail{field, why};
    return hex_field(body, "user_word", 0xFFFFFFFF, &edit->word, fail) &&
           integer_field(body, "input_line_delay", kMaxDelay, &edit->delay, fail) &&
           options_field(body, user_config_options, &edit->set, &edit->clear, fail);
}

bool hardware_edit_from_json(const JsonValue& body, HardwareConfigEdit* edit, std::string* field,
                             std::string* why) {
    const FieldError fail{field, why};
    if (!hex_field(body, "hardware_word", 0xFFFFFFFF, &edit->word, fail) ||
        !integer_field(body, "tact_length", kMaxTact, &edit->tact, fail))
        return false;
    const JsonValue* slots = body.Find("slots");
    if (slots == nullptr) return true;
    if (!slots->IsArray())
        return fail("slots", "must be an array of {\"slot\": 0 or 1, \"module\": ...}");
    for (const JsonValue& s : slots->items) {
        const JsonValue* n = s.Find("slot");
        const JsonValue* module = s.Find("module");
        const JsonValue* code = s.Find("code");
        if (n == nullptr || !n->IsInteger() || n->integer < 0 || n->integer > 1)
            return fail("slots", "each item needs \"slot\": 0 or 1");
        const std::string name = "slots." + std::to_string(n->integer);
        int from_module = -1;
        int from_code = -1;
        if (module != nullptr && (!module->IsString() || !parse_module(module->text, &from_module)))
            return fail(name + ".module", "must be \"none\", \"input\" or \"output\"");
        if (code != nullptr) {
            if (!code->IsInteger() ||
                (code->integer != 0 && code->integer != 4 && code->integer != 15))
                return fail(name + ".code", "must be 0, 4 or 15");
            from_code = static_cast<int>(code->integer);
        }
        if (from_module < 0 && from_code < 0) return fail(name, "needs \"module\" or \"code\"");
        if (from_module >= 0 && from_code >= 0 && from_module != from_code)
            return fail(name, "\"module\" and \"code\" differ");
        edit->slots[static_cast<size_t>(n->integer)] = from_module >= 0 ? from_module : from_code;
    }
    return true;
}

bool register_edit_from_json(const JsonValue& body, RegisterEdit* edit, std::string* field,
                             std::string* why) {
    const FieldError fail{field, why};
    if (!hex_field(body, "value", 0xFFFFFFFF, &edit->value, fail) ||
        !hex_field(body, "on_action", kMaxAction, &edit->on_action, fail) ||
        !hex_field(body, "off_action", kMaxAction, &edit->off_action, fail) ||
        !options_field(body, reaction_options, &edit->set, &edit->clear, fail))
        return false;
    if (!register_edit_valid(*edit, why)) {
        *field = "off_action";
        return false;
    }
    return true;
}

std::string user_edit_json(const UserConfigEdit& edit) {
    std::string out;
    if (edit.word) out += ",\"user_word\":\"" + config_hex(*edit.word) + "\"";
    if (edit.delay) out += ",\"input_line_delay\":" + std::to_string(*edit.delay);
    out += options_json(user_config_options, edit.set, edit.clear);
    return out;
}

std::string hardware_edit_json(const HardwareConfigEdit& edit) {
    std::string out;
    if (edit.word) out += ",\"hardware_word\":\"" + config_hex(*edit.word) + "\"";
    if (edit.tact) out += ",\"tact_length\":" + std::to_string(*edit.tact);
    std::string slots;
    for (size_t n = 0; n < edit.slots.size(); ++n) {
        if (!edit.slots[n]) continue;
        slots += slots.empty() ? "" : ",";
        slots += "{\"slot\":" + std::to_string(n) + ",\"module\":\"" + module_text(*edit.slots[n]) +
                 "\"}";
    }
    if (!slots.empty()) out += ",\"slots\":[" + slots + "]";
    return out;
}

std::string register_edit_json(const RegisterEdit& edit) {
    std::string out;
    if (edit.value) out += ",\"value\":\"" + config_hex(*edit.value) + "\"";
    if (edit.on_action) out += ",\"on_action\":\"" + config_hex(*edit.on_action, 4) + "\"";
    if (edit.off_action) out += ",\"off_action\":\"" + config_hex(*edit.off_action, 4) + "\"";
    out += options_json(reaction_options, edit.set, edit.clear);
    return out;
}
