// The control channel: a Unix domain socket served by its own thread. A client sends one
// command per line and gets one reply line, "ok ..." or "error <reason>"; only "help" answers
// with several lines, its usage lines and then "ok". Several clients may be connected at
// once. DEV is a device number (as list and plug answer; scenario devices are numbered in
// file order from 1); numbers are decimal, the values of "set" and "plug" are scenario keys'.
// Every command, what it answers and an example: data/README.md ("The control channel").
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "sim_bus.h"

namespace vek_sim {
namespace detail {
namespace {

// Every command with its arguments, in the order "help" lists them; usage errors quote the
// same lines.
struct Usage {
    const char* command;
    const char* arguments;
};
constexpr Usage kUsages[] = {
    {"help", ""},
    {"list", ""},
    {"bus", ""},
    {"plug", "NAME"},
    {"plug", "KEY=VALUE ..."},
    {"unplug", "DEV"},
    {"replug", "DEV"},
    {"input", "DEV INPUT on|off"},
    {"fail", "DEV N"},
    {"count", "DEV COUNT [N]"},
    {"delay", "DEV MS"},
    {"hang", "DEV MS|forever"},
    {"set", "DEV KEY VALUE"},
    {"state", "DEV"},
    {"log", "DEV [N]"},
    {"clear-log", "DEV"},
    {"advance", "MS"},
};

std::string usage_line(const Usage& u) {
    return *u.arguments ? std::string(u.command) + " " + u.arguments : std::string(u.command);
}

// "error usage: ..." with every form of the command; empty for a command that is not known.
std::string usage_error(const std::string& command) {
    std::string forms;
    for (const Usage& u : kUsages)
        if (command == u.command) forms += (forms.empty() ? "" : " | ") + usage_line(u);
    return forms.empty() ? std::string() : "error usage: " + forms;
}

std::string help_reply() {
    std::string out;
    for (const Usage& u : kUsages) out += usage_line(u) + "\n";
    return out + "ok";
}

bool parse_int(const std::string& s, int* out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// The text after the first `words` blank-separated words, trimmed.
std::string rest_after_words(const std::string& line, int words) {
    size_t pos = 0;
    for (int w = 0; w < words; ++w) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return {};
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return {};
    }
    const auto b = line.find_first_not_of(" \t", pos);
    if (b == std::string::npos) return {};
    const auto e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
}

std::string hex_bytes(const std::vector<uint8_t>& data) {
    std::string out;
    char buf[3];
    for (uint8_t byte : data) {
        std::snprintf(buf, sizeof buf, "%02x", byte);
        out += buf;
    }
    return out;
}

const char* kind_name(TransferKind k) {
    switch (k) {
        case TransferKind::GetFeature:
            return "get";
        case TransferKind::SendFeature:
            return "send";
        case TransferKind::Write:
            return "write";
        case TransferKind::Read:
            return "read";
    }
    return "?";
}

std::string device_state_line(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return "error no device " + std::to_string(dev);
    const FirmwareState& fw = d->spec.firmware;
    char buf[200];
    std::snprintf(buf, sizeof buf, "ok id=%04x hw=%08x user=%08x info=%08x lines=%04x counters=",
                  static_cast<unsigned>(fw.id), fw.hw_word, fw.user_word, fw.info_word,
                  visible_lines(fw));
    std::string out = buf;
    for (size_t k = 0; k < fw.counters.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s%04x", k ? "," : "", fw.counters[k]);
        out += buf;
    }
    out += d->plugged ? " plugged=1" : " plugged=0";
    return out;
}

std::string list_line() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    std::string out = "ok";
    char buf[64];
    for (const auto& d : b.devices) {
        std::snprintf(buf, sizeof buf, " %d:%04x:%s", d->number,
                      static_cast<unsigned>(d->spec.firmware.id),
                      d->plugged ? "plugged" : "unplugged");
        out += buf;
    }
    return out;
}

std::string plug_command(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error("plug");
    DeviceSpec spec;
    Bus& b = bus();
    if (args.size() == 2 && args[1].find('=') == std::string::npos) {
        std::lock_guard lock(b.mutex);
        for (size_t i = 0; i < b.device_names.size() && i < b.scenario_specs.size(); ++i) {
            if (b.device_names[i].first == args[1])
                return "ok " + std::to_string(plug_locked(b, b.scenario_specs[i]));
        }
        return "error no scenario device '" + args[1] + "'";
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) return "error expected KEY=VALUE, got '" + args[i] + "'";
        std::string msg;
        if (!apply_device_key(spec, args[i].substr(0, eq), args[i].substr(eq + 1), &msg))
            return "error " + msg;
    }
    seal_spec(spec);
    return "ok " + std::to_string(plug(spec));
}

std::string set_command(int dev, const std::string& key, const std::string& value) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return "error no device " + std::to_string(dev);
    DeviceSpec spec = d->spec;
    std::string msg;
    if (!apply_device_key(spec, key, value, &msg)) return "error " + msg;
    if (key == "path") d->path = spec.path;
    if (key == "delay") d->delay = std::chrono::milliseconds(spec.delay_ms);
    d->spec = spec;
    if (key == "hang") {
        d->hang = spec.hang_ms < 0 ? kHangForever : std::chrono::milliseconds(spec.hang_ms);
        ++d->hang_epoch;
        b.changed.notify_all();
    }
    return "ok";
}

std::string log_line(int dev, int n) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return "error no device " + std::to_string(dev);
    std::string out = "ok";
    const size_t count = std::min(d->log.size(), static_cast<size_t>(std::max(0, n)));
    for (size_t i = d->log.size() - count; i < d->log.size(); ++i) {
        const Transfer& t = d->log[i];
        out += i == d->log.size() - count ? " " : "; ";
        out += kind_name(t.kind);
        out += ' ';
        out += hex_bytes(t.data);
        out += ' ';
        out += std::to_string(t.result);
    }
    return out;
}

}  // namespace
}  // namespace detail

using namespace detail;

std::string run_control_command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> args;
    for (std::string w; in >> w;) args.push_back(w);
    if (args.empty()) return "error empty command";
    const std::string& cmd = args[0];

    if (cmd == "help" && args.size() == 1) return help_reply();
    if (cmd == "list" && args.size() == 1) return list_line();
    if (cmd == "bus" && args.size() == 1)
        return "ok enumerations=" + std::to_string(enumeration_count()) +
               " opens=" + std::to_string(open_count()) +
               " handles=" + std::to_string(open_handle_count());
    if (cmd == "plug") return plug_command(args);
    if (cmd == "advance") {
        int ms = 0;
        if (args.size() != 2 || !parse_int(args[1], &ms)) return usage_error(cmd);
        advance(std::chrono::milliseconds(ms));
        return "ok";
    }

    // Every other command names a device first.
    const std::string usage = usage_error(cmd);
    if (usage.empty()) return "error unknown command '" + cmd + "'";
    if (cmd == "help" || cmd == "list" || cmd == "bus") return usage;
    int dev = 0;
    if (args.size() < 2 || !parse_int(args[1], &dev)) return usage;
    const std::string no_device = "error no device " + args[1];
    int n = 0;
    if (cmd == "unplug" && args.size() == 2) return unplug(dev) ? "ok" : no_device;
    if (cmd == "replug" && args.size() == 2) return replug(dev) ? "ok" : no_device;
    if (cmd == "state" && args.size() == 2) return device_state_line(dev);
    if (cmd == "clear-log" && args.size() == 2) {
        if (!state(dev)) return no_device;
        clear_log(dev);
        return "ok";
    }
    if (cmd == "log" && (args.size() == 2 || args.size() == 3)) {
        n = 10;
        if (args.size() == 3 && !parse_int(args[2], &n)) return usage;
        return log_line(dev, n);
    }
    if (cmd == "input" && args.size() == 4) {
        int input = 0;
        if (!parse_int(args[2], &input) || input > 7 || (args[3] != "on" && args[3] != "off"))
            return "error usage: input DEV INPUT(0..7) on|off";
        if (!state(dev)) return no_device;
        if (!set_input(dev, input, args[3] == "on"))
            return "error input " + args[2] + " of device " + args[1] +
                   " is not on an input module";
        return "ok";
    }
    if (cmd == "fail" && args.size() == 3 && parse_int(args[2], &n))
        return fail_next(dev, n) ? "ok" : no_device;
    if (cmd == "count" && (args.size() == 3 || args.size() == 4) && parse_int(args[2], &n)) {
        int times = 1;
        if (args.size() == 4 && !parse_int(args[3], &times)) return usage;
        return reply_count(dev, n, times) ? "ok" : no_device;
    }
    if (cmd == "delay" && args.size() == 3 && parse_int(args[2], &n))
        return set_delay(dev, std::chrono::milliseconds(n)) ? "ok" : no_device;
    if (cmd == "hang" && args.size() == 3) {
        if (args[2] == "forever") return set_hang(dev, kHangForever) ? "ok" : no_device;
        if (parse_int(args[2], &n))
            return set_hang(dev, std::chrono::milliseconds(n)) ? "ok" : no_device;
    }
    if (cmd == "set" && args.size() >= 3) {
        // The value is the rest of the line after the key, blanks included.
        return set_command(dev, args[2], rest_after_words(line, 3));
    }
    return usage;
}

namespace {

struct ControlChannel {
    std::mutex mutex;  // guards start/stop
    std::thread thread;
    int listen_fd = -1;
    int wake_pipe[2] = {-1, -1};
    std::string path;
    ~ControlChannel();
};

ControlChannel& channel() {
    bus();  // built first, so that it outlives the channel's thread at exit
    static ControlChannel c;
    return c;
}

struct Client {
    int fd;
    std::string buffer;
};

void send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void serve(int listen_fd, int wake_fd) {
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd >= 0) clients.push_back({fd, {}});
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Client& c = clients[i - 2];
            char buf[4096];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.buffer.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = c.buffer.find('\n')) != std::string::npos;) {
                std::string line = c.buffer.substr(0, nl);
                c.buffer.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                send_all(c.fd, run_control_command(line) + "\n");
            }
            if (c.buffer.size() > 65536) {  // no line end in sight: drop the client
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients) ::close(c.fd);
}

}  // namespace

bool start_control_channel(const std::string& socket_path, std::string* error) {
    const auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        return false;
    };
    ControlChannel& c = channel();
    std::lock_guard lock(c.mutex);
    if (c.thread.joinable()) return fail("control channel already running on '" + c.path + "'");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path)
        return fail("bad control socket path '" + socket_path + "'");
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    ::unlink(socket_path.c_str());  // a stale socket of an earlier run
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 8) < 0) {
        const std::string msg = "cannot listen on '" + socket_path + "': " + std::strerror(errno);
        ::close(fd);
        return fail(msg);
    }
    if (::pipe2(c.wake_pipe, O_CLOEXEC) < 0) {
        ::close(fd);
        ::unlink(socket_path.c_str());
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    c.listen_fd = fd;
    c.path = socket_path;
    c.thread = std::thread(serve, fd, c.wake_pipe[0]);
    return true;
}

namespace {

void stop_locked(ControlChannel& c) {
    if (!c.thread.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(c.wake_pipe[1], &byte, 1);
    c.thread.join();
    ::close(c.wake_pipe[0]);
    ::close(c.wake_pipe[1]);
    c.wake_pipe[0] = c.wake_pipe[1] = -1;
    ::close(c.listen_fd);
    c.listen_fd = -1;
    ::unlink(c.path.c_str());
    c.path.clear();
}

// A program that exits with the channel open still stops it cleanly.
ControlChannel::~ControlChannel() { stop_locked(*this); }

}  // namespace

void stop_control_channel() {
    ControlChannel& c = channel();
    std::lock_guard lock(c.mutex);
    stop_locked(c);
}

}  // namespace vek_sim
