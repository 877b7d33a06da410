#pragma once
// Real pointer input on an X display through the XTest extension, for the shell's test build.
// Kept apart: Xlib's macros (Bool, Status, None) clash with our own names.

#include <gdk/gdk.h>

#include <optional>
#include <string_view>
#include <vector>

namespace desktop::self_test {
// Moves the pointer to (x, y) in screen pixels when both are given, then acts with the primary
// button: "press", "release", "click" or "" (nothing), or clicks the secondary button ("secondary-click").
// False when the display is not X11.
bool fake_pointer(GdkDisplay* display, std::optional<int> x, std::optional<int> y, std::string_view button);

// One image of a window's icon as the window manager reads it from the X server (_NET_WM_ICON).
struct XIcon {
  int width = 0, height = 0;
  unsigned centre_alpha = 0;  // the opacity of its middle pixel, 0 to 255
};
// The icon images set on the X window of `window`, in the property's order; none when no icon is
// set or the display is not X11.
std::vector<XIcon> x_window_icons(GdkWindow* window);
}
