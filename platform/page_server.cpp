// The local page server.
//
// The server is event-driven (Boost.Beast over Asio, a few threads, one strand per connection):
// a slow or idle client costs a socket, never a thread, so it cannot keep the page out. A
// request's head must arrive within kRequestTime; answers to a page go through a queue per
// connection, so a page that stops reading stalls nobody else and is cut off when what it has
// not acknowledged grows past kMaxUnackedBytes; an incoming WebSocket message over
// kMaxPageMessageBytes is read in pieces and thrown away, and one that goes on past
// kMaxDiscardedPageMessageBytes cuts the connection (the page reconnects).
//
// Wire protocol of the WebSocket
// "/__tavelo/ws?v=<view path>&s=<load id>&r=<received>&a=<acknowledged>[&resume=1]"
// (first byte of each message = kind):
//   server -> page  "S<seq> <script>"  run the script at global scope, then answer "D<seq>"
//                   "T<seq> <function> <json table>"  call the function with the table's rows
//                                       as objects, then answer "D<seq>"
//                   "C<seq> <function> <json array>"  call the function with the arguments,
//                                       then answer "D<seq>"
//                   "R"                 reload the document
//                   "G<address>"        go to another address
//                   "A<n>"              the server has taken the page's first n messages
//                   "X"                 a newer page has the view: do not reconnect
//   page -> server  "M<text>"           a posted string message
//                   "J<json>"           a posted value that is not a string
//                   "N"                 the document has loaded (navigation completed)
//                   "D<seq>"            the script <seq> has run
//                   "A<n>"              the page has had the server's first n messages
//
// The stream: each page load picks a load id. Every message but "A" and "X" is numbered in each
// direction from 1 for the whole load, by its place (no number on the wire), and kept by its
// sender until the other side acknowledges it. When the connection drops, the page reconnects
// with resume=1, the number of the server's messages it has had (r) and of its own the server
// acknowledged (a): the server sends again what came after r, the page what came after a, and
// each side skips what it had already. A page that cannot resume (its stream could not be kept,
// or the page was away too long) is told to reload ("R"): a new load, booted as any other. A
// connection without resume=1 is a new page load and takes the view over.
#include "platform/page_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/message_loop.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace plat {
namespace {

// The first byte of a channel frame says what it is (see the wire protocol above).
constexpr char kFrameScript = 'S';        // server -> page: run a script
constexpr char kFrameTableCall = 'T';     // server -> page: call a function with a table's rows
constexpr char kFrameReload = 'R';        // server -> page: reload the document
constexpr char kFrameGoTo = 'G';          // server -> page: go to another address
constexpr char kFrameTextMessage = 'M';   // page -> server: a posted string
constexpr char kFrameValueMessage = 'J';  // page -> server: a posted value that is not a string
constexpr char kFrameLoaded = 'N';        // page -> server: the document has loaded
constexpr char kFrameDone = 'D';          // page -> server: script or table call <seq> has run
constexpr char kFrameAck = 'A';           // both ways, not numbered: the first n were had
constexpr char kFrameSuperseded = 'X';    // server -> page, not numbered: a newer page has the view

constexpr std::string_view kSocketPath = "/__tavelo/ws";
constexpr auto kRequestTime = std::chrono::seconds(5);   // a request's head must be in by then
constexpr uint32_t kMaxRequestHeadBytes = 16 * 1024;
constexpr uint64_t kMaxRequestBodyBytes = 64 * 1024;      // the page sends no bodies
// Sent to a page and not yet acknowledged, or waiting behind a whole list (each frame counts
// kFrameOverheadBytes more): past this the page's stream is given up, and the page reloads when it
// comes back. The largest frame sent stands outside the limit, and so does a whole list that waits:
// the whole song list is one frame that may be larger than the limit (bounded by the cap on
// songs.csv), and what follows it must still reach a page that is reading. A page that stops
// reading holds at most the limit and those two frames.
constexpr size_t kMaxUnackedBytes = 64u << 20;
// Frames of this size or more are kept in order of size, to know the largest one.
constexpr size_t kLargeFrameBytes = 1u << 20;
constexpr size_t kFrameOverheadBytes = 64;
// A page whose connection dropped may resume its stream for this long.
constexpr auto kResumeTime = std::chrono::seconds(60);
// The server acknowledges the page's messages this long after the first unacknowledged one.
constexpr auto kAckDelay = std::chrono::milliseconds(50);
// Incoming message data is read in pieces of this size (so a refused message costs no more).
constexpr size_t kReadPieceBytes = 1u << 20;
// Throttled page messages (the page's notes): a burst of this many, then this many a second, per
// connection. How many were left out is told once the flood has been quiet for a while, or every
// so often while it goes on. The page holds its notes to half of this itself (webview-shim.js),
// so what it lets through passes, its count of the rest among them.
constexpr double kThrottleBurst = 200;
constexpr double kThrottlePerSecond = 40;
constexpr auto kThrottleQuietTime = std::chrono::seconds(1);
constexpr auto kThrottleSummaryEvery = std::chrono::seconds(30);
constexpr size_t kMaxUntrustedConnections = 512;          // the oldest beyond this is dropped
constexpr int kServerThreads = 8;
// The page's channel: the handshake must finish in time, and a connection that answers no ping
// for this long is gone (the browser answers pings itself, even for a busy page).
constexpr auto kChannelHandshakeTime = std::chrono::seconds(10);
constexpr auto kChannelIdleTime = std::chrono::seconds(20);
// A frame goes out in pieces of this size, and the pings between them: a page still reading a
// long frame answers them, where one ping behind the whole frame could come too late.
constexpr size_t kWritePieceBytes = 1u << 20;

class ChannelSession;

// One frame to a page: its head (kind, sequence number) and a body that the frames of several
// pages may share, so a large script is never copied per page.
struct OutFrame {
  std::string head;
  std::shared_ptr<const std::string> body;  // null for a frame that is all head
  bool binary = false;  // UTF-8 text all the same: the page decodes a large data frame faster so
  size_t size() const { return head.size() + (body ? body->size() : 0); }
};

// A frame that waits behind a whole list: `seq` is its script number (0: a frame without answer).
struct HeldFrame {
  OutFrame frame;
  ListRole role = ListRole::kNone;
  uint64_t seq = 0;
};

// One page load's stream to and from the program (see the wire protocol above). It outlives a
// dropped connection, so that the page resumes it on its next one.
struct PageStream {
  uint64_t load = 0;       // which load of the view (0: no page has loaded)
  std::string id;          // the page's id of its load; empty: a page that cannot resume
  bool lost = false;       // given up: a page that comes back with this id reloads
  uint64_t sent = 0;       // numbered messages sent to the page
  std::deque<OutFrame> unacked;  // the last of them, (sent - size + 1) .. sent, not acknowledged
  size_t unackedBytes = 0;
  std::multiset<size_t> largeUnacked;  // the sizes of those of kLargeFrameBytes or more
  uint64_t received = 0;   // numbered messages of the page taken
  std::chrono::steady_clock::time_point cutAt;  // when the connection went (while none is there)
  // The page's whole list (see ListRole): the number of the last one sent (0: none), and the frames
  // not yet sent because a whole list among them waits for the page to have that one, in order.
  uint64_t wholeListAt = 0;
  std::deque<HeldFrame> held;
  size_t heldBytes = 0;    // of the held frames but a whole list
};

struct View {
  int id = 0;
  std::string path;
  std::shared_ptr<PageViewHandlers> handlers = std::make_shared<PageViewHandlers>();
  std::shared_ptr<const std::string> document = std::make_shared<const std::string>();

  // The connected page, under g.mu. A new page load replaces the old one (the newest page wins).
  std::shared_ptr<ChannelSession> conn;
  PageStream stream;
  uint64_t loads = 0;        // page loads so far
  uint64_t bootQueued = 0;   // the load whose "loaded" message waits for the window thread
  std::map<uint64_t, std::function<void(bool)>> waiting;  // scripts queued or sent, not answered
  uint64_t nextSeq = 1;
};

class HttpSession;

// One running server: its threads, its listening socket and its untrusted connections.
struct Server {
  std::string token;
  uint16_t port = 0;
  // Connections that have not yet shown the token, oldest first (declared before the I/O
  // context, so they outlive every session it destroys).
  std::mutex untrustedMu;
  std::list<std::weak_ptr<HttpSession>> untrusted;
  net::io_context ioc{kServerThreads};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptPause{ioc};
  std::vector<std::thread> threads;
};

struct State {
  std::mutex mu;
  std::unique_ptr<Server> server;
  uint16_t port = 0;
  std::string token;
  bool stopping = false;
  std::map<std::string, fs::path> media;  // prefix -> folder
  std::vector<std::string> oneTimeKeys;   // unused keys of PageViewOneTimeAddress
  std::vector<std::unique_ptr<View>> views;
};
State g;

View* FindViewLocked(int id) {
  for (auto& v : g.views)
    if (v->id == id) return v.get();
  return nullptr;
}

View* FindViewByPathLocked(std::string_view path) {
  for (auto& v : g.views)
    if (v->path == path) return v.get();
  return nullptr;
}

std::mutex watchMutex;
std::function<void(std::string_view)> messageWatch;

void WatchMessage(std::string_view message) {
  std::function<void(std::string_view)> watch;
  {
    std::lock_guard lock(watchMutex);
    watch = messageWatch;
  }
  if (watch) watch(message);
}

// Runs `fn` with the view's handlers of the moment, on the window thread.
void PostToView(int viewId, std::function<void(PageViewHandlers&)> fn) {
  PostWindowTask([viewId, fn = std::move(fn)] {
    std::shared_ptr<PageViewHandlers> handlers;
    {
      std::lock_guard lock(g.mu);
      if (View* v = FindViewLocked(viewId)) handlers = v->handlers;
    }
    if (handlers) fn(*handlers);
  });
}

void PostDone(std::function<void(bool)> done, bool ran) {
  if (!done) return;
  PostWindowTask([done = std::move(done), ran] { done(ran); });
}

// Fails every script that was queued or sent on the view's connection (it is gone).
void FailPendingLocked(View& v) {
  for (auto& [seq, done] : v.waiting) PostDone(std::move(done), false);
  v.waiting.clear();
}

// Keeps a frame sent to the page until the page acknowledges it.
void KeepUnacked(PageStream& st, const OutFrame& frame) {
  const size_t bytes = frame.size() + kFrameOverheadBytes;
  st.unackedBytes += bytes;
  if (bytes >= kLargeFrameBytes) st.largeUnacked.insert(bytes);
  st.unacked.push_back(frame);
}

// Lets go of the kept frames up to number `n`, which the page has had.
void DropUnackedUpTo(PageStream& st, uint64_t n) {
  while (!st.unacked.empty() && st.sent - st.unacked.size() + 1 <= n) {
    const size_t bytes = st.unacked.front().size() + kFrameOverheadBytes;
    st.unackedBytes -= bytes;
    if (bytes >= kLargeFrameBytes) st.largeUnacked.erase(st.largeUnacked.find(bytes));
    st.unacked.pop_front();
  }
}

// What the kept frames hold beyond the largest of them, which the limit leaves out.
size_t UnackedBeyondLargest(const PageStream& st) {
  return st.unackedBytes - (st.largeUnacked.empty() ? 0 : *st.largeUnacked.rbegin());
}

// Whether the last whole list sent has not been acknowledged yet.
bool WholeListOnItsWay(const PageStream& st) { return st.wholeListAt > st.sent - st.unacked.size(); }

// Gives the view's stream up: what the page was still to run fails, and a page that comes back
// with its id is told to reload.
void LoseStreamLocked(View& v) {
  FailPendingLocked(v);
  v.stream.unacked.clear();
  v.stream.unackedBytes = 0;
  v.stream.largeUnacked.clear();
  v.stream.held.clear();
  v.stream.heldBytes = 0;
  v.stream.lost = true;
}

// A new page load: the old stream's page is gone.
void NewStreamLocked(View& v, std::string id) {
  FailPendingLocked(v);
  v.stream = PageStream{};
  v.stream.load = ++v.loads;
  v.stream.id = std::move(id);
}

// The view's connection is gone (its owner ends it). The stream stays for the page to resume,
// unless the page cannot resume (it gave no load id).
void DetachConnectionLocked(View& v) {
  v.conn.reset();
  v.stream.cutAt = std::chrono::steady_clock::now();
  if (v.stream.id.empty()) LoseStreamLocked(v);
}

// Whether messages for the page can still reach it: a page has loaded and its stream is kept.
bool StreamLiveLocked(View& v) {
  if (v.stream.load == 0 || v.stream.lost) return false;
  if (!v.conn && std::chrono::steady_clock::now() - v.stream.cutAt > kResumeTime) {
    LoseStreamLocked(v);
    return false;
  }
  return true;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Constant-time comparison, so the token cannot be guessed byte by byte.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a "%" not followed by two hex digits stays as it is. In a query "+" is a
// space; in a path it is itself.
std::string UrlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 &&
        (lo = HexDigit(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded value of the first `name` in a query ("a=1&b=2"); nothing when it is absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (UrlDecode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string_view> CookieValue(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    size_t semi = cookies.find(';');
    std::string_view pair = Trim(cookies.substr(0, semi));
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = Trim(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

std::string_view Sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

}  // namespace

fs::path ResolvePageMediaFile(const fs::path& folder, std::string_view rest) {
  if (rest.empty() || rest.find('\0') != std::string_view::npos) return {};
  // Every separator, and the backslash a Windows path would use, divides a component.
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t next = rest.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = rest.size();
    std::string_view part = rest.substr(pos, next - pos);
    if (part == "..") return {};
    pos = next + 1;
  }
  std::wstring wide = Utf8BytesToWide(folder.string()) + L"/" + Utf8BytesToWide(rest);
  fs::path entry = RealPath(wide);  // case-blind match, refuses ".."
  // A link below the folder was made by the operator (packages plant none): it is followed
  // wherever it leads. One that leads nowhere is a missing file.
  std::error_code ec;
  if (entry.empty() || !fs::exists(entry, ec)) return {};
  return entry;
}


namespace {

std::string RandomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}



// The media types the page shows from its folders: pictures, audio, video and fonts. Anything
// else (a page, a script, an SVG) is not served from there.
const char* MediaType(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, const char*, std::less<>> types = {
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".webp", "image/webp"}, {".gif", "image/gif"},   {".bmp", "image/bmp"},
      {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},   {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},   {".flac", "audio/flac"}, {".wma", "audio/x-ms-wma"},
      {".aac", "audio/aac"},   {".opus", "audio/ogg"},  {".mp4", "video/mp4"},
      {".webm", "video/webm"}, {".m4v", "video/mp4"},   {".mov", "video/quicktime"},
      {".ttf", "font/ttf"},    {".otf", "font/otf"},    {".ttc", "font/collection"},
      {".woff", "font/woff"},  {".woff2", "font/woff2"},
  };
  auto it = types.find(ext);
  return it == types.end() ? nullptr : it->second;
}

// What a Range header asks of a file of `size` bytes.
struct PageByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind;
  uint64_t offset;
  uint64_t length;
};

// One range of "bytes=" as HTTP defines it: "a-b", "a-" or "-n". A header that does not parse,
// another unit or several ranges get the whole file (a server may ignore Range); a range that
// starts past the end, ends before it starts or asks for the last 0 bytes cannot be served.
PageByteRange ParsePageByteRange(std::string_view header, uint64_t size) {
  PageByteRange whole{PageByteRange::kWhole, 0, size};
  std::string_view h = Trim(header);
  if (h.size() < 6 || !EqualsNoCaseAscii(h.substr(0, 6), "bytes=")) return whole;  // other units
  std::string_view rangeText = Trim(h.substr(6));
  // Several ranges would need a multipart answer; the whole file is a valid answer too.
  if (rangeText.find(',') != std::string_view::npos || size == 0) return whole;
  size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return whole;
  // Digits only; a number too big for 64 bits saturates (it lies past any file's end anyway).
  auto number = [](std::string_view digits, uint64_t& out) {
    if (digits.empty()) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      unsigned d = static_cast<unsigned>(c - '0');
      out = out > (UINT64_MAX - d) / 10 ? UINT64_MAX : out * 10 + d;
    }
    return true;
  };
  std::string_view firstText = Trim(rangeText.substr(0, dash));
  std::string_view lastText = Trim(rangeText.substr(dash + 1));
  uint64_t first = 0, last = 0;
  PageByteRange refused{PageByteRange::kUnsatisfiable, 0, 0};
  if (firstText.empty()) {  // "-n": the last n bytes
    if (!number(lastText, last)) return whole;
    if (last == 0) return refused;
    uint64_t n = std::min(last, size);
    return {PageByteRange::kPart, size - n, n};
  }
  if (!number(firstText, first)) return whole;
  if (lastText.empty()) {  // "a-": from a to the end
    if (first >= size) return refused;
    return {PageByteRange::kPart, first, size - first};
  }
  if (!number(lastText, last)) return whole;
  if (last < first || first >= size) return refused;
  last = std::min(last, size - 1);
  return {PageByteRange::kPart, first, last - first + 1};
}

// A file answer: `length` bytes from `offset`, read in pieces as the socket takes them.
struct FileRangeBody {
  struct value_type {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    value_type() = default;
    value_type(value_type&& o) noexcept
        : fd(std::exchange(o.fd, -1)), offset(o.offset), length(o.length) {}
    value_type& operator=(value_type&& o) noexcept {
      if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
        offset = o.offset;
        length = o.length;
      }
      return *this;
    }
    ~value_type() {
      if (fd >= 0) ::close(fd);
    }
  };
  static uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body)
        : body_(body), pos_(body.offset), left_(body.length) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (left_ == 0) return boost::none;
      size_t want = static_cast<size_t>(std::min<uint64_t>(left_, sizeof buf_));
      ssize_t n;
      do {
        n = ::pread(body_.fd, buf_, want, static_cast<off_t>(pos_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {  // the file shrank under us: the promised length cannot be kept
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      pos_ += static_cast<uint64_t>(n);
      left_ -= static_cast<uint64_t>(n);
      return {{net::const_buffer(buf_, static_cast<size_t>(n)), left_ > 0}};
    }

   private:
    const value_type& body_;
    uint64_t pos_;
    uint64_t left_;
    char buf_[64 * 1024];
  };
};

// A text shared by every answer that sends it (the page document), not copied per request.
struct SharedTextBody {
  using value_type = std::shared_ptr<const std::string>;
  static uint64_t size(const value_type& v) { return v ? v->size() : 0; }
  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (sent_ || !body_ || body_->empty()) return boost::none;
      sent_ = true;
      return {{net::const_buffer(body_->data(), body_->size()), false}};
    }

   private:
    const value_type& body_;
    bool sent_ = false;
  };
};

// Where a page's connection stands in its view's stream (see the wire protocol above).
struct StreamPlace {
  std::string loadId;     // the page's id of its load ("s")
  bool resume = false;    // the page had a connection before in this load
  uint64_t received = 0;  // of the server's numbered messages, the page has had this many ("r")
  uint64_t acked = 0;     // of its own, the server acknowledged this many ("a")
};

// Sends the frames that waited behind a whole list the page now has (defined below).
void SendHeldLocked(View& v);

// The page's end of the channel: a WebSocket connection to one view.
class ChannelSession : public std::enable_shared_from_this<ChannelSession> {
 public:
  ChannelSession(tcp::socket&& socket, int viewId, StreamPlace place)
      : ws_(std::move(socket)), viewId_(viewId), arrival_(NextArrival()), place_(std::move(place)),
        ackTimer_(ws_.get_executor()), summaryTimer_(ws_.get_executor()) {}

  template <class Request>
  void Start(const Request& request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kChannelHandshakeTime, kChannelIdleTime, true});
    // Sizes are checked here as the data comes, not by the library: after its refusal of a frame
    // the connection lingers in a close handshake for seconds, and the page is to reconnect at
    // once.
    ws_.read_message_max(0);
    ws_.auto_fragment(true);
    ws_.write_buffer_bytes(kWritePieceBytes);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      self->OnAccepted(ec);
    });
  }

  // From any thread: queues a frame for the page. Never waits for the page.
  void Send(OutFrame frame) {
    net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->Queue(std::move(frame));
    });
  }

  // From any thread: a newer page took over, or the server stops.
  void Close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_) return;
      if (self->writing_ || !self->accepted_) {
        self->Drop();  // a write may be stuck on a page that does not read: no handshake
        return;
      }
      self->closing_ = true;
      self->ws_.async_close(websocket::close_code::normal,
                            [self](beast::error_code) { self->Drop(); });
    });
  }

  // From any thread, once the view no longer holds this connection: ends it without a close
  // handshake, as a network fault would.
  void Cut() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->Drop(); });
  }

 private:
  static uint64_t NextArrival() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }

  // How a new connection joins its view.
  enum class Join { kNewLoad, kResume, kReload, kSuperseded, kEnd };

  void OnAccepted(beast::error_code ec) {
    if (ec) return;
    accepted_ = true;
    std::shared_ptr<ChannelSession> older;
    Join join = Join::kEnd;
    {
      std::lock_guard lock(g.mu);
      View* v = FindViewLocked(viewId_);
      // The page whose upgrade came last is the view's page, whichever handshake ends first.
      if (!v || g.stopping || (v->conn && v->conn->arrival_ > arrival_)) {
        join = Join::kEnd;
      } else if (!place_.resume) {
        join = Join::kNewLoad;
        notePrefix_ = v->handlers->throttledPrefix;
        older = std::move(v->conn);
        NewStreamLocked(*v, place_.loadId);
        v->conn = shared_from_this();
        nextIn_ = 1;
      } else if (place_.loadId.empty() || v->stream.load == 0 || v->stream.id != place_.loadId) {
        join = Join::kSuperseded;  // another load has the view now
      } else {
        PageStream& st = v->stream;
        const uint64_t firstUnacked = st.sent - st.unacked.size() + 1;
        if (!StreamLiveLocked(*v) || place_.received + 1 < firstUnacked || place_.received > st.sent ||
            place_.acked > st.received) {
          join = Join::kReload;
          LoseStreamLocked(*v);
          older = std::move(v->conn);
        } else {
          join = Join::kResume;
          notePrefix_ = v->handlers->throttledPrefix;
          older = std::move(v->conn);
          v->conn = shared_from_this();
          nextIn_ = place_.acked + 1;
          hadAtJoin_ = st.received;
          // What the page had is acknowledged by its coming back; the rest goes again, in order,
          // ahead of anything sent from now on (both under the lock).
          DropUnackedUpTo(st, place_.received);
          for (const OutFrame& frame : st.unacked) Send(frame);
          SendHeldLocked(*v);
        }
      }
    }
    if (older) older->Close();
    switch (join) {
      case Join::kEnd:
        ended_ = true;
        beast::get_lowest_layer(ws_).close();
        return;
      case Join::kSuperseded:
        Finish(std::string(1, kFrameSuperseded));
        return;
      case Join::kReload:
        Finish(std::string(1, kFrameReload));
        return;
      case Join::kNewLoad:
      case Join::kResume:
        Read();
        // The page learns at once what it need not send again.
        if (join == Join::kResume) ScheduleAck();
        return;
    }
  }

  // Sends one last frame, then closes the connection.
  void Finish(std::string frame) {
    finishing_ = true;
    out_.push_back(OutFrame{std::move(frame), nullptr});
    Write();
  }

  void Read() {
    ws_.async_read_some(in_, kReadPieceBytes, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->OnRead(ec, n);
    });
  }

  bool CurrentLocked(View*& v) {
    v = FindViewLocked(viewId_);
    return v && v->conn.get() == this;
  }

  bool Current() {
    std::lock_guard lock(g.mu);
    View* v;
    return CurrentLocked(v);
  }

  void OnRead(beast::error_code ec, size_t n) {
    if (ec) {
      Drop();
      return;
    }
    if (messageBytes_ == 0 && in_.size() > 0) firstByte_ = static_cast<const char*>(in_.data().data())[0];
    messageBytes_ += n;
    // Far too big to be anything of the page's: the connection is cut (the page reconnects).
    if (messageBytes_ > kMaxDiscardedPageMessageBytes) {
      Drop();
      return;
    }
    // Over the limit: the rest of the message is read and thrown away, the connection stays.
    if (messageBytes_ > kMaxPageMessageBytes) in_.consume(in_.size());
    // A note left out is counted here, before anything else is done with it.
    if (ws_.is_message_done() && messageBytes_ <= kMaxPageMessageBytes && LeaveNoteOut()) {
      in_.consume(in_.size());
      messageBytes_ = 0;
      Read();
      return;
    }
    if (!Current()) {  // gone, or replaced by a newer page
      Drop();
      return;
    }
    if (ws_.is_message_done()) {
      if (messageBytes_ > kMaxPageMessageBytes) {
        OnRefused(messageBytes_);
      } else if (ws_.got_text() && in_.size() > 0) {
        HandleFrame(beast::buffers_to_string(in_.data()));
      } else if (ws_.got_text()) {
        TakeNumbered();  // an empty message: nothing to do, but it has its place
      }
      in_.consume(in_.size());
      messageBytes_ = 0;
    }
    Read();
  }

  // Takes the next numbered message of the page; false when the page sent it again after a
  // reconnect and it was had already (or this connection no longer has the view).
  bool TakeNumberedLocked(View*& v) {
    const uint64_t number = nextIn_++;
    if (!CurrentLocked(v)) return false;
    TakeNotesLocked(*v);
    ScheduleAck();
    if (number <= v->stream.received) return false;
    v->stream.received = number;
    return true;
  }

  bool TakeNumbered() {
    std::lock_guard lock(g.mu);
    View* v;
    return TakeNumberedLocked(v);
  }

  void OnRefused(uint64_t bytes) {
    std::lock_guard lock(g.mu);
    View* v;
    // Acknowledgements are never that large: the message was a numbered one.
    if (!ws_.got_text() || firstByte_ == kFrameAck || !TakeNumberedLocked(v)) return;
    PostToView(viewId_, [bytes](PageViewHandlers& h) {
      if (h.refusedMessage) h.refusedMessage(bytes);
    });
  }

  // The page's notes (text messages that start with the view's throttled prefix) pass at a bounded
  // rate; past it a note is left out here, as it is read: counted, and taken in the stream without
  // the lock (its place is recorded with the page's next message or acknowledgement). A flood of
  // notes then costs the connection little, and what the page sends after it, its commands, comes
  // through at once. True when the message just read was such a note and was left out.
  bool LeaveNoteOut() {
    if (notePrefix_.empty() || !ws_.got_text()) return false;
    const auto data = in_.data();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (text.size() <= notePrefix_.size() || text[0] != kFrameTextMessage ||
        text.compare(1, notePrefix_.size(), notePrefix_) != 0)
      return false;
    const auto now = std::chrono::steady_clock::now();
    noteTokens_ = std::min(kThrottleBurst,
                           noteTokens_ + std::chrono::duration<double>(now - noteTokensFilled_).count() * kThrottlePerSecond);
    noteTokensFilled_ = now;
    if (noteTokens_ >= 1) {
      noteTokens_ -= 1;
      return false;  // it passes, in order with the rest
    }
    notesTakenUpTo_ = nextIn_++;
    if (notesTakenUpTo_ <= hadAtJoin_) return true;  // sent again after a reconnect: counted before
    lastNoteLeftOut_ = now;
    if (notesLeftOut_++ == 0) {
      firstNoteLeftOut_ = now;
      WaitForQuietNotes();
    }
    ScheduleAck();
    return true;
  }

  // Records the places of the notes taken without the lock.
  void TakeNotesLocked(View& v) {
    if (notesTakenUpTo_ > v.stream.received) v.stream.received = notesTakenUpTo_;
    notesTakenUpTo_ = 0;
  }

  // The count of the notes left out goes to the view's owner once they have stopped for a while,
  // or now and then while they go on.
  void WaitForQuietNotes() {
    summaryTimer_.expires_after(kThrottleQuietTime);
    summaryTimer_.async_wait([self = shared_from_this()](beast::error_code) {
      const auto now = std::chrono::steady_clock::now();
      if (now - self->lastNoteLeftOut_ < kThrottleQuietTime && now - self->firstNoteLeftOut_ < kThrottleSummaryEvery &&
          !self->ended_) {
        self->WaitForQuietNotes();
        return;
      }
      const uint64_t count = std::exchange(self->notesLeftOut_, 0);
      PostToView(self->viewId_, [count](PageViewHandlers& h) {
        if (h.throttled) h.throttled(count);
      });
    });
  }

  void HandleFrame(std::string&& msg) {
    const char kind = msg[0];
    if (kind == kFrameAck) {
      const uint64_t n = std::strtoull(msg.c_str() + 1, nullptr, 10);
      std::lock_guard lock(g.mu);
      View* v;
      if (!CurrentLocked(v)) return;
      DropUnackedUpTo(v->stream, n);
      SendHeldLocked(*v);
      return;
    }
    std::optional<std::string> watchText;
    {
      // Taken and handed on under the lock: a resumed connection of the same page cannot get a
      // later message to the window thread first.
      std::lock_guard lock(g.mu);
      View* v;
      if (!TakeNumberedLocked(v)) return;
      if (kind == kFrameTextMessage || kind == kFrameValueMessage) {
        msg.erase(0, 1);
        const bool isText = kind == kFrameTextMessage;
        if (isText) watchText = msg;
        PostToView(viewId_, [m = std::move(msg), isText](PageViewHandlers& h) mutable {
          if (h.message) h.message(std::move(m), isText);
        });
      } else if (kind == kFrameLoaded) {
        // The page's boot is large: one waits at most per load, and it is skipped when a newer
        // page load has taken the view by the time the window thread comes to it.
        const uint64_t load = v->stream.load;
        if (v->bootQueued == load) return;
        v->bootQueued = load;
        PostToView(viewId_, [viewId = viewId_, load](PageViewHandlers& h) {
          {
            std::lock_guard lock(g.mu);
            View* view = FindViewLocked(viewId);
            if (!view) return;
            if (view->bootQueued == load) view->bootQueued = 0;
            if (view->stream.load != load || view->stream.lost) return;
          }
          if (h.navigationCompleted) h.navigationCompleted();
        });
      } else if (kind == kFrameDone) {
        const uint64_t seq = std::strtoull(msg.c_str() + 1, nullptr, 10);
        auto it = v->waiting.find(seq);
        if (it == v->waiting.end()) return;
        PostDone(std::move(it->second), true);
        v->waiting.erase(it);
      }
    }
    if (watchText) WatchMessage(*watchText);
  }

  // The page is told which of its messages were taken shortly after the first one that was not
  // yet acknowledged.
  void ScheduleAck() {
    if (ackDue_) return;
    ackDue_ = true;
    ackTimer_.expires_after(kAckDelay);
    ackTimer_.async_wait([self = shared_from_this()](beast::error_code) {
      self->ackDue_ = false;
      uint64_t received;
      {
        std::lock_guard lock(g.mu);
        View* v;
        if (!self->CurrentLocked(v)) return;
        self->TakeNotesLocked(*v);
        received = v->stream.received;
      }
      self->Queue(OutFrame{kFrameAck + std::to_string(received), nullptr});
    });
  }

  void Queue(OutFrame&& frame) {
    if (ended_ || closing_ || finishing_) return;
    out_.push_back(std::move(frame));
    if (!writing_) Write();
  }

  void Write() {
    writing_ = true;
    // One frame from two buffers; the queue keeps both alive until the write ends.
    const OutFrame& frame = out_.front();
    const std::array<net::const_buffer, 2> buffers{
        net::buffer(frame.head), frame.body ? net::buffer(*frame.body) : net::const_buffer()};
    ws_.binary(frame.binary);
    ws_.async_write(buffers,
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->OnWritten(ec);
                    });
  }

  void OnWritten(beast::error_code ec) {
    writing_ = false;
    if (!out_.empty()) out_.pop_front();
    if (ec || ended_) {
      Drop();
      return;
    }
    if (!out_.empty() && !ended_) {
      Write();
    } else if (finishing_ && !ended_ && !closing_) {
      closing_ = true;
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) { self->Drop(); });
    }
  }

  // Ends the connection at once. The page's stream stays for it to resume, unless the page
  // cannot resume (it gave no load id).
  void Drop() {
    if (!ended_) {
      ended_ = true;
      std::lock_guard lock(g.mu);
      View* v;
      if (CurrentLocked(v)) {
        TakeNotesLocked(*v);
        DetachConnectionLocked(*v);
      }
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    // A write under way still refers to its frame: it goes when the write has ended.
    if (!writing_) out_.clear();
  }

  websocket::stream<beast::tcp_stream> ws_;
  const int viewId_;
  const uint64_t arrival_;  // order in which the upgrade requests came
  const StreamPlace place_;
  beast::flat_buffer in_;
  // The rest only on this connection's strand.
  net::steady_timer ackTimer_;
  net::steady_timer summaryTimer_;
  uint64_t nextIn_ = 1;       // the number of the page's next numbered message on this connection
  // The page's notes (see LeaveNoteOut): what the view's owner calls them, the tokens of their
  // rate and when those were last filled, the number of the last one left out whose place is not
  // yet recorded in the stream (0: none), and how many were left out since the last count was told,
  // the first and the last of them when.
  std::string notePrefix_;
  double noteTokens_ = kThrottleBurst;
  std::chrono::steady_clock::time_point noteTokensFilled_ = std::chrono::steady_clock::now();
  uint64_t notesTakenUpTo_ = 0;
  uint64_t hadAtJoin_ = 0;  // the page's messages the stream had taken when this connection joined
  uint64_t notesLeftOut_ = 0;
  std::chrono::steady_clock::time_point firstNoteLeftOut_, lastNoteLeftOut_;
  uint64_t messageBytes_ = 0;  // of the message being read
  char firstByte_ = 0;         // of the message being read
  std::deque<OutFrame> out_;
  bool ackDue_ = false;
  bool writing_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  bool finishing_ = false;
  bool ended_ = false;
};

// One HTTP connection: requests one after another until it closes or becomes a channel.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server& server) : stream_(std::move(socket)), srv_(server) {}

  void Start() { Read(); }
  bool trusted() const { return trusted_.load(); }
  // From any thread: too many connections wait for their requests; this one is the oldest.
  void Evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

 private:
  using Request = http::request<http::string_body>;

  void Read() {
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeadBytes);
    parser_->body_limit(kMaxRequestBodyBytes);
    // The whole request, head first, must come within the time; an idle keep-alive connection
    // is closed by the same timer.
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      Close();
      return;
    }
    Handle(parser_->release());
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  template <class Body>
  void Answer(http::response<Body>&& res, bool keepAlive) {
    res.keep_alive(keepAlive);
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    pending_ = sp;
    // A trusted page may read a long video slowly; a refusal is small and stays on the timer.
    if (trusted_) stream_.expires_never();
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                        self->pending_.reset();
                        if (ec || !keepAlive) {
                          self->Close();
                          return;
                        }
                        self->Read();
                      });
  }

  void Refuse(http::status status) {
    http::response<http::empty_body> res{status, 11};
    res.set(http::field::content_type, "text/plain");
    res.set(http::field::cache_control, "no-store");
    res.content_length(0);
    Answer(std::move(res), false);
  }

  bool HostAllowed(const Request& req, std::string* hostOut) {
    auto it = req.find(http::field::host);
    if (it == req.end()) return false;
    std::string_view h = Sv(it->value());
    std::string suffix = ":" + std::to_string(srv_.port);
    if (h.size() <= suffix.size() || h.substr(h.size() - suffix.size()) != suffix) return false;
    std::string_view name = h.substr(0, h.size() - suffix.size());
    if (name != "127.0.0.1" && !EqualsNoCaseAscii(name, "localhost")) return false;
    *hostOut = std::string(h);
    return true;
  }

  bool TokenOk(const Request& req, std::string_view query) {
    if (auto t = QueryValue(query, "t"); t && SameSecret(*t, srv_.token)) return true;
    auto it = req.find(http::field::cookie);
    if (it == req.end()) return false;
    auto c = CookieValue(Sv(it->value()), "tavelo_" + std::to_string(srv_.port));
    return c && SameSecret(*c, srv_.token);
  }

  // A one-time key opens the page once; it is used up by this request.
  static bool TakeOneTimeKey(std::string_view query) {
    auto key = QueryValue(query, "k");
    if (!key || key->empty()) return false;
    std::lock_guard lock(g.mu);
    for (auto it = g.oneTimeKeys.begin(); it != g.oneTimeKeys.end(); ++it) {
      if (SameSecret(*key, *it)) {
        g.oneTimeKeys.erase(it);
        return true;
      }
    }
    return false;
  }

  void Handle(Request&& req) {
    beast::error_code ec;
    auto remote = stream_.socket().remote_endpoint(ec);
    std::string host;
    if (ec || remote.address() != net::ip::make_address_v4("127.0.0.1") ||
        !HostAllowed(req, &host))
      return Refuse(http::status::forbidden);

    std::string_view target = Sv(req.target());
    size_t q = target.find('?');
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    // The decoded path as it came, dot segments untouched: an encoded ".." must be refused, not
    // silently resolved.
    std::string path = UrlDecode(target.substr(0, q), false);

    if (path == kSocketPath) return Upgrade(std::move(req), query, host);
    if (!TokenOk(req, query) && !TakeOneTimeKey(query)) return Refuse(http::status::forbidden);
    trusted_ = true;

    bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) return Refuse(http::status::method_not_allowed);
    bool keepAlive = req.keep_alive();

    std::shared_ptr<const std::string> doc;
    {
      std::lock_guard lock(g.mu);
      if (View* v = FindViewByPathLocked(path)) doc = v->document;
    }
    if (doc) return ServeDocument(std::move(doc), head, keepAlive);
    if (path == "/favicon.ico") {
      http::response<http::empty_body> res{http::status::no_content, 11};
      res.set(http::field::cache_control, "max-age=86400");
      return Answer(std::move(res), keepAlive);
    }
    // "/<prefix>/<file>" of a media folder.
    if (path.size() > 1 && path[0] == '/') {
      size_t slash = path.find('/', 1);
      if (slash != std::string::npos) {
        fs::path folder;
        {
          std::lock_guard lock(g.mu);
          if (auto it = g.media.find(path.substr(1, slash - 1)); it != g.media.end())
            folder = it->second;
        }
        if (!folder.empty())
          return ServeMedia(req, folder, std::string_view(path).substr(slash + 1), head, keepAlive);
      }
    }
    Refuse(http::status::not_found);
  }

  void ServeDocument(std::shared_ptr<const std::string> doc, bool head, bool keepAlive) {
    http::response<SharedTextBody> res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::set_cookie, "tavelo_" + std::to_string(srv_.port) + "=" + srv_.token +
                                         "; Path=/; HttpOnly; SameSite=Strict");
    res.content_length(doc->size());
    if (!head) res.body() = std::move(doc);
    Answer(std::move(res), keepAlive);
  }

  void ServeMedia(const Request& req, const fs::path& folder, std::string_view rest, bool head,
                  bool keepAlive) {
    fs::path file = ResolvePageMediaFile(folder, rest);
    // The type by the name asked for: a link is served as what its name says.
    const char* type = file.empty() ? nullptr : MediaType(file);
    std::error_code ec;
    if (!type || !fs::is_regular_file(file, ec)) return Refuse(http::status::forbidden);
    FileRangeBody::value_type body;
    // Opened without waiting and judged on the opened file: a FIFO or a device put in the file's
    // place after the check above must not hold this thread or stream without end.
    body.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (body.fd < 0 || ::fstat(body.fd, &st) != 0 || !S_ISREG(st.st_mode))
      return Refuse(http::status::forbidden);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    PageByteRange range{PageByteRange::kWhole, 0, size};
    if (auto it = req.find(http::field::range); it != req.end())
      range = ParsePageByteRange(Sv(it->value()), size);

    http::response<FileRangeBody> res{http::status::ok, 11};
    // A media file must never run as a page of our origin: no script, no type guessing.
    res.set("Content-Security-Policy", "sandbox");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-cache");
    res.set(http::field::accept_ranges, "bytes");
    if (range.kind == PageByteRange::kUnsatisfiable) {
      res.result(http::status::range_not_satisfiable);
      res.set(http::field::content_range, "bytes */" + std::to_string(size));
      res.content_length(0);
      return Answer(std::move(res), keepAlive);
    }
    res.set(http::field::content_type, type);
    if (range.kind == PageByteRange::kPart) {
      res.result(http::status::partial_content);
      res.set(http::field::content_range,
              "bytes " + std::to_string(range.offset) + "-" +
                  std::to_string(range.offset + range.length - 1) + "/" + std::to_string(size));
    }
    res.content_length(range.length);
    if (!head) {
      body.offset = range.offset;
      body.length = range.length;
      res.body() = std::move(body);
    }
    Answer(std::move(res), keepAlive);
  }

  // Where the page says it stands in its stream. A number that does not parse, or a load id
  // that is not a short word, leaves the page without a load id: it cannot resume.
  static StreamPlace PlaceOf(std::string_view query) {
    StreamPlace place;
    place.resume = QueryValue(query, "resume").value_or("") == "1";
    bool ok = true;
    auto number = [&](std::string_view name) -> uint64_t {
      const std::string text = QueryValue(query, name).value_or("0");
      if (text.empty() || text.size() > 15 ||
          !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ok = false;
        return 0;
      }
      return std::stoull(text);
    };
    place.received = number("r");
    place.acked = number("a");
    place.loadId = QueryValue(query, "s").value_or("");
    if (place.loadId.size() > 64 ||
        !std::all_of(place.loadId.begin(), place.loadId.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      ok = false;
    if (!ok) place.loadId.clear();  // cannot resume
    return place;
  }

  void Upgrade(Request&& req, std::string_view query, const std::string& host) {
    if (!TokenOk(req, query)) return Refuse(http::status::forbidden);
    // Only our own page may open the channel (no cross-site WebSocket).
    auto origin = req.find(http::field::origin);
    if (origin == req.end() || Sv(origin->value()) != "http://" + host)
      return Refuse(http::status::forbidden);
    if (!websocket::is_upgrade(req)) return Refuse(http::status::bad_request);
    int viewId = 0;
    {
      std::lock_guard lock(g.mu);
      if (View* v = FindViewByPathLocked(QueryValue(query, "v").value_or(""))) viewId = v->id;
    }
    if (!viewId) return Refuse(http::status::forbidden);
    trusted_ = true;
    std::make_shared<ChannelSession>(stream_.release_socket(), viewId, PlaceOf(query))->Start(req);
  }

  beast::tcp_stream stream_;
  Server& srv_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> pending_;  // the answer being written
  std::atomic<bool> trusted_{false};
};

// Too many connections that never showed the token: the oldest of them goes.
void Admit(Server& srv, const std::shared_ptr<HttpSession>& session) {
  std::vector<std::shared_ptr<HttpSession>> evict;
  {
    std::lock_guard lock(srv.untrustedMu);
    srv.untrusted.push_back(session);
    if (srv.untrusted.size() > kMaxUntrustedConnections) {
      srv.untrusted.remove_if([](const std::weak_ptr<HttpSession>& w) {
        auto s = w.lock();
        return !s || s->trusted();
      });
    }
    while (srv.untrusted.size() > kMaxUntrustedConnections) {
      if (auto s = srv.untrusted.front().lock()) evict.push_back(std::move(s));
      srv.untrusted.pop_front();
    }
  }
  for (auto& s : evict) s->Evict();
}

void Accept(Server& srv) {
  srv.acceptor.async_accept(net::make_strand(srv.ioc), [&srv](beast::error_code ec,
                                                              tcp::socket socket) {
    if (ec == net::error::operation_aborted || !srv.acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly instead of spinning.
      srv.acceptPause.expires_after(std::chrono::milliseconds(50));
      srv.acceptPause.async_wait([&srv](beast::error_code e) {
        if (!e) Accept(srv);
      });
      return;
    }
    // A program started later (a browser, a helper) must not hold the page's connection open.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto session = std::make_shared<HttpSession>(std::move(socket), srv);
    Admit(srv, session);
    session->Start();
    Accept(srv);
  });
}

}  // namespace

bool StartPageServer() {
  std::lock_guard lock(g.mu);
  if (g.server) return true;
  auto srv = std::make_unique<Server>();
  srv->token = RandomToken();
  if (srv->token.empty()) return false;
  beast::error_code ec;
  tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), 0);
  srv->acceptor.open(at.protocol(), ec);
  if (!ec) ::fcntl(srv->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) srv->acceptor.bind(at, ec);
  if (!ec) srv->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return false;
  srv->port = srv->acceptor.local_endpoint(ec).port();
  if (ec || srv->port == 0) return false;
  g.stopping = false;
  g.port = srv->port;
  g.token = srv->token;
  Accept(*srv);
  for (int i = 0; i < kServerThreads; ++i)
    srv->threads.emplace_back([ioc = &srv->ioc] { ioc->run(); });
  g.server = std::move(srv);
  return true;
}


uint16_t PageServerPort() {
  std::lock_guard lock(g.mu);
  return g.port;
}

std::string PageServerToken() {
  std::lock_guard lock(g.mu);
  return g.token;
}

void StopPageServer() {
  std::unique_ptr<Server> srv;
  {
    std::lock_guard lock(g.mu);
    srv = std::move(g.server);
    g.stopping = true;
  }
  if (srv) {
    srv->ioc.stop();
    for (auto& t : srv->threads) t.join();
  }
  std::vector<std::shared_ptr<ChannelSession>> channels;
  std::vector<std::unique_ptr<View>> views;
  {
    std::lock_guard lock(g.mu);
    for (auto& v : g.views) {
      if (v->conn) channels.push_back(std::move(v->conn));
      FailPendingLocked(*v);
    }
    views.swap(g.views);
    g.port = 0;
    g.token.clear();
    g.media.clear();
    g.oneTimeKeys.clear();
  }
  // Connections go before the I/O context they belong to; its own pending work goes with it.
  channels.clear();
  srv.reset();
  std::lock_guard lock(g.mu);
  g.stopping = false;
}

void MapPageMediaFolder(std::string_view prefix, const fs::path& folder) {
  std::lock_guard lock(g.mu);
  g.media[std::string(prefix)] = folder;
}

void SetPageMessageWatch(std::function<void(std::string_view message)> watch) {
  std::lock_guard lock(watchMutex);
  messageWatch = std::move(watch);
}

PageViewId CreatePageView(std::string_view path, PageViewHandlers handlers) {
  std::lock_guard lock(g.mu);
  View* v = FindViewByPathLocked(path);
  if (!v) {
    auto view = std::make_unique<View>();
    view->id = static_cast<int>(g.views.size()) + 1;
    view->path = std::string(path);
    v = view.get();
    g.views.push_back(std::move(view));
  }
  v->handlers = std::make_shared<PageViewHandlers>(std::move(handlers));
  return v->id;
}

void ReleasePageView(PageViewId view) {
  std::lock_guard lock(g.mu);
  View* v = FindViewLocked(view);
  if (!v) return;
  v->handlers = std::make_shared<PageViewHandlers>();
  // Its page is not wanted any more: what it was sent is let go, and if it comes back it is
  // told that another page has the view.
  FailPendingLocked(*v);
  v->stream = PageStream{};
}

namespace {

// Whether the page holds more than kMaxUnackedBytes besides the largest frame it was sent and a
// waiting whole list: it then loses its stream (everything it was still to run fails) and is cut
// off; it reloads when it comes back.
bool OverLimitLocked(View& v) {
  if (UnackedBeyondLargest(v.stream) + v.stream.heldBytes <= kMaxUnackedBytes) return false;
  LoseStreamLocked(v);
  if (v.conn) {
    std::shared_ptr<ChannelSession> conn = v.conn;
    DetachConnectionLocked(v);
    conn->Cut();
  }
  return true;
}

// Sends a numbered frame to the view's page now, or keeps it for the page's return while its
// connection is down. False when the page lost its stream over it.
bool SendNowLocked(View& v, OutFrame frame, ListRole role) {
  PageStream& st = v.stream;
  ++st.sent;
  if (role == ListRole::kWhole) st.wholeListAt = st.sent;
  KeepUnacked(st, frame);
  if (OverLimitLocked(v)) return false;
  if (v.conn) v.conn->Send(std::move(frame));
  return true;
}

// A newer whole list comes: the one that waits is dropped, with the changes held after it.
void DropWaitingWholeListLocked(View& v) {
  PageStream& st = v.stream;
  auto at = std::find_if(st.held.begin(), st.held.end(),
                         [](const HeldFrame& f) { return f.role == ListRole::kWhole; });
  for (bool whole = true; at != st.held.end(); whole = false) {
    if (!whole && at->role != ListRole::kChange) {
      ++at;
      continue;
    }
    if (!whole) st.heldBytes -= at->frame.size() + kFrameOverheadBytes;
    if (auto done = v.waiting.find(at->seq); at->seq != 0 && done != v.waiting.end()) {
      PostDone(std::move(done->second), false);
      v.waiting.erase(done);
    }
    at = st.held.erase(at);
  }
}

// Queues a numbered frame for the view's page (see ListRole for what waits and what is dropped).
// False when no page can get it.
bool PushFrameLocked(View& v, OutFrame frame, ListRole role = ListRole::kNone, uint64_t seq = 0) {
  if (!StreamLiveLocked(v)) return false;
  PageStream& st = v.stream;
  if (st.held.empty() && !(role == ListRole::kWhole && WholeListOnItsWay(st)))
    return SendNowLocked(v, std::move(frame), role);
  if (role == ListRole::kWhole) DropWaitingWholeListLocked(v);
  else st.heldBytes += frame.size() + kFrameOverheadBytes;
  st.held.push_back(HeldFrame{std::move(frame), role, seq});
  return !OverLimitLocked(v);
}

void SendHeldLocked(View& v) {
  PageStream& st = v.stream;
  while (!st.held.empty() && !st.lost) {
    if (st.held.front().role == ListRole::kWhole && WholeListOnItsWay(st)) return;
    HeldFrame next = std::move(st.held.front());
    st.held.pop_front();
    if (next.role != ListRole::kWhole) st.heldBytes -= next.frame.size() + kFrameOverheadBytes;
    if (!SendNowLocked(v, std::move(next.frame), next.role)) return;
  }
}

// Queues a frame that expects no answer for the view's page.
void SendToPage(int viewId, std::string frame) {
  std::lock_guard lock(g.mu);
  if (View* v = FindViewLocked(viewId)) PushFrameLocked(*v, OutFrame{std::move(frame), nullptr});
}

}  // namespace

void SetPageViewDocument(PageViewId view, std::string html) {
  {
    std::lock_guard lock(g.mu);
    View* v = FindViewLocked(view);
    if (!v) return;
    v->document = std::make_shared<const std::string>(std::move(html));
  }
  SendToPage(view, std::string(1, kFrameReload));
}

void NavigatePageView(PageViewId view, std::string_view address) {
  SendToPage(view, kFrameGoTo + std::string(address));
}

namespace {

// Queues a frame that the page answers with kFrameDone once it has run it. Sent under the lock,
// so frames reach the connection in call order.
void SendCountedFrame(PageViewId view, char kind, std::string_view head,
                      std::shared_ptr<const std::string> body, std::function<void(bool)> done, ListRole role) {
  std::lock_guard lock(g.mu);
  View* v = FindViewLocked(view);
  if (!v || !StreamLiveLocked(*v)) {
    PostDone(std::move(done), false);
    return;
  }
  const uint64_t seq = v->nextSeq++;
  OutFrame frame;
  frame.head += kind;
  frame.head += std::to_string(seq);
  frame.head += ' ';
  frame.head += head;
  frame.body = std::move(body);
  frame.binary = kind == kFrameTableCall;
  v->waiting[seq] = std::move(done);
  PushFrameLocked(*v, std::move(frame), role, seq);  // a refusal fails the script with the rest
}

}  // namespace

void RunPageViewScript(PageViewId view, std::string script, std::function<void(bool)> done) {
  RunPageViewSharedScript(view, std::make_shared<const std::string>(std::move(script)), std::move(done));
}

void RunPageViewSharedScript(PageViewId view, std::shared_ptr<const std::string> script,
                             std::function<void(bool)> done, ListRole role) {
  SendCountedFrame(view, kFrameScript, {}, std::move(script), std::move(done), role);
}

void RunPageViewTableCall(PageViewId view, std::string_view function, std::string jsonTable,
                          std::function<void(bool)> done) {
  RunPageViewSharedTableCall(view, function, std::make_shared<const std::string>(std::move(jsonTable)),
                             std::move(done));
}

void RunPageViewSharedTableCall(PageViewId view, std::string_view function,
                                std::shared_ptr<const std::string> jsonTable, std::function<void(bool)> done,
                                ListRole role) {
  SendCountedFrame(view, kFrameTableCall, std::string(function) + " ", std::move(jsonTable), std::move(done), role);
}

bool PageViewConnected(PageViewId view) {
  std::lock_guard lock(g.mu);
  View* v = FindViewLocked(view);
  return v && v->conn;
}

void CutPageViewConnection(PageViewId view) {
  std::shared_ptr<ChannelSession> conn;
  {
    std::lock_guard lock(g.mu);
    View* v = FindViewLocked(view);
    if (!v || !v->conn) return;
    conn = v->conn;
    DetachConnectionLocked(*v);
  }
  conn->Cut();
}

std::string PageViewAddress(PageViewId view) {
  std::lock_guard lock(g.mu);
  View* v = FindViewLocked(view);
  if (!v || !g.server) return {};
  return "http://127.0.0.1:" + std::to_string(g.port) + v->path + "?t=" + g.token;
}

std::string PageViewOneTimeAddress(PageViewId view) {
  std::string key = RandomToken();
  std::lock_guard lock(g.mu);
  View* v = FindViewLocked(view);
  if (!v || !g.server || key.empty()) return {};
  g.oneTimeKeys.push_back(key);
  return "http://127.0.0.1:" + std::to_string(g.port) + v->path + "?k=" + key;
}

}  // namespace plat
