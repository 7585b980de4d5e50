#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The compositor's socket accepts a connection: WAYLAND_DISPLAY (or "wayland-0") in
// XDG_RUNTIME_DIR, or an absolute path, as the Wayland client library resolves it.
bool wayland_display_opens(const std::string& name) {
    std::string path = name;
    if (path.empty() || path[0] != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + (path.empty() ? "wayland-0" : path);
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

void VekDisplayCheck::XDisconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

VekDisplayCheck::VekDisplayCheck() : problem(Check()) {}

VekDisplayCheck::~VekDisplayCheck() = default;

std::string VekDisplayCheck::Check() {
    // A backend list such as "wayland,x11" or "*"; empty: the toolkit tries both.
    const std::string backends = env("GDK_BACKEND");
    const bool any = backends.empty() || backends.find('*') != std::string::npos;
    const bool try_wayland = any || backends.find("wayland") != std::string::npos;
    const bool try_x11 = any || backends.find("x11") != std::string::npos;
    if (!try_wayland && !try_x11) return "";

    const std::string x_display = env("DISPLAY");
    const std::string wayland_display = env("WAYLAND_DISPLAY");
    if (try_wayland && !env("WAYLAND_SOCKET").empty()) return "";  // handed over by the caller
    if (try_wayland && wayland_display_opens(wayland_display)) return "";
    if (try_x11 && !x_display.empty()) {
        // With the user's authority, as the toolkit connects. xcb reports a failure only
        // through its result, where Xlib would print on standard error.
        x_connection.reset(xcb_connect(nullptr, nullptr));
        if (xcb_connection_has_error(x_connection.get()) == 0) return "";
        x_connection.reset();
    }

    if (x_display.empty() && wayland_display.empty())
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string tried;
    if (try_x11 && !x_display.empty()) tried = "display " + x_display;
    if (try_wayland && !wayland_display.empty())
        tried += (tried.empty() ? "" : " or ") + std::string("Wayland display ") + wayland_display;
    if (tried.empty()) return "no display of the kinds GDK_BACKEND=" + backends + " names is set";
    return "cannot open " + tried;
}
