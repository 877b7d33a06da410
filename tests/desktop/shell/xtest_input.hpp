#pragma once
// Real pointer input on an X display through the XTest extension, for the shell's test build.
// Kept apart: Xlib's macros (Bool, Status, None) clash with our own names.

#include <gdk/gdk.h>

#include <optional>
#include <string_view>

namespace desktop::self_test {
// Moves the pointer to (x, y) in screen pixels when both are given, then acts with the primary
// button: "press", "release", "click" or "" (nothing). False when the display is not X11.
bool fake_pointer(GdkDisplay* display, std::optional<int> x, std::optional<int> y, std::string_view button);
}
