#pragma once
// The local page server that stands in for the embedded browser runtime: an HTTP + WebSocket
// server on 127.0.0.1 that serves each page view's document and the mapped media folders; the
// browser window that shows a view is started by platform/browser_window.h.
//
// Safety: only 127.0.0.1 is bound; every request needs the run's random token (first in the
// address, then in a cookie the server sets); the Host header must name 127.0.0.1 or localhost
// with our port; a WebSocket upgrade from another origin is refused; a media path names a file
// inside its folder (a link there, the operator's own, is followed) and only a regular file is
// served; incoming WebSocket messages have a size limit.
//
// A page keeps its stream across a dropped connection: its end of the channel reconnects by
// itself, and what either side sent meanwhile arrives after it in order, once (see the wire
// protocol in page_server.cpp). A reload of the page is a new page load with a new stream.
//
// Every handler given here runs on the window thread (through PostWindowTask), in the order the
// page sent its messages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// Largest message the page may send over the WebSocket; a bigger one is read in pieces and thrown
// away (the page's end refuses to send one), and one that goes on past
// kMaxDiscardedPageMessageBytes cuts the connection (the page then reconnects).
inline constexpr size_t kMaxPageMessageBytes = 8u << 20;
inline constexpr size_t kMaxDiscardedPageMessageBytes = 64u << 20;

// Starts the server once per process (later calls return its state). False when it cannot
// listen.
bool StartPageServer();
uint16_t PageServerPort();
std::string PageServerToken();
// Stops serving and closes every connection (tests; the process otherwise ends with it).
void StopPageServer();

// The entry of `folder` that the decoded request path `rest` names (case-blind, like Windows
// names), as a path below the folder; empty when nothing is there (a link that leads nowhere
// included) or the path would leave the folder by its name (".."). A link below the folder is the
// operator's and is followed wherever it leads; whether that is a regular file is the caller's to
// judge (the server serves nothing else).
std::filesystem::path ResolvePageMediaFile(const std::filesystem::path& folder,
                                           std::string_view rest);

// Files below `folder` are served at "/<prefix>/<file name>" with Range support.
void MapPageMediaFolder(std::string_view prefix, const std::filesystem::path& folder);

struct PageViewHandlers {
  // One message from the page: a text, or (isText false) the JSON of a value that is not one.
  std::function<void(std::string&& message, bool isText)> message;
  std::function<void()> navigationCompleted;        // the page (re)loaded and connected
  // Text messages that start with this prefix (the page's debug notes, logged and nothing else)
  // pass at a bounded rate; the rest are left out as they are read, so a page that floods them
  // holds back neither the window thread nor the messages it sends after them. Empty: none.
  std::string throttledPrefix;
  // `count` of those messages were left out: called once they have stopped for a second, and every
  // half minute while they go on.
  std::function<void(uint64_t count)> throttled;
  // The page sent a message of `bytes` bytes, over kMaxPageMessageBytes: it was thrown away.
  std::function<void(uint64_t bytes)> refusedMessage;
};

// Called on the server's thread with every text message of every page as it arrives, before it is
// queued for the window thread: for what must take effect while the window thread waits (an open
// question box). Empty: nothing is called.
void SetPageMessageWatch(std::function<void(std::string_view message)> watch);

// A view is one page address ("/" for the main page, "/customer" and so on). Creating a view
// that exists returns it again with its handlers replaced.
using PageViewId = int;
PageViewId CreatePageView(std::string_view path, PageViewHandlers handlers);

// Drops the view's handlers: what its page sends from now on goes nowhere.
void ReleasePageView(PageViewId view);

// Replaces the document served at the view's address (the page's end of the channel must be in
// it, see ui/page/webview-shim.js); a connected page reloads it.
void SetPageViewDocument(PageViewId view, std::string html);
// Tells a connected page to go to another address.
void NavigatePageView(PageViewId view, std::string_view address);

// What a frame is to the one list that a page keeps whole and changes in place (the song list).
// A page takes such a list as one large frame: at most one whole list is on its way to a page (sent
// and not yet acknowledged). A newer one waits until the page has had it, and so does every frame
// queued after it, so that all still reach the page in call order. A whole list that comes while
// another waits takes its place: the waiting one is dropped together with the changes queued after
// it (their owners build each whole list from the list as it stands, so it holds those changes);
// the other frames queued after it keep their order and the newer list comes after them. A dropped
// frame's `done` gets false. The waiting list stands outside the unacknowledged limit, as the one
// on its way does.
enum class ListRole { kNone, kWhole, kChange };

// Queues a script for the view's page. Scripts of one view run in call order at global scope;
// one that throws does not stop the next. A script sent while the page's connection is down
// waits for it to come back. `done(true)` when the page ran it, `done(false)` when no page had
// loaded or the page went away first (a new page load, or a page that did not come back in
// time); always on the window thread.
void RunPageViewScript(PageViewId view, std::string script,
                       std::function<void(bool ran)> done = nullptr);
// The same for a script that several pages get: the pages' frames share the one text.
void RunPageViewSharedScript(PageViewId view, std::shared_ptr<const std::string> script,
                             std::function<void(bool ran)> done = nullptr, ListRole role = ListRole::kNone);

// Queues a call of the page function `function` with a table of values, in order with the
// scripts: `jsonTable` is the UTF-8 JSON object {"keys":[...],"rows":[[...],...]}, which the page
// parses itself (far less work for it than running the same data as a script literal) and hands
// to the function as a list of objects. A page without the function skips it. `done` as above.
void RunPageViewTableCall(PageViewId view, std::string_view function, std::string jsonTable,
                          std::function<void(bool ran)> done = nullptr);
// The same for a table that several pages get: the pages' frames share the one text.
void RunPageViewSharedTableCall(PageViewId view, std::string_view function,
                                std::shared_ptr<const std::string> jsonTable,
                                std::function<void(bool ran)> done = nullptr, ListRole role = ListRole::kNone);

// Whether a page is connected to the view now.
bool PageViewConnected(PageViewId view);

// Cuts the view's connection as a network fault would, without a close handshake (tests: the
// page must come back by itself and get what was sent meanwhile).
void CutPageViewConnection(PageViewId view);

// Address of the view with the token: "http://127.0.0.1:<port><path>?t=<token>".
std::string PageViewAddress(PageViewId view);
// Address of the view with a key that opens it once (the server then sets the token cookie).
// For a browser's command line, which other users of the machine can read.
std::string PageViewOneTimeAddress(PageViewId view);

}  // namespace plat
