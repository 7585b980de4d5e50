// vekctl's command line: options, words and the numbers in them. No device is touched here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekctl {

struct Options {
    bool help = false;
    bool version = false;
    bool json = false;
    bool all = false;     // list --all
    bool system = false;  // accept --system
    std::string settings = "vekmonitor.conf";
    bool settings_given = false;     // --settings was given
    std::vector<std::string> words;  // the command and its arguments
};

// Splits the arguments into options and words. False, with a message, on a bad option.
bool parse_options(const std::vector<std::string>& args, Options* opt, std::string* message);

// A line number 0..11, decimal.
bool parse_line(const std::string& text, int* line);
// "on" or "off", exactly.
bool parse_state(const std::string& text, bool* on);

// One "LINE=on|off" or "LINE on|off" pair of the set command.
struct Switch {
    int line = 0;
    bool on = false;
};
// The pairs after the Id, all checked before anything is sent. False, with a message.
bool parse_switches(const std::vector<std::string>& args, std::vector<Switch>* switches,
                    std::string* message);

}  // namespace vekctl
