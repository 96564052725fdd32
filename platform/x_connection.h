#pragma once
// Own X connections for the display-awake, key and window layers (platform-internal). Xlib ends the
// whole process when a server goes away or an X request fails; on these connections a lost server
// only marks the connection lost, and request errors are collected or let pass instead of being
// fatal.
#include <X11/Xlib.h>
#include <atomic>
#include <vector>

namespace plat::x11 {

// Opens the default display; `lost` is set when the connection breaks (Xlib calls on it then do
// nothing). Null when no display can be opened.
Display* OpenConnection(std::atomic<bool>* lost);
// Closes a connection from OpenConnection, broken or not.
void CloseConnection(Display* dpy);
// Waits until `dpy` has an event to read, `wake` is readable or `timeoutMs` passes (-1: no limit);
// a lost connection is only waited on for `wake`. An event already in Xlib's queue returns at
// once: a round trip made since the last XPending (a property read, a sync) reads the events that
// came before its answer, and the socket then stays quiet while they wait. True when woken.
bool WaitForEvent(Display* dpy, bool lost, int wake, int timeoutMs = -1);
// Opens the default display for a short query of our own; null when none can be opened. Errors of
// its requests (a window gone before its property is read) are not fatal, as on OpenConnection's.
Display* OpenDisplay();
// Puts the lost-server handling of our connections back in force, ahead of a handler installed
// since (FLTK installs one that ends the process when it opens its display); other connections
// still reach that handler.
void KeepIoErrorHandler();

// While it lives, errors of requests sent on `dpy` are recorded (by the request's serial) rather
// than handled by Xlib; errors of other connections go to the handler installed before. One trap
// at a time in the process: the constructor waits for an earlier trap to end.
// The windows of the browsers this program started (the main page's and the customer window's)
// among those a window manager lists (none without one). Inside an ErrorTrap.
std::vector<unsigned long> BrowserWindows(Display* dpy);

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Sends what is buffered and waits for the server's answers; then the serials of failed
  // requests, with the error code of each.
  struct Failure {
    unsigned long serial;
    int code;
  };
  const std::vector<Failure>& Sync();

 private:
  Display* dpy_;
};

}  // namespace plat::x11
