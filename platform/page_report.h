#pragma once
// What became of the page in a browser window the program started, as the page's keeper
// (platform/page_keeper.h) reports it to the starter (platform/browser_window.h).
#include <string>

namespace plat {

// Told over the browser's DevTools pipe.
struct BrowserPageReport {
  enum class Kind {
    kRendererGone,  // the page's renderer ended; `reloading`: the page is being loaded again
    kWindowClosed,  // a window the browser opened by itself (help, a new window, ...) was closed
  };
  Kind kind = Kind::kRendererGone;
  std::string status;  // how the renderer ended, in the browser's word ("killed", "crashed", "oom")
  int errorCode = 0;   // the browser's code for it (the signal number when killed)
  int recentEnds = 0;  // renderer ends within the last minute, this one included
  bool reloading = false;
  std::string url;     // the closed window's address
};
}  // namespace plat
