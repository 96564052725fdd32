#include "platform/display_probe.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <mutex>

#include "platform/x_connection.h"

namespace plat {

bool DisplayAvailable() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  static std::mutex m;
  static bool reached = false;  // once reached, the display stays; a failed probe is tried again
  std::lock_guard lock(m);
  if (!reached) {
    Display* dpy = x11::OpenDisplay();
    reached = dpy != nullptr;
    if (dpy) XCloseDisplay(dpy);
  }
  return reached;
}

}  // namespace plat
