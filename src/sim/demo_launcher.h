// The start-up that the three demo programs (vekmonitor-demo, vekctl-demo, vek2mqtt-demo)
// share: the demo's own options, the demo files they find, the settings they work on, the
// emulator started and stopped, and the exit codes. Each demo's main hands over its
// program: how to read its own arguments, its help, its version and how to run it.
//
//   PROGRAM-demo [--scenario FILE] [--control SOCKET] [the program's own arguments]
//
//   --scenario FILE   the emulated switches; default demo.scenario beside the program,
//                     else the source tree's copy
//   --control SOCKET  the emulator's control channel (plug, unplug, set, state, ...; see
//                     data/README.md); default the socket the scenario names, if any
//
// A bad option, the demo's or the program's, is status 2 with one line on standard error,
// whatever else the command line holds (--help too). --help and --version answer on
// standard output with status 0 before the emulator starts. A scenario or control socket
// that cannot be used is status 2 as well.
//
// A demo whose arguments name no settings file works on a copy of demo.conf (found like
// demo.scenario) in a folder of the user's own: $XDG_RUNTIME_DIR/vek-demo, else
// ${TMPDIR:-/tmp}/vek-demo-UID. The copy is made when it is missing or older than its
// source, and standard error says so; the three demos share it, so what one records the
// others read. The file the copy came from is never written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vek_sim {

// What a program's own arguments ask for.
struct DemoRequest {
    bool help = false;
    bool version = false;
    bool settings_given = false;  // they name a settings file
};

struct DemoProgram {
    std::string name;             // "vekctl-demo": starts every line on standard error
    std::string source_scenario;  // the source tree's demo.scenario
    std::string source_settings;  // the source tree's demo.conf
    // Reads the program's own arguments (the demo's options taken out). False with a
    // one-line message on a bad option.
    std::function<bool(const std::vector<std::string>& args, DemoRequest* request,
                       std::string* error)>
        parse;
    // What --help and --version print before the demo's own lines.
    std::function<std::string()> help;
    std::function<std::string()> version;
    // Runs the program on the started emulator and returns its exit status. settings is the
    // settings file to use when the arguments name none (the working copy), else empty.
    std::function<int(const std::vector<std::string>& args, const std::string& settings)> run;
};

// The whole demo: args are the command line without the program's name. Returns the exit
// status.
int run_demo(const DemoProgram& program, const std::vector<std::string>& args);

// ---- The pieces, for the tests ------------------------------------------------------------

struct DemoOptions {
    std::string scenario;           // --scenario, empty when not given
    std::string control;            // --control, empty when not given
    std::vector<std::string> rest;  // everything else, in order
};

// Takes --scenario FILE, --scenario=FILE, --control SOCKET and --control=SOCKET out of the
// arguments (up to a "--", which stays with the rest). False with a message when one has
// no value.
bool take_demo_options(const std::vector<std::string>& args, DemoOptions* options,
                       std::string* error);

// A demo file: NAME beside the running program, else source_copy when it is there; empty
// when neither is.
std::string find_demo_file(const std::string& name, const std::string& source_copy);

// The folder of the working copies: $XDG_RUNTIME_DIR/vek-demo when that variable names a
// folder, else ${TMPDIR:-/tmp}/vek-demo-UID. Made (mode 0700) when missing; a folder that is
// not the user's own, or that others may enter, is refused. False with *error saying why.
bool demo_settings_folder(std::string* folder, std::string* error);

// The working copy of the demo settings at source (which may be empty or missing: the copy
// then starts empty). *path is the copy; *note, when the copy was made now, one line that
// says where it is and what it came from. False with *error when no copy can be made.
bool demo_settings_copy(const std::string& source, std::string* path, std::string* note,
                        std::string* error);

}  // namespace vek_sim
