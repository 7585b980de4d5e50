// The look of a panel's input lines: the indicator drawn as a full or an empty square, the
// input's name in red while the input is on and in black while it is off.
//
// With GTK 3 these come from one style sheet for the whole screen, added once, and a style
// class on each control. A style sheet of the control's own (what the toolkit's per-control
// colours and styles add) gives every control a style cascade of its own, each hooked to the
// screen's; every control destroyed then searches all the others' hooks, so a window of a
// thousand panels took over a minute to close.
#pragma once

class wxWindow;

// The gauge reads as a square that fills its 20 x 20 room (the themes draw a progress bar as
// a thin bar at the bottom of its allocation).
void panel_style_indicator(wxWindow* gauge);
// The input's name shows the input on (red) or off (black).
void panel_style_input_name(wxWindow* label, bool on);
