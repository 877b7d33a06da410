#include "xtest_input.hpp"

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
  XSync(xd, False);
  return true;
}

}  // namespace desktop::self_test
