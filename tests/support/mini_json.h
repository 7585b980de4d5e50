// A strict little JSON reader for checking the programs' JSON output: the whole text must be
// one value (or, for JSON Lines, each line one value) in valid UTF-8.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mini_json {

struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    const Value& operator[](const std::string& key) const;
    const Value& operator[](size_t index) const;
    bool has(const std::string& key) const { return members.count(key) != 0; }
    size_t size() const { return kind == Array ? items.size() : members.size(); }
};

// False (and an error text) when the text is not exactly one JSON value.
bool parse(const std::string& text, Value* out, std::string* error);

}  // namespace mini_json
