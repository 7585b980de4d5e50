// vekctl's command line: options, words and the numbers in them. No device is touched here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config_edit.h"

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

    // The switches of other computers, through their bridges on a broker: the [Remote]
    // keys given on the command line ("Broker" from --broker, "User" from --user, ...).
    std::map<std::string, std::string> remote;
    bool remote_from_settings = false;  // --remote: the [Remote] section's broker
    std::vector<std::string> sets;      // config --set KEY=VALUE, in order
    std::string confirm;                // --confirm WORD (the hardware word)
    bool confirm_given = false;
};

// Splits the arguments into options and words. False, with a message, on a bad option.
bool parse_options(const std::vector<std::string>& args, Options* opt, std::string* message);

// The --set KEY=VALUE pairs of config, checked with --confirm: false with a message on a
// bad pair, a hardware field without --confirm, or a confirmation word that is not the one
// the Tune dialog asks for.
bool parse_config_sets(const Options& opt, ConfigEdit* edit, std::string* message);

// A switch of another computer, NODE/ID: the node as its bridge names it, the Id in
// hexadecimal as "list" shows it. False when the text has no '/' (a switch of this
// computer); true with *bad set when it has one but is not of that form.
bool parse_remote_switch(const std::string& text, std::string* node, int32_t* id, bool* bad);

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
