// Whether the window can be shown at all: a display of the kind the toolkit would use
// (X11 or Wayland) that can be opened. Checked before the toolkit starts: without a
// display, the toolkit stops the program with its own assertion messages and a trap.
#pragma once

#include <string>

// Empty when a display can be opened; otherwise one line that says which display could not
// be opened, e.g. "neither DISPLAY nor WAYLAND_DISPLAY is set" or "cannot open display :7".
// Follows GDK_BACKEND where it names x11 or wayland; any other backend is left to the
// toolkit (empty result).
std::string vek_display_problem();
