// A strict JSON reader for what arrives from the broker (requests at the bridge; answers,
// attributes and configurations at the client). The whole text must be one value: valid
// UTF-8, no trailing text, no duplicate key in an object, at most kJsonMaxDepth levels of
// arrays and objects. Numbers are kept as written when they are integers that fit 64 bits
// (Integer); any other number is a Number without an exact value. Nothing here allocates
// beyond the size of the text it reads, so the caller bounds the memory by bounding the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int kJsonMaxDepth = 16;

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Integer, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;  // Integer
    std::string text;     // String (UTF-8, escapes resolved)
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // Object, in text order

    bool IsObject() const { return kind == Kind::Object; }
    bool IsArray() const { return kind == Kind::Array; }
    bool IsString() const { return kind == Kind::String; }
    bool IsBool() const { return kind == Kind::Bool; }
    bool IsInteger() const { return kind == Kind::Integer; }
    // The member of an object, or null when this is no object or has no such key.
    const JsonValue* Find(std::string_view key) const;
};

// One member of an object: its key and its value.
struct JsonMember {
    std::string key;
    JsonValue value;
};

// False, with *error saying what and where ("at byte 12: expected ':'"), when the text is
// not exactly one JSON value within the limits above.
bool json_parse(std::string_view text, JsonValue* out, std::string* error);

// The kind as a message names it: "null", "true or false", "a number", "a string", "an
// array", "an object".
const char* json_kind_text(JsonValue::Kind kind);
