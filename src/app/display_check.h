// Whether the window can be shown at all: a display of the kind the toolkit would use
// (X11 or Wayland) that can be opened. Checked before the toolkit starts: without a
// display, the toolkit stops the program with its own assertion messages and a trap.
#pragma once

#include <memory>
#include <string>

struct xcb_connection_t;

class VekDisplayCheck {
  public:
    // Checks at once. Follows GDK_BACKEND where it names x11 or wayland; any other backend
    // is left to the toolkit (no problem).
    VekDisplayCheck();
    ~VekDisplayCheck();

    // Empty when a display can be opened; otherwise one line that says which display could
    // not be opened, e.g. "neither DISPLAY nor WAYLAND_DISPLAY is set" or "cannot open
    // display :7".
    const std::string& Problem() const { return problem; }

  private:
    struct XDisconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    std::string Check();

    // The X display found stays connected while the check lives: an X server started for
    // the program alone (xvfb-run) resets when its last client leaves, and the toolkit's
    // own connection would fail while it does. (Made before the problem, which Check
    // fills in.)
    std::unique_ptr<xcb_connection_t, XDisconnect> x_connection;
    std::string problem;
};
