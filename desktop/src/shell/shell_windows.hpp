#pragma once
// What the windows' web views offer the rest of the shell: the embedded interface's scheme
// handler, which pages are the application's own, and the last mouse press on a web view (a
// window drag starts from it). Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop::shell {

// Serves the embedded interface; HTML carries the content security policy.
void serve_asset(WebKitURISchemeRequest* request, gpointer);

// A page of the application: its own scheme (or, in a debug build, the development server).
bool is_app_page(const char* uri);

// The last press of a mouse button on a web view. A window drag that the page asks for starts
// from it, and only while the button is still down: a drag begun after the release would follow
// the pointer until the next click.
struct Press {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
  bool held = false;
};

// The press record of a web view of the shell; none for another view.
Press* press_of(WebKitWebView* view);

// A window's opening size. `content` and `minimum` are its web content's (a minimum of 0 is none),
// `parts` the room the window's own parts take beside it (menu bar, borders), and `room` the work
// area of the monitor it opens on; a side of `room` that is 0 is unknown and limits nothing. The
// window is its content plus its parts where that fits the room, else the room; its minimum
// likewise, so that the window can keep within the room.
struct Extent {
  int width = 0, height = 0;
  bool operator==(const Extent&) const = default;
};
struct WindowFit {
  Extent size, minimum;
  bool operator==(const WindowFit&) const = default;
};
WindowFit fit_window(Extent content, Extent minimum, Extent parts, Extent room);

// The widget name of the message that takes a window's place once its page keeps crashing.
inline constexpr const char* kCrashMessageName = "vd-crash-message";

}  // namespace desktop::shell
