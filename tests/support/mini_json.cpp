#include "mini_json.h"

#include <cstdlib>
#include <stdexcept>

#include "text_encoding.h"

namespace mini_json {
namespace {

const Value& missing() {
    static const Value none;
    return none;
}

class Reader {
  public:
    explicit Reader(const std::string& s) : text(s) {}

    bool Document(Value* out, std::string* error) {
        if (!ParseValue(out, 0) || (SkipSpace(), pos != text.size())) {
            *error = "bad JSON at offset " + std::to_string(pos);
            return false;
        }
        return true;
    }

  private:
    void SkipSpace() {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
            ++pos;
    }
    bool Literal(const char* word) {
        const std::string w(word);
        if (text.compare(pos, w.size(), w) != 0) return false;
        pos += w.size();
        return true;
    }
    bool ParseString(std::string* out) {
        if (pos >= text.size() || text[pos] != '"') return false;
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c < 0x20) return false;
            if (c != '\\') {
                *out += static_cast<char>(c);
                ++pos;
                continue;
            }
            if (++pos >= text.size()) return false;
            const char e = text[pos++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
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
                    if (pos + 4 > text.size()) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = text[pos++];
                        code <<= 4;
                        if (h >= '0' && h <= '9')
                            code |= unsigned(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            code |= unsigned(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            code |= unsigned(h - 'A' + 10);
                        else
                            return false;
                    }
                    // Only control characters need escaping; a surrogate alone is not text.
                    if (code >= 0xD800 && code <= 0xDFFF) return false;
                    if (code < 0x80) {
                        *out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        *out += static_cast<char>(0xC0 | (code >> 6));
                        *out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        *out += static_cast<char>(0xE0 | (code >> 12));
                        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        *out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        if (pos >= text.size()) return false;
        ++pos;
        return true;
    }
    bool ParseValue(Value* v, int depth) {
        if (depth > 64) return false;
        SkipSpace();
        if (pos >= text.size()) return false;
        const char c = text[pos];
        if (c == '{') {
            v->kind = Value::Object;
            ++pos;
            SkipSpace();
            if (pos < text.size() && text[pos] == '}') {
                ++pos;
                return true;
            }
            for (;;) {
                SkipSpace();
                std::string key;
                if (!ParseString(&key)) return false;
                SkipSpace();
                if (pos >= text.size() || text[pos++] != ':') return false;
                Value member;
                if (!ParseValue(&member, depth + 1) || v->members.count(key)) return false;
                v->members.emplace(key, std::move(member));
                SkipSpace();
                if (pos < text.size() && text[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < text.size() && text[pos] == '}') {
                    ++pos;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            v->kind = Value::Array;
            ++pos;
            SkipSpace();
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                return true;
            }
            for (;;) {
                Value item;
                if (!ParseValue(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                SkipSpace();
                if (pos < text.size() && text[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < text.size() && text[pos] == ']') {
                    ++pos;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            v->kind = Value::String;
            return ParseString(&v->text);
        }
        if (Literal("true")) {
            v->kind = Value::Bool;
            v->boolean = true;
            return true;
        }
        if (Literal("false")) {
            v->kind = Value::Bool;
            return true;
        }
        if (Literal("null")) {
            v->kind = Value::Null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = pos;
            if (text[pos] == '-') ++pos;
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
            if (text[pos] == '0' && pos + 1 < text.size() && text[pos + 1] >= '0' &&
                text[pos + 1] <= '9')
                return false;  // no leading zeros
            while (pos < text.size() &&
                   ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.' ||
                    text[pos] == 'e' || text[pos] == 'E' || text[pos] == '+' || text[pos] == '-'))
                ++pos;
            v->kind = Value::Number;
            const std::string number = text.substr(start, pos - start);
            char* end = nullptr;
            v->number = std::strtod(number.c_str(), &end);
            return end == number.c_str() + number.size();
        }
        return false;
    }

    const std::string& text;
    size_t pos = 0;
};

}  // namespace

const Value& Value::operator[](const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? missing() : it->second;
}

const Value& Value::operator[](size_t index) const {
    return index < items.size() ? items[index] : missing();
}

bool parse(const std::string& text, Value* out, std::string* error) {
    *out = Value{};
    // JSON text is UTF-8: a name that reaches the output as other bytes is an error.
    if (!utf8_valid(text)) {
        if (error != nullptr) *error = "not valid UTF-8";
        return false;
    }
    return Reader(text).Document(out, error);
}

}  // namespace mini_json
