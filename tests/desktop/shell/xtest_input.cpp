#include "xtest_input.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace desktop::self_test {

bool fake_pointer(GdkDisplay* display, std::optional<int> x, std::optional<int> y, std::string_view button) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xd = gdk_x11_display_get_xdisplay(display);
  if (x && y) XTestFakeMotionEvent(xd, -1, *x, *y, CurrentTime);
  if (button == "press" || button == "click") XTestFakeButtonEvent(xd, 1, True, CurrentTime);
  if (button == "release" || button == "click") XTestFakeButtonEvent(xd, 1, False, CurrentTime);
  if (button == "secondary-click") {
    XTestFakeButtonEvent(xd, 3, True, CurrentTime);
    XTestFakeButtonEvent(xd, 3, False, CurrentTime);
  }
  XSync(xd, False);
  return true;
}

std::vector<XIcon> x_window_icons(GdkWindow* window) {
  std::vector<XIcon> icons;
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return icons;
  Display* xd = GDK_WINDOW_XDISPLAY(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int read = XGetWindowProperty(xd, GDK_WINDOW_XID(window), XInternAtom(xd, "_NET_WM_ICON", False), 0,
                                      1L << 24, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  if (read != Success || data == nullptr) return icons;
  // Format 32 comes as longs: width, height, then width * height ARGB pixels, image after image.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
    const unsigned long w = values[at], h = values[at + 1];
    if (w == 0 || h == 0 || at + 2 + w * h > count) break;
    const unsigned long centre = values[at + 2 + (h / 2) * w + w / 2];
    icons.push_back(XIcon{static_cast<int>(w), static_cast<int>(h), static_cast<unsigned>((centre >> 24) & 0xff)});
    at += 2 + w * h;
  }
  XFree(data);
  return icons;
}

}  // namespace desktop::self_test
