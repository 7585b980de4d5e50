// The demo programs' shared start-up: options, demo files, the working copy of the
// settings, the emulator.
#include "demo_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "vek_sim.h"

namespace vek_sim {
namespace {

constexpr int kExitTrouble = 1;  // the demo's settings cannot be kept anywhere
constexpr int kExitUsage = 2;

// The value of an option given as "--name VALUE" or "--name=VALUE" at args[*i]: true when
// args[*i] is that option, with *i moved past its value. *missing when it has none.
bool option_value(const std::vector<std::string>& args, size_t* i, const std::string& name,
                  std::string* value, bool* missing) {
    const std::string& a = args[*i];
    if (a == name) {
        if (*i + 1 >= args.size()) {
            *missing = true;
            return true;
        }
        *value = args[++*i];
        return true;
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        *value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

std::string demo_help() {
    return "\nDemo options:\n"
           "  --scenario FILE   the emulated switches (default: demo.scenario beside the\n"
           "                    program, else the source tree's data/demo.scenario)\n"
           "  --control SOCKET  the emulator's control channel: plug, unplug, set, state, ...\n"
           "                    (see data/README.md)\n"
           "Without a settings file the demo works on a copy of demo.conf in\n"
           "$XDG_RUNTIME_DIR/vek-demo (else ${TMPDIR:-/tmp}/vek-demo-UID), shared by the\n"
           "three demos; the demo's own demo.conf is never written.\n";
}

void stop_emulator() {
    stop_control_channel();
    stop_activity();
}

bool regular_file(const std::string& path, struct stat* st) {
    return !path.empty() && ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Writes data as the file at path: a new file beside it (only the user may read it), then
// renamed into place, so that two demos starting at once never see half a copy.
bool write_copy(const std::string& path, const std::string& data, std::string* error) {
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int failure = fd < 0 ? errno : 0;
    for (size_t done = 0; failure == 0 && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : EIO;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure == 0) return true;
    *error = path + " cannot be written (" + std::strerror(failure) + ")";
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

bool take_demo_options(const std::vector<std::string>& args, DemoOptions* options,
                       std::string* error) {
    DemoOptions out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            out.rest.insert(out.rest.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        bool missing = false;
        if (option_value(args, &i, "--scenario", &out.scenario, &missing)) {
            if (missing) {
                *error = "option --scenario needs a file path";
                return false;
            }
        } else if (option_value(args, &i, "--control", &out.control, &missing)) {
            if (missing) {
                *error = "option --control needs a socket path";
                return false;
            }
        } else {
            out.rest.push_back(args[i]);
        }
    }
    *options = std::move(out);
    return true;
}

std::string find_demo_file(const std::string& name, const std::string& source_copy) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    struct stat st {};
    if (!ec && regular_file((exe.parent_path() / name).string(), &st))
        return (exe.parent_path() / name).string();
    if (regular_file(source_copy, &st)) return source_copy;
    return "";
}

bool demo_settings_folder(std::string* folder, std::string* error) {
    struct stat st {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        dir = std::string(runtime) + "/vek-demo";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vek-demo-" +
              std::to_string(::geteuid());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "the folder " + dir + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    // In a shared folder such as /tmp the name may have been taken by someone else first.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *error = dir + " is not a folder of this user's that only this user may enter";
        return false;
    }
    *folder = dir;
    return true;
}

bool demo_settings_copy(const std::string& source, std::string* path, std::string* note,
                        std::string* error) {
    note->clear();
    std::string folder;
    if (!demo_settings_folder(&folder, error)) return false;
    *path = folder + "/demo.conf";
    struct stat from {
    }, copy{};
    const bool have_copy = ::lstat(path->c_str(), &copy) == 0;
    if (have_copy && !S_ISREG(copy.st_mode)) {
        *error = *path + " is not a regular file";
        return false;
    }
    if (!regular_file(source, &from)) return true;  // nothing to copy: the copy starts empty
    if (have_copy && !newer(from.st_mtim, copy.st_mtim)) return true;
    std::ifstream in(source, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        *error = source + " cannot be read";
        return false;
    }
    if (!write_copy(*path, data, error)) return false;
    *note = "working on a copy of the demo settings: " + *path + " (made from " + source +
            ", which the demo never writes)";
    return true;
}

int run_demo(const DemoProgram& program, const std::vector<std::string>& args) {
    const auto usage = [&](const std::string& message) {
        std::cerr << program.name << ": " << message << " (try --help)\n";
        return kExitUsage;
    };
    DemoOptions options;
    DemoRequest request;
    std::string error;
    if (!take_demo_options(args, &options, &error)) return usage(error);
    if (!program.parse(options.rest, &request, &error)) return usage(error);
    if (request.help) {
        std::cout << program.help() << demo_help() << std::flush;
        return 0;
    }
    if (request.version) {
        std::cout << program.version() << std::flush;
        return 0;
    }

    std::string scenario = options.scenario;
    if (scenario.empty()) scenario = find_demo_file("demo.scenario", program.source_scenario);
    if (scenario.empty()) {
        std::cerr << program.name
                  << ": no demo.scenario beside the program or in the source tree; name one "
                     "with --scenario\n";
        return kExitUsage;
    }
    if (!load_scenario(scenario, &error)) {
        std::cerr << program.name << ": scenario " << scenario << ": " << error << "\n";
        return kExitUsage;
    }

    std::string settings;
    if (!request.settings_given) {
        std::string note;
        if (!demo_settings_copy(find_demo_file("demo.conf", program.source_settings), &settings,
                                &note, &error)) {
            std::cerr << program.name << ": no working copy of the demo settings: " << error
                      << "; name a settings file\n";
            return kExitTrouble;
        }
        if (!note.empty()) std::cerr << program.name << ": " << note << "\n";
    }

    // Without --control, the scenario may name the socket ([Bus] control).
    std::string control = options.control;
    if (control.empty()) control = scenario_control_socket();
    if (!control.empty() && !start_control_channel(control, &error)) {
        std::cerr << program.name << ": control channel " << control << ": " << error << "\n";
        return kExitUsage;
    }
    start_activity();
    // A program may end the process with exit() (the window's "Quit"): the emulator's
    // threads stop before static objects go away.
    static const bool stop_at_exit = std::atexit(stop_emulator) == 0;
    (void)stop_at_exit;
    const int status = program.run(options.rest, settings);
    stop_emulator();
    return status;
}

}  // namespace vek_sim
