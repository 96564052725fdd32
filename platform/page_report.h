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
    kNotAnswering,  // the page gave no answer for `silentMs` and its renderer does not work (`stopped`,
                    // or idle), or works without end (`working`): it is ended, as one that died
    kTryingAgain,   // after the pause that followed too many ends, the page is loaded again
    kQuitAsked,     // the operator answered the stand-in's quit question with yes
    kPageClosed,    // the kept page's window went (the browser's own close, as the operator's)
  };
  Kind kind = Kind::kRendererGone;
  std::string status;  // how the renderer ended, in the browser's word ("killed", "crashed", "oom")
  int errorCode = 0;   // the browser's code for it (the signal number when killed)
  int recentEnds = 0;  // renderer ends within the last minute, this one included
  bool reloading = false;
  // A renderer end heard late, of the renderer the keeper ended and already counted: not counted again.
  bool lateEnd = false;
  bool stopped = false;  // kNotAnswering: a renderer of the page's browser is stopped
  bool working = false;  // kNotAnswering: its renderer used processor time all along (a loop without end)
  long long retryInMs = 0;  // with a renderer end not followed by a reload: when the page is tried again
  long long silentMs = 0;   // kNotAnswering: how long the page has not answered
  std::string url;     // the closed window's address
};
}  // namespace plat
