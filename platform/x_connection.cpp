#include "platform/x_connection.h"

#include <poll.h>

#include <map>
#include <mutex>

namespace plat::x11 {
namespace {

// Our connections and the flag each sets when it breaks.
std::mutex connectionsMutex;
// Never destroyed: a connection of a detached thread may break while the process ends.
std::map<Display*, std::atomic<bool>*>& connections = *new std::map<Display*, std::atomic<bool>*>;
std::atomic<XIOErrorHandler> previousIoHandler{nullptr};

// Called for every broken connection of the process. Ours return here, and their exit handler
// marks them lost; any other connection keeps Xlib's behaviour (the handler before ours).
int OnIoError(Display* dpy) {
  {
    std::lock_guard lock(connectionsMutex);
    if (connections.count(dpy)) return 0;
  }
  const XIOErrorHandler previous = previousIoHandler.load();
  return previous ? previous(dpy) : 0;
}

void OnOwnConnectionLost(Display*, void* data) { static_cast<std::atomic<bool>*>(data)->store(true); }

// The trap in force, if any.
std::mutex trapMutex;
Display* trapDisplay = nullptr;
std::vector<ErrorTrap::Failure>& trapFailures = *new std::vector<ErrorTrap::Failure>;
XErrorHandler previousErrorHandler = nullptr;

int OnError(Display* dpy, XErrorEvent* e) {
  if (dpy == trapDisplay) {
    trapFailures.push_back({e->serial, e->error_code});
    return 0;
  }
  return previousErrorHandler ? previousErrorHandler(dpy, e) : 0;
}

// Until a toolkit installs its own, request errors outside a trap (a window that went away while we
// read it) pass: Xlib's default handler would end the process for them.
int LetErrorPass(Display*, XErrorEvent*) { return 0; }

void KeepErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(LetErrorPass); });
}

}  // namespace

Display* OpenDisplay() {
  KeepIoErrorHandler();
  KeepErrorHandler();
  return XOpenDisplay(nullptr);
}

void KeepIoErrorHandler() {
  static std::mutex installing;
  std::lock_guard lock(installing);
  const XIOErrorHandler previous = XSetIOErrorHandler(OnIoError);
  if (previous != OnIoError) previousIoHandler.store(previous);
}

Display* OpenConnection(std::atomic<bool>* lost) {
  Display* dpy = OpenDisplay();
  if (!dpy) return nullptr;
  lost->store(false);
  {
    std::lock_guard lock(connectionsMutex);
    connections[dpy] = lost;
  }
  XSetIOErrorExitHandler(dpy, OnOwnConnectionLost, lost);
  return dpy;
}

void CloseConnection(Display* dpy) {
  if (!dpy) return;
  XCloseDisplay(dpy);  // on a lost connection this only frees it
  std::lock_guard lock(connectionsMutex);
  connections.erase(dpy);
}

bool WaitForEvent(Display* dpy, bool lost, int wake, int timeoutMs) {
  if (!lost && XQLength(dpy) > 0) return false;
  pollfd p[2] = {{wake, POLLIN, 0}, {lost ? -1 : ConnectionNumber(dpy), POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) <= 0) return false;
  return (p[0].revents & POLLIN) != 0;
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  trapMutex.lock();
  XSync(dpy_, False);  // earlier requests' errors are not ours to collect
  trapDisplay = dpy_;
  trapFailures.clear();
  previousErrorHandler = XSetErrorHandler(OnError);
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  XSetErrorHandler(previousErrorHandler);
  trapDisplay = nullptr;
  trapFailures.clear();
  trapMutex.unlock();
}

const std::vector<ErrorTrap::Failure>& ErrorTrap::Sync() {
  XSync(dpy_, False);
  return trapFailures;
}

}  // namespace plat::x11
