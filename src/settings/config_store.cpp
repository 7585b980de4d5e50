// The settings store: types, sections and parameters in creation order, with hash
// indexes so that reading, look-ups and writing stay linear in the size of the file.
#include "config_store.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "config_store_internal.h"

namespace {

constexpr const char* kMsgOpen = kConfigMsgOpen;
constexpr const char* kMsgWrite = kConfigMsgWrite;
constexpr const char* kMsgTooLong = "line too long (max 1024)";
constexpr const char* kMsgOutsideParam = "data outside of a parameter";
constexpr const char* kMsgHeader = "invalid header syntax";
constexpr const char* kMsgOutsideSection = "data outside of a section";
constexpr const char* kMsgDict = "invalid dictionary line syntax";

// A section switches from a linear key search to a hash index at this many keys.
constexpr size_t kIndexFrom = 12;

bool is_ws(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_right(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && is_ws(s[n - 1])) --n;
    return s.substr(0, n);
}

struct Param {
    std::string key;
    std::string value;
    Param* next = nullptr;
};

}  // namespace

// Sections and parameters live in pools of the store (few, large allocations; removed
// ones are reused), so that a file of many small sections reads and frees quickly.
struct ConfigSection {
    std::string name;
    Param* first = nullptr;  // parameters in creation order
    Param* last = nullptr;
    size_t count = 0;
    std::unordered_map<std::string_view, Param*> index;  // empty below kIndexFrom keys

    Param* find(std::string_view key) const {
        if (!index.empty()) {
            auto it = index.find(key);
            return it == index.end() ? nullptr : it->second;
        }
        for (Param* p = first; p; p = p->next)
            if (p->key == key) return p;
        return nullptr;
    }

    void link(Param* p) {
        if (last)
            last->next = p;
        else
            first = p;
        last = p;
        ++count;
        if (!index.empty()) {
            index.emplace(p->key, p);
        } else if (count >= kIndexFrom) {
            index.reserve(count * 2);
            for (Param* q = first; q; q = q->next) index.emplace(q->key, q);
        }
    }
};

namespace {

using Section = ConfigSection;

uint64_t hash_name(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
}

// Sections of one type by name: open addressing with linear probing.
class NameIndex {
  public:
    Section* find(std::string_view name) const {
        if (slots_.empty()) return nullptr;
        uint64_t h = hash_name(name);
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask; slots_[i].section; i = (i + 1) & mask)
            if (slots_[i].hash == h && slots_[i].section->name == name) return slots_[i].section;
        return nullptr;
    }

    void insert(Section* s) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(Slot{hash_name(s->name), s});
        ++used_;
    }

    void erase(Section* s) {
        if (slots_.empty()) return;
        size_t mask = slots_.size() - 1;
        size_t i = hash_name(s->name) & mask;
        while (slots_[i].section && slots_[i].section != s) i = (i + 1) & mask;
        if (!slots_[i].section) return;
        // Shift later entries of the probe run back into the gap.
        for (size_t j = i;;) {
            j = (j + 1) & mask;
            if (!slots_[j].section) break;
            size_t k = slots_[j].hash & mask;
            bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --used_;
    }

  private:
    struct Slot {
        uint64_t hash = 0;
        Section* section = nullptr;
    };

    void place(Slot slot) {
        size_t mask = slots_.size() - 1;
        size_t i = slot.hash & mask;
        while (slots_[i].section) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        for (const Slot& slot : old)
            if (slot.section) place(slot);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

struct SectionType {
    std::string name;
    std::vector<Section*> sections;
    NameIndex by_name;
};

void add_value(std::string& value, std::string_view text) {
    if (value.empty()) {
        value.assign(text);
    } else {
        value += ',';
        value.append(text);
    }
}

bool valid_type(std::string_view type) {
    if (type.empty()) return false;
    for (char c : type)
        if (is_ws(c) || c == ']') return false;
    return true;
}

bool valid_name(std::string_view name) {
    for (char c : name)
        if (is_ws(c) || c == ']') return false;
    return true;
}

bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    char c0 = key[0];
    if (c0 == '[' || c0 == '+' || c0 == ';' || c0 == '#') return false;
    for (char c : key)
        if (is_ws(c)) return false;
    return true;
}

// Emits (when out is given) or checks the lines of one parameter. A value goes on one
// dictionary line when it fits. Each line feed of the value starts a '+' continuation
// line. A line that would be too long is split after a comma into a new dictionary line
// of the same key, which the reader joins back with that comma; where no comma allows
// it, "key =" (without the second blank) may win the one character that is missing.
bool layout_param(std::string* out, std::string_view key, std::string_view value) {
    const size_t n = value.size();
    if (out && value.find('\n') == std::string_view::npos &&
        key.size() + 3 + n <= kConfigMaxLineText) {
        out->append(key);
        out->append(" = ");
        out->append(value);
        out->push_back('\n');
        return true;
    }
    size_t pos = 0;
    bool dict = true;
    for (;;) {
        size_t seg_end = value.find('\n', pos);
        if (seg_end == std::string_view::npos) seg_end = n;
        // Candidate layouts of this line: the normal separator, then the short one.
        bool done = false;
        for (int variant = 0; variant < 2 && !done; ++variant) {
            size_t prefix = dict ? key.size() + (variant == 0 ? 3 : 2) : 1;
            if (variant == 1 && (!dict || (pos < seg_end && is_ws(value[pos])))) break;
            if (prefix > kConfigMaxLineText) continue;
            size_t avail = kConfigMaxLineText - prefix;
            size_t end = 0;
            bool at_comma = false;
            if (seg_end - pos <= avail) {
                end = seg_end;
            } else {
                size_t c = pos + avail;  // a comma at pos + avail leaves exactly avail chars
                for (;; --c) {
                    if (value[c] == ',' && c > 0 && (c == pos || !is_ws(value[c - 1])) &&
                        (c + 1 == n || value[c + 1] == '\n' || !is_ws(value[c + 1]))) {
                        end = c;
                        at_comma = true;
                        break;
                    }
                    if (c == pos) break;
                }
                if (!at_comma) continue;
            }
            if (out) {
                if (dict) {
                    out->append(key);
                    out->append(variant == 0 ? " = " : " =");
                } else {
                    out->push_back('+');
                }
                out->append(value.substr(pos, end - pos));
                out->push_back('\n');
            }
            if (at_comma) {
                pos = end + 1;
                dict = true;
            } else if (end == n) {
                return true;
            } else {
                pos = end + 1;
                dict = false;
            }
            done = true;
        }
        if (!done) return false;
    }
}

}  // namespace

struct ConfigStore {
    std::vector<std::unique_ptr<SectionType>> types;
    std::unordered_map<std::string_view, SectionType*> type_index;
    int error_line = -1;
    std::string error_message;
    std::string error_detail;

    // A deque never moves its elements, so every section and parameter (and every
    // returned value text) stays in place while others are added.
    std::deque<Section> section_pool;
    std::deque<Param> param_pool;
    std::vector<Section*> free_sections;
    std::vector<Param*> free_params;

    Param* new_param(std::string_view key) {
        Param* p;
        if (free_params.empty()) {
            p = &param_pool.emplace_back();
        } else {
            p = free_params.back();
            free_params.pop_back();
        }
        p->key.assign(key);
        return p;
    }

    Param& get_or_add(Section* s, std::string_view key) {
        Param* p = s->find(key);
        if (p) return *p;
        p = new_param(key);
        s->link(p);
        return *p;
    }

    Section* new_section(std::string_view name) {
        Section* s;
        if (free_sections.empty()) {
            s = &section_pool.emplace_back();
        } else {
            s = free_sections.back();
            free_sections.pop_back();
        }
        s->name.assign(name);
        return s;
    }

    void release(Section* s) {
        for (Param* p = s->first; p;) {
            Param* next = p->next;
            p->key = std::string();
            p->value = std::string();
            p->next = nullptr;
            free_params.push_back(p);
            p = next;
        }
        s->name = std::string();
        s->first = s->last = nullptr;
        s->count = 0;
        s->index = {};
        free_sections.push_back(s);
    }

    // The last type found: the settings look up one type over and over.
    mutable SectionType* last_type = nullptr;

    SectionType* find_type(std::string_view type) const {
        if (last_type && last_type->name == type) return last_type;
        auto it = type_index.find(type);
        if (it == type_index.end()) return nullptr;
        last_type = it->second;
        return last_type;
    }

    Section* find_section(const char* type, const char* name) const {
        if (!type) return nullptr;
        SectionType* t = find_type(type);
        if (!t || t->sections.empty()) return nullptr;
        if (!name) return t->sections.front();
        return t->by_name.find(name);
    }

    // The section a header opens (named: that name; unnamed: the first of the type, or a
    // new one with the empty name), created with its type when missing.
    Section* open_section(std::string_view type, std::string_view name, bool named) {
        SectionType* t = find_type(type);
        if (!t) {
            auto owned = std::make_unique<SectionType>();
            owned->name.assign(type);
            t = owned.get();
            types.push_back(std::move(owned));
            type_index.emplace(t->name, t);
        }
        if (!named) {
            if (!t->sections.empty()) return t->sections.front();
            name = std::string_view();
        } else if (Section* found = t->by_name.find(name)) {
            return found;
        }
        Section* s = new_section(name);
        t->sections.push_back(s);
        t->by_name.insert(s);
        return s;
    }

    bool fail(int line, const char* message, std::string detail = {}) {
        error_line = line;
        error_message = message;
        error_detail = std::move(detail);
        return false;
    }

    void clear_error() {
        error_line = -1;
        error_message.clear();
        error_detail.clear();
    }
};

ConfigStore* config_new() { return new ConfigStore(); }

void config_free(ConfigStore* store) { delete store; }

namespace {

// A header line: '[', the type, and ']' at once (no name) or white space, the name (which
// may be empty) and ']'; anything after the ']' is ignored.
struct Header {
    std::string_view type;
    std::string_view name;
    bool named = false;
};

bool parse_header(std::string_view line, Header* header) {
    const size_t n = line.size();
    size_t j = 1;
    while (j < n && is_ws(line[j])) ++j;
    const size_t t0 = j;
    while (j < n && !is_ws(line[j]) && line[j] != ']') ++j;
    header->type = line.substr(t0, j - t0);
    if (j == n) return false;
    if (line[j] == ']') {
        header->name = std::string_view();
        header->named = false;
        return true;
    }
    while (j < n && is_ws(line[j])) ++j;
    const size_t n0 = j;
    while (j < n && !is_ws(line[j]) && line[j] != ']') ++j;
    header->name = line.substr(n0, j - n0);
    header->named = true;
    while (j < n && is_ws(line[j])) ++j;
    return j < n && line[j] == ']';
}

// The kinds of line, in the order the reader tells them apart.
enum class LineKind { Blank, Continuation, Header, Dictionary };

LineKind line_kind(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i == line.size() || line[i] == ';' || line[i] == '#') return LineKind::Blank;
    if (is_ws(line[0]) || line[0] == '+') return LineKind::Continuation;
    if (line[0] == '[') return LineKind::Header;
    return LineKind::Dictionary;
}

// The next line of a file from *pos on: its text without the line feed, cut at a NUL byte
// as a reader of C strings would; *raw_length is its length before the cut. *pos moves to
// the start of the line after it.
std::string_view next_line(std::string_view data, size_t* pos, size_t* raw_length) {
    const size_t lf = data.find('\n', *pos);
    const size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string_view line = data.substr(*pos, end - *pos);
    *pos = lf == std::string_view::npos ? data.size() : lf + 1;
    *raw_length = line.size();
    return line.substr(0, line.find('\0'));
}

bool read_lines(ConfigStore* s, const char* data, size_t size) {
    const std::string_view text(data, size);
    size_t pos = 0;
    int line_no = 0;
    Section* section = nullptr;
    Param* param = nullptr;
    while (pos < size) {
        size_t raw_length = 0;
        const std::string_view line = next_line(text, &pos, &raw_length);
        if (line_no < INT_MAX) ++line_no;
        if (raw_length > kConfigMaxLineText) return s->fail(line_no, kMsgTooLong);
        switch (line_kind(line)) {
            case LineKind::Blank:
                break;
            case LineKind::Continuation:
                if (!param) return s->fail(line_no, kMsgOutsideParam);
                param->value += '\n';
                param->value.append(trim_right(line.substr(1)));
                break;
            case LineKind::Header: {
                Header header;
                if (!parse_header(line, &header)) return s->fail(line_no, kMsgHeader);
                section = s->open_section(header.type, header.name, header.named);
                // A continuation line right after a header belongs to no parameter of the
                // new section; it is an error rather than a silent addition to the last
                // parameter of the previous section.
                param = nullptr;
                break;
            }
            case LineKind::Dictionary: {
                if (!section) return s->fail(line_no, kMsgOutsideSection);
                const size_t n = line.size();
                size_t k = 0;
                while (k < n && !is_ws(line[k])) ++k;
                size_t j = k;
                while (j < n && is_ws(line[j])) ++j;
                if (j == k || j == n || line[j] != '=') return s->fail(line_no, kMsgDict);
                ++j;
                while (j < n && is_ws(line[j])) ++j;
                param = &s->get_or_add(section, line.substr(0, k));
                add_value(param->value, trim_right(line.substr(j)));
                break;
            }
        }
    }
    return true;
}

const char* const kEmpty = "";

}  // namespace

bool config_read_text(ConfigStore* store, const std::string& text) {
    if (!store) return false;
    store->clear_error();
    return read_lines(store, text.data(), text.size());
}

bool config_read(ConfigStore* store, const char* path) {
    if (!store) return false;
    store->clear_error();
    if (!path) return store->fail(-1, kMsgOpen, "no file name");
    std::string data;
    const char* message = kMsgOpen;
    std::string detail;
    if (!config_read_file(path, &data, &message, &detail))
        return store->fail(-1, message, std::move(detail));
    return read_lines(store, data.data(), data.size());
}

std::string config_write_text(const ConfigStore* store) {
    std::string out;
    if (!store) return out;
    size_t estimate = 0;
    for (const auto& t : store->types)
        for (const auto& s : t->sections) {
            estimate += t->name.size() + s->name.size() + 8;
            for (const Param* p = s->first; p; p = p->next)
                estimate += p->key.size() + p->value.size() + 4;
        }
    out.reserve(estimate + estimate / 16);
    for (const auto& t : store->types) {
        for (const auto& s : t->sections) {
            out += '[';
            out += t->name;
            out += ' ';
            out += s->name;
            out += "]\n\n";
            for (const Param* p = s->first; p; p = p->next) {
                if (!layout_param(&out, p->key, p->value)) {
                    // Unreachable for what the reader and the setters let in; written
                    // plainly so that nothing is dropped.
                    out += p->key;
                    out += " = ";
                    out += p->value;
                    out += '\n';
                }
            }
            out += "\n\n";
        }
    }
    return out;
}

bool config_write(ConfigStore* store, const char* path) {
    if (!store) return false;
    store->clear_error();
    if (!path) return store->fail(-1, kMsgOpen, "no file name");
    std::string text = config_write_text(store);
    // The reader would refuse what is written; keep the old file instead.
    if (text.size() > kConfigMaxFileSize)
        return store->fail(-1, kMsgWrite, "the settings would be larger than 16 MiB");
    const char* message = kMsgWrite;
    std::string detail;
    if (!config_replace_file(path, text, &message, &detail))
        return store->fail(-1, message, std::move(detail));
    return true;
}

int config_error_line(const ConfigStore* store) { return store ? store->error_line : -1; }

std::string config_error_text(const ConfigStore* store) {
    if (!store) return {};
    if (store->error_line <= 0)
        return store->error_detail.empty() ? store->error_message : store->error_detail;
    // What the line should have been, for a reader who does not know the reader's terms.
    static const char* const hints[][2] = {
        {kMsgDict, "a line is \"[Section]\" or \"Key = value\""},
        {kMsgHeader, "a section line is \"[Type]\" or \"[Type Name]\""},
        {kMsgOutsideSection, "a \"Key = value\" line belongs after a \"[Section]\" line"},
        {kMsgOutsideParam,
         "a line that starts with a blank or \"+\" goes on with the value of the line above"},
    };
    std::string text = "line " + std::to_string(store->error_line) + ": " + store->error_message;
    for (const auto& h : hints)
        if (store->error_message == h[0]) text += std::string(" (") + h[1] + ")";
    return text;
}

std::string config_unread_text(const std::string& path, const ConfigStore* store) {
    return path + (config_error_line(store) > 0 ? " " : " could not be read: ") +
           config_error_text(store);
}

std::string config_read_problem(const std::string& path, const ConfigStore* store) {
    if (const int line = config_error_line(store); line > 0)
        return config_unread_text(path, store) + "; line " + std::to_string(line) +
               " and the lines after it are not used";
    return config_unread_text(path, store) + "; none of it is used";
}

const char* config_error_message(const ConfigStore* store) {
    return store ? store->error_message.c_str() : kEmpty;
}

const char* config_error_detail(const ConfigStore* store) {
    return store ? store->error_detail.c_str() : kEmpty;
}

int config_type_count(const ConfigStore* store) {
    return store ? static_cast<int>(store->types.size()) : 0;
}

int config_section_count(const ConfigStore* store, const char* type) {
    if (!store || !type) return 0;
    SectionType* t = store->find_type(type);
    return t ? static_cast<int>(t->sections.size()) : 0;
}

const char* config_section_name(const ConfigStore* store, const char* type, int index) {
    if (!store || !type || index < 0) return kEmpty;
    SectionType* t = store->find_type(type);
    if (!t || static_cast<size_t>(index) >= t->sections.size()) return kEmpty;
    return t->sections[static_cast<size_t>(index)]->name.c_str();
}

const char* config_get(const ConfigStore* store, const char* type, const char* name,
                       const char* key) {
    if (!store || !key) return kEmpty;
    Section* s = store->find_section(type, name);
    if (!s) return kEmpty;
    Param* p = s->find(key);
    return p ? p->value.c_str() : kEmpty;
}

bool config_has(const ConfigStore* store, const char* type, const char* name, const char* key) {
    if (!store || !key) return false;
    Section* s = store->find_section(type, name);
    return s != nullptr && s->find(key) != nullptr;
}

const char* config_get_or(const ConfigStore* store, const char* type, const char* name,
                          const char* key, const char* def) {
    const char* v = config_get(store, type, name, key);
    return *v ? v : (def ? def : kEmpty);
}

const char* config_get_qualified(const ConfigStore* store, const char* type, const char* name,
                                 const char* key, const char* qualifier, const char* def) {
    if (!store || !key) return def ? def : kEmpty;
    Section* s = store->find_section(type, name);
    if (s) {
        std::string qualified(key);
        qualified += ':';
        if (qualifier) qualified += qualifier;
        Param* p = s->find(qualified);
        if (p && !p->value.empty()) return p->value.c_str();
        p = s->find(key);
        if (p && !p->value.empty()) return p->value.c_str();
    }
    return def ? def : kEmpty;
}

namespace {

// A whole-text base-10 number: optional leading white space, optional sign, digits to
// the end; clamped to the signed 32-bit range.
bool parse_long(const char* text, int32_t* out) {
    const char* p = text;
    while (is_ws(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= INT64_C(1) << 33) v = v * 10 + (*p - '0');
    if (*p) return false;
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int32_t config_get_long(const ConfigStore* store, const char* type, const char* name,
                        const char* key, int32_t def) {
    const char* v = config_get(store, type, name, key);
    int32_t n = def;
    return *v && parse_long(v, &n) ? n : def;
}

int32_t config_get_qualified_long(const ConfigStore* store, const char* type, const char* name,
                                  const char* key, const char* qualifier, int32_t def) {
    const char* v = config_get_qualified(store, type, name, key, qualifier, "");
    int32_t n = def;
    return *v && parse_long(v, &n) ? n : def;
}

std::string config_normalise_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t e = text.find('\n', start);
        std::string_view seg = text.substr(start, e == std::string_view::npos ? e : e - start);
        if (first) {
            size_t i = 0;
            while (i < seg.size() && is_ws(seg[i])) ++i;
            seg.remove_prefix(i);
        } else {
            out += '\n';
        }
        out.append(trim_right(seg));
        if (e == std::string_view::npos) break;
        start = e + 1;
        first = false;
    }
    out.resize(trim_right(out).size());
    return out;
}

const ConfigSection* config_find_section(const ConfigStore* store, const char* type,
                                         const char* name) {
    return store ? store->find_section(type, name) : nullptr;
}

const char* config_section_value(const ConfigSection* section, std::string_view key) {
    if (!section) return kEmpty;
    Param* p = const_cast<ConfigSection*>(section)->find(key);
    return p ? p->value.c_str() : kEmpty;
}

bool config_param_writable(std::string_view key, std::string_view value) {
    return valid_key(key) && layout_param(nullptr, key, value);
}

namespace {

bool set_value(ConfigStore* store, const char* type, const char* name, const char* key,
               const char* text, bool join) {
    if (!store || !type || !key) return false;
    std::string_view type_v(type), key_v(key);
    if (!valid_type(type_v) || !valid_key(key_v)) return false;
    if (name && !valid_name(name)) return false;
    Section* s = store->find_section(type, name);
    if (!s) {
        size_t header = type_v.size() + 3 + (name ? std::strlen(name) : 0);
        if (header > kConfigMaxLineText) return false;
    }
    std::string value = config_normalise_value(text ? text : "");
    Param* p = s ? s->find(key_v) : nullptr;
    if (join && p && !p->value.empty()) {
        std::string joined = p->value;
        joined += ',';
        joined += value;
        value = std::move(joined);
    }
    if (!layout_param(nullptr, key_v, value)) return false;
    if (!s)
        s = store->open_section(type_v, name ? std::string_view(name) : std::string_view(),
                                name != nullptr);
    if (!p) p = &store->get_or_add(s, key_v);
    p->value = std::move(value);
    return true;
}

}  // namespace

bool config_set(ConfigStore* store, const char* type, const char* name, const char* key,
                const char* text) {
    return set_value(store, type, name, key, text, false);
}

bool config_add(ConfigStore* store, const char* type, const char* name, const char* key,
                const char* text) {
    return set_value(store, type, name, key, text, true);
}

bool config_add_long(ConfigStore* store, const char* type, const char* name, const char* key,
                     int32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(number));
    return config_add(store, type, name, key, buf);
}

void config_remove_section(ConfigStore* store, const char* type, const char* name) {
    if (!store || !type) return;
    SectionType* t = store->find_type(type);
    if (!t || t->sections.empty()) return;
    Section* s = store->find_section(type, name);
    if (!s) return;
    t->by_name.erase(s);
    for (auto it = t->sections.begin(); it != t->sections.end(); ++it) {
        if (*it == s) {
            t->sections.erase(it);
            break;
        }
    }
    store->release(s);
    if (t->sections.empty()) {
        store->type_index.erase(t->name);
        store->last_type = nullptr;
        for (auto it = store->types.begin(); it != store->types.end(); ++it) {
            if (it->get() == t) {
                store->types.erase(it);
                break;
            }
        }
    }
}

std::vector<std::string> config_split_list(const char* text) {
    std::vector<std::string> items(1);
    if (!text) return items;
    enum { Outside, Quoted, QuoteSeen } state = Outside;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        switch (state) {
            case Outside:
                if (c == '"')
                    state = Quoted;
                else if (c == ',')
                    items.emplace_back();
                else
                    items.back() += c;
                break;
            case Quoted:
                if (c == '"')
                    state = QuoteSeen;
                else
                    items.back() += c;
                break;
            case QuoteSeen:
                if (c == '"') {
                    items.back() += '"';
                    state = Quoted;
                } else if (c == ',') {
                    items.emplace_back();
                    state = Outside;
                } else {
                    items.back() += c;
                    state = Outside;
                }
                break;
        }
    }
    return items;
}

namespace {

// An item as the list rule reads it back: in double quotes (a quote doubled) when it holds
// a comma or a quote, or starts or ends with a blank (which a bare item would lose).
std::string list_item(const std::string& item) {
    const bool quote = item.find_first_of(",\"") != std::string::npos ||
                       (!item.empty() && (item.front() == ' ' || item.back() == ' '));
    if (!quote) return item;
    std::string out = "\"";
    for (char c : item) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string config_list_item_text(const std::string& item) { return list_item(item); }

std::vector<std::string> config_list_items(const ConfigStore* store, const char* type,
                                           const char* name, const char* key) {
    std::vector<std::string> items;
    const char* value = config_get(store, type, name, key);
    if (!*value) return items;
    for (std::string& item : config_split_list(value))
        if (!item.empty()) items.push_back(std::move(item));
    return items;
}

bool config_list_add(ConfigStore* store, const char* type, const char* name, const char* key,
                     const std::string& item) {
    if (!store) return false;
    std::vector<std::string> items = config_list_items(store, type, name, key);
    if (std::find(items.begin(), items.end(), item) != items.end()) return true;
    const std::string old_value = config_get(store, type, name, key);
    if (!config_add(store, type, name, key, list_item(item).c_str())) return false;
    items.push_back(item);
    if (config_list_items(store, type, name, key) == items) return true;
    config_set(store, type, name, key, old_value.c_str());
    return false;
}

void config_list_remove(ConfigStore* store, const char* type, const char* name, const char* key,
                        const std::string& item) {
    std::vector<std::string> items = config_list_items(store, type, name, key);
    const auto end = std::remove(items.begin(), items.end(), item);
    if (end == items.end()) return;
    items.erase(end, items.end());
    std::string value;
    for (const std::string& kept : items) {
        if (!value.empty()) value += ',';
        value += list_item(kept);
    }
    config_set(store, type, name, key, value.c_str());
}

bool config_text_add_param(std::string* text, const char* type, const char* key,
                           const std::string& value) {
    if (!text || !type || !key || !valid_type(type) || !valid_key(key)) return false;
    // The value must come back from the line as it is.
    if (value.find('\n') != std::string::npos || trim_right(value) != value ||
        (!value.empty() && is_ws(value.front())) || value.find('\0') != std::string::npos)
        return false;
    const std::string line = std::string(key) + " = " + value;
    if (line.size() > kConfigMaxLineText) return false;

    // Where the reader would add it: after the last line of a parameter of the first section
    // of the type (in whichever of the places that open that section), or after the header
    // that opens it first when it has no parameter yet.
    const std::string_view data(*text);
    size_t pos = 0;
    bool seen = false;       // a section of the type has been opened
    std::string first_name;  // the name of the first one
    bool inside = false;     // the lines now belong to it
    size_t after_param = std::string::npos, after_header = std::string::npos;
    bool param_crlf = false, header_crlf = false;
    while (pos < data.size()) {
        const size_t start = pos;
        size_t raw_length = 0;
        const std::string_view l = next_line(data, &pos, &raw_length);
        const bool crlf = raw_length > 0 && data[start + raw_length - 1] == '\r';
        switch (line_kind(l)) {
            case LineKind::Blank:
                break;
            case LineKind::Header: {
                Header header;
                if (!parse_header(l, &header)) return false;
                if (header.type != type) {
                    inside = false;
                } else if (!seen) {
                    seen = inside = true;
                    first_name.assign(header.named ? header.name : std::string_view());
                } else {
                    inside = !header.named || header.name == first_name;
                }
                if (inside && after_header == std::string::npos) {
                    after_header = pos;
                    header_crlf = crlf;
                }
                break;
            }
            case LineKind::Continuation:
            case LineKind::Dictionary:
                if (inside) {
                    after_param = pos;
                    param_crlf = crlf;
                }
                break;
        }
    }

    if (!seen) {  // a new section at the end, after a blank line
        std::string add;
        if (!text->empty()) {
            const size_t n = text->size();
            const bool ends_blank = n >= 2 && (*text)[n - 1] == '\n' && (*text)[n - 2] == '\n';
            if (text->back() != '\n') add += '\n';
            if (!ends_blank) add += '\n';
        }
        add += '[';
        add += type;
        add += "]\n";
        add += line;
        add += '\n';
        text->append(add);
        return true;
    }
    const size_t at = after_param != std::string::npos ? after_param : after_header;
    const char* eol = (after_param != std::string::npos ? param_crlf : header_crlf) ? "\r\n" : "\n";
    std::string insert;
    if (at > 0 && (*text)[at - 1] != '\n') insert += eol;  // the file's last line had none
    insert += line;
    insert += eol;
    text->insert(at, insert);
    return true;
}
