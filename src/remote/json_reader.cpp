// The strict JSON reader: a recursive descent over the text, bounded in depth.
#include "json_reader.h"

#include <charconv>

#include "text_encoding.h"

namespace {

class Reader {
  public:
    explicit Reader(std::string_view input) : text(input) {}

    bool Document(JsonValue* out, std::string* error) {
        if (!utf8_valid(text)) return Fail("the text is not valid UTF-8", error, false);
        SkipSpace();
        if (!Value(out, 0)) return Fail(message, error, true);
        SkipSpace();
        if (pos != text.size()) return Fail("text after the value", error, true);
        return true;
    }

  private:
    bool Fail(const std::string& what, std::string* error, bool where) {
        if (error != nullptr)
            *error = where ? "at byte " + std::to_string(pos) + ": " + what : what;
        return false;
    }
    bool Error(const char* what) {
        message = what;
        return false;
    }

    void SkipSpace() {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool Literal(std::string_view word) {
        if (text.substr(pos, word.size()) != word) return Error("not a JSON value");
        pos += word.size();
        return true;
    }

    bool Value(JsonValue* out, int depth) {
        if (pos >= text.size()) return Error("the text ends where a value should be");
        switch (text[pos]) {
            case '{':
                return Object(out, depth + 1);
            case '[':
                return Array(out, depth + 1);
            case '"':
                out->kind = JsonValue::Kind::String;
                return String(&out->text);
            case 't':
                out->kind = JsonValue::Kind::Bool;
                out->boolean = true;
                return Literal("true");
            case 'f':
                out->kind = JsonValue::Kind::Bool;
                out->boolean = false;
                return Literal("false");
            case 'n':
                out->kind = JsonValue::Kind::Null;
                return Literal("null");
            default:
                return Number(out);
        }
    }

    bool Object(JsonValue* out, int depth) {
        if (depth > kJsonMaxDepth) return Error("nested too deeply");
        out->kind = JsonValue::Kind::Object;
        ++pos;  // '{'
        SkipSpace();
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (pos >= text.size() || text[pos] != '"') return Error("expected a key in quotes");
            std::string key;
            if (!String(&key)) return false;
            if (out->Find(key) != nullptr) return Error("a key appears twice in an object");
            SkipSpace();
            if (pos >= text.size() || text[pos] != ':') return Error("expected ':'");
            ++pos;
            SkipSpace();
            out->members.push_back(JsonMember{std::move(key), JsonValue{}});
            if (!Value(&out->members.back().value, depth)) return false;
            SkipSpace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == '}') {
                ++pos;
                return true;
            }
            return Error("expected ',' or '}'");
        }
    }

    bool Array(JsonValue* out, int depth) {
        if (depth > kJsonMaxDepth) return Error("nested too deeply");
        out->kind = JsonValue::Kind::Array;
        ++pos;  // '['
        SkipSpace();
        if (pos < text.size() && text[pos] == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            out->items.emplace_back();
            if (!Value(&out->items.back(), depth)) return false;
            SkipSpace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                return true;
            }
            return Error("expected ',' or ']'");
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool Hex4(uint32_t* unit) {
        if (text.size() - pos < 4) return Error("a \\u escape needs four hexadecimal digits");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(text[pos + static_cast<size_t>(i)]);
            if (d < 0) return Error("a \\u escape needs four hexadecimal digits");
            value = value << 4 | static_cast<uint32_t>(d);
        }
        pos += 4;
        *unit = value;
        return true;
    }

    static void AppendUtf8(std::string* out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | cp >> 6);
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | cp >> 12);
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | cp >> 18);
            *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool String(std::string* out) {
        ++pos;  // '"'
        for (;;) {
            if (pos >= text.size()) return Error("a string without its closing quote");
            const char c = text[pos++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return Error("a control character in a string (write it as an escape)");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos >= text.size()) return Error("a string without its closing quote");
            const char e = text[pos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    *out += e;
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!Hex4(&unit)) return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return Error("a \\u escape of a lone low surrogate");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        uint32_t low = 0;
                        if (text.substr(pos, 2) != "\\u")
                            return Error("a \\u escape of a lone high surrogate");
                        pos += 2;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return Error("a \\u escape of a lone high surrogate");
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, unit);
                    break;
                }
                default:
                    return Error("an unknown escape in a string");
            }
        }
    }

    bool Digits() {
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos > start;
    }

    bool Number(JsonValue* out) {
        const size_t start = pos;
        if (pos < text.size() && text[pos] == '-') ++pos;
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return Error("not a JSON value");
        if (text[pos] == '0') {
            ++pos;
        } else {
            Digits();
        }
        bool integral = true;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!Digits()) return Error("a number without digits after its point");
            integral = false;
        }
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
            ++pos;
            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
            if (!Digits()) return Error("a number without digits in its exponent");
            integral = false;
        }
        out->kind = JsonValue::Kind::Number;
        if (integral) {
            const char* first = text.data() + start;
            const char* last = text.data() + pos;
            int64_t value = 0;
            auto [p, ec] = std::from_chars(first, last, value);
            if (ec == std::errc() && p == last) {
                out->kind = JsonValue::Kind::Integer;
                out->integer = value;
            }
        }
        return true;
    }

    std::string_view text;
    size_t pos = 0;
    std::string message;
};

}  // namespace

const JsonValue* JsonValue::Find(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

bool json_parse(std::string_view text, JsonValue* out, std::string* error) {
    JsonValue value;
    Reader reader(text);
    if (!reader.Document(&value, error)) return false;
    *out = std::move(value);
    return true;
}

const char* json_kind_text(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null:
            return "null";
        case JsonValue::Kind::Bool:
            return "true or false";
        case JsonValue::Kind::Integer:
        case JsonValue::Kind::Number:
            return "a number";
        case JsonValue::Kind::String:
            return "a string";
        case JsonValue::Kind::Array:
            return "an array";
        case JsonValue::Kind::Object:
            break;
    }
    return "an object";
}
