// The page view over the local page server: one view per window, the page's end of the channel
// put into every document, and the browser window started on the first document.
#include "ui/page_view.h"

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>
#include <string_view>

#include "base/debug_log.h"
#include "base/text.h"
#include "platform/message_loop.h"
#include "platform/monitors.h"
#include "platform/browser_window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/login_browser.h"
#include "platform/page_server.h"
#include "platform/paths.h"

const std::map<std::string, std::string_view>& EmbeddedPageFiles();

namespace {

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Set once the main page has loaded and connected (window thread).
bool mainPageEverLoaded = false;

// A browser that ends this soon after its start failed to start.
constexpr double kEarlyExitSeconds = 10;

// The main browser ended by itself (killed, crashed) is started again after a pause. Window thread.
plat::BrowserRestarts restarts;
// How long a restart waits for what is left of the ended browser to go (its profile is in use).
constexpr int kOldBrowserGoneWaitMs = 15000;

std::string ViewPath(const std::string& windowName) {
  return windowName == "main" ? "/" : "/" + windowName;
}

// The page's end of the channel with this view's settings, put at the start of the head so
// that window.chrome.webview exists before the page's own script runs.
std::string ChannelPrelude(const PageViewOptions& o) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string prelude = "<script>window.__tvSettings={zoom:";
  prelude += flag(o.zoom);
  prelude += ",contextMenus:";
  prelude += flag(o.contextMenus);
  prelude += ",acceleratorKeys:";
  prelude += flag(o.acceleratorKeys);
  prelude += ",maxMessageBytes:" + std::to_string(plat::kMaxPageMessageBytes);
  // The install root as this machine names it, for the page's texts (a JS string that cannot end
  // the script element).
  prelude += ",root:\"";
  for (unsigned char c : plat::RootDir().string()) {
    if (c == '"' || c == '\\') prelude += '\\';
    if (c < 0x20 || c == '<') {
      static const char* hex = "0123456789abcdef";
      prelude += "\\u00";
      prelude += hex[c >> 4];
      prelude += hex[c & 15];
    } else {
      prelude += static_cast<char>(c);
    }
  }
  prelude += "\"};\n";
  const auto& files = EmbeddedPageFiles();
  if (auto it = files.find("webview-shim.js"); it != files.end()) prelude += it->second;
  prelude += "</script>";
  return prelude;
}

// Puts the prelude right after the opening head tag, else after the opening html tag, else in
// front of the document.
std::string WithPrelude(std::string html, const std::string& prelude) {
  auto findTag = [&](std::string_view tag) -> size_t {
    for (size_t i = 0; i + tag.size() <= html.size(); ++i) {
      if (html[i] != '<') continue;
      bool same = true;
      for (size_t k = 1; k < tag.size() && same; ++k) {
        char c = html[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == tag[k];
      }
      if (!same) continue;
      char after = i + tag.size() < html.size() ? html[i + tag.size()] : '>';
      if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
      size_t close = html.find('>', i);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
    return std::string::npos;
  };
  size_t at = findTag("<head");
  if (at == std::string::npos) at = findTag("<html");
  if (at == std::string::npos) at = 0;
  html.insert(at, prelude);
  return html;
}

// The address of the main page, for whoever opens it when no browser is started.
void PublishPageAddress(const std::string& address) {
  std::filesystem::path file = plat::RealPath(L"<root>/system/page_url.txt");
  if (file.empty() || !plat::WriteOwnerOnlyFile(file, address + "\n")) {
    DebugLog(L"[PAGE] 화면 주소 파일을 쓰지 못함");
  }
  std::cout << "page: " << address << std::endl;
}

// The log and standard error say why a browser failed; without the main page the program then
// ends with a non-zero code.
void ReportBrowserFailure(bool isMain, const std::wstring& reason) {
  DebugLog(L"[PAGE] " + reason);
  std::cerr << "tavelo: " << WideToUtf8(reason) << std::endl;
  if (isMain && !mainPageEverLoaded) {
    plat::SetProcessExitCode(1);
    plat::PostWindowMessage(plat::kWmClose);
  }
}

void OpenBrowserWindow(const std::string& windowName, int view);

// The main browser ended by itself, not by its window's close (killed, crashed, out of memory):
// the program goes on and starts it again after a pause, its page then loading with the run as after
// a reload. Browsers that end again before their page loads are started a few times only.
void RestartMainBrowser(const std::string& windowName, int view, const std::wstring& how) {
  const int pauseMs = restarts.EndedByItself();
  if (pauseMs < 0) {
    ReportBrowserFailure(true, L"브라우저를 " + std::to_wstring(plat::BrowserRestarts::kTries) +
                                   L"번 다시 띄웠지만 화면이 뜨기 전에 또 끝나 더 띄우지 않고 프로그램을 끝냄 - " + how);
    plat::SetProcessExitCode(1);
    plat::PostWindowMessage(plat::kWmClose);
    return;
  }
  const uint64_t start = restarts.LastStart();
  DebugLog(L"[PAGE] 화면 브라우저가 스스로 끝남 (" + how + L") - " + std::to_wstring(pauseMs) +
           L"ms 뒤 다시 띄움 (연달아 " + std::to_wstring(restarts.InARow()) + L"번째)");
  std::thread([=] {
    plat::SleepMs(static_cast<unsigned>(pauseMs));
    // The ended browser's profile is free once nothing of it runs.
    for (int waited = 0; plat::MainBrowserListed() && waited < kOldBrowserGoneWaitMs; waited += 100)
      plat::SleepMs(100);
    plat::PostWindowTask([=] {
      // Still wanted: the program is not ending, and no other start came meanwhile.
      if (!restarts.StillWanted(start) || plat::MainBrowserListed()) {
        DebugLog(L"[PAGE] 미뤄 둔 브라우저 다시 띄우기를 버림 - 그 사이 프로그램이 끝나거나 브라우저가 떴습니다");
        return;
      }
      OpenBrowserWindow(windowName, view);
    });
  }).detach();
}

void OpenBrowserWindow(const std::string& windowName, int view) {
  plat::BrowserChoice browser = plat::FindBrowser();
  if (browser.none) {
    if (windowName == "main") PublishPageAddress(plat::PageViewAddress(view));
    return;
  }
  bool isMain = windowName == "main";
  if (browser.program.empty()) {
    ReportBrowserFailure(isMain, L"브라우저를 찾지 못해 화면을 열 수 없음 (chromium 패키지 필요)");
    return;
  }
  if (plat::RunningAsRoot())
    DebugLog(L"[PAGE] root 로 실행 중 - 브라우저에 --no-sandbox 를 붙여 시작 (Chromium 은 root 에서 샌드박스로 뜨지 않음)");
  std::string args = EnvText("TAVELO_BROWSER_ARGS");
  std::filesystem::path profile =
      plat::RealPath(L"<root>/system/browser/" + Utf8ToWide(windowName));
  // Maximising is the window manager's job; without one (bare X server, kiosk) the main window is
  // placed over the primary monitor instead.
  if (const auto fill = isMain ? plat::MonitorToFillWithoutWindowManager() : std::nullopt) {
    args += " --window-position=" + std::to_string(fill->left) + "," + std::to_string(fill->top) +
            " --window-size=" + std::to_string(fill->right - fill->left) + "," + std::to_string(fill->bottom - fill->top);
    DebugLog(L"[PAGE] 창 관리자가 없어 브라우저 창을 모니터 크기로 맞춤");
  }
  // Other users can read a command line: the browser gets a key that opens the page once.
  std::string address = plat::PageViewOneTimeAddress(view);
  const std::wstring program = Utf8ToWide(browser.program.string());
  plat::PageWatch watch = WatchPage(L"[PAGE]", Utf8ToWide(windowName),
                                    isMain ? L"화면을 표시할 수 없습니다.\n화면을 그리는 브라우저 프로세스가 거듭 끝나 "
                                             L"잠시 쉬었다가 스스로 다시 불러옵니다.\n"
                                             L"프로그램을 끝내려면 ALT+X 를 누른 뒤 Y 를 누르세요."
                                           : L"",
                                    isMain);
  watch.bootTold = isMain;  // the main page's boot (its song list) counts as its load
  restarts.Started();
  bool started = plat::LaunchBrowser(browser.program, address, profile, args,
                                     [isMain, program, windowName, view](const plat::BrowserExit& e) {
    const std::wstring how = DescribeBrowserExit(program, e);
    if (isMain && !e.Closed() && mainPageEverLoaded && !restarts.IsEnding()) {
      RestartMainBrowser(windowName, view, how);
      return;
    }
    if (e.seconds < kEarlyExitSeconds || (isMain && !mainPageEverLoaded)) ReportBrowserFailure(isMain, how);
    // The main window's browser was closed: close the program as its window would.
    if (isMain) plat::PostWindowMessage(plat::kWmClose);
  }, std::move(watch));
  if (!started) ReportBrowserFailure(isMain, L"브라우저를 시작하지 못함 - " + program);
}

}  // namespace

std::wstring DescribeBrowserExit(const std::wstring& program, const plat::BrowserExit& e) {
  std::wstring text = L"브라우저가 " + std::to_wstring(static_cast<int>(e.seconds)) + L"초 만에 끝남 (" + program +
                      L", " + (e.signaled ? L"신호 " : L"종료 코드 ") + std::to_wstring(e.code) + L")";
  std::string tail = e.stderrTail;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  if (!tail.empty()) text += L" - 표준 오류 끝부분:\n" + Utf8ToWide(tail);
  return text;
}

namespace {

// The stand-in's answer to ALT+X: the program's quit question; Y sets the flag that the page's
// keeper reads over the DevTools pipe (the stand-in has no channel to the program), N, Enter or
// Esc puts it away.
std::wstring StandInQuitKeys() {
  return L"<div id=\"q\" style=\"display:none;margin-top:40px;padding:24px 36px;border:3px solid #e74c3c;"
         L"border-radius:14px;background:#1f2328;text-align:center\">"
         L"<div style=\"font-weight:bold;margin-bottom:16px\">프로그램을 종료할까요?</div>"
         L"<div>예 (Y) · 아니오 (N)</div></div><script>"
         L"addEventListener('keydown',function(e){var q=document.getElementById('q');"
         L"if(e.altKey&&(e.keyCode===88||e.code==='KeyX')){q.style.display='block';e.preventDefault();return;}"
         L"if(q.style.display==='none')return;e.preventDefault();"
         L"if(e.keyCode===89||e.code==='KeyY'){window." + Utf8ToWide(plat::PageKeeper::kQuitFlag) +
         L"=1;q.firstChild.textContent='프로그램을 끝냅니다';}"
         L"else if(e.keyCode===78||e.code==='KeyN'||e.key==='Escape'||e.key==='Enter'){q.style.display='none';}"
         L"},true);</script>";
}

// A data: address of a black page that shows `text` in white, a line for each "\n", under the
// main window's title (the window stays the program's); with `quitKeys`, ALT+X then Y there ends
// the program.
std::string StandInAddress(std::wstring_view text, bool quitKeys) {
  std::wstring html = L"<!doctype html><html><head><meta charset=\"utf-8\"><title>Karaoke Sheet Music System</title>"
                      L"</head><body style=\"margin:0;background:#000;color:#fff;font-family:'Malgun Gothic',sans-serif;"
                      L"font-size:28px;display:flex;flex-direction:column;align-items:center;justify-content:center;"
                      L"height:100vh\">";
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(L'\n', from);
    if (end == std::wstring_view::npos) end = text.size();
    html += L"<p>";
    for (wchar_t c : text.substr(from, end - from)) {
      if (c == L'<') html += L"&lt;";
      else if (c == L'&') html += L"&amp;";
      else html += c;
    }
    html += L"</p>";
    from = end + 1;
  }
  if (quitKeys) html += StandInQuitKeys();
  html += L"</body></html>";
  std::string address = "data:text/html;charset=utf-8,";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : WideToUtf8(html)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += hex[c >> 4];
      address += hex[c & 15];
    }
  }
  return address;
}

}  // namespace

plat::PageWatch WatchPage(std::wstring tag, std::wstring who, std::wstring_view standInText, bool quitKeys) {
  plat::PageWatch watch;
  watch.standIn = StandInAddress(standInText, quitKeys);
  watch.report = [tag = std::move(tag), who = std::move(who), quitKeys](const plat::BrowserPageReport& r) {
    using Kind = plat::BrowserPageReport::Kind;
    const std::wstring head = tag + L" " + who + L" ";
    switch (r.kind) {
      case Kind::kWindowClosed:
        DebugLog(head + L"브라우저가 스스로 연 창을 닫음 (" + Utf8ToWide(r.url) + L")");
        return;
      case Kind::kNotAnswering:
        DebugLog(head + L"화면이 " + std::to_wstring(r.silentMs / 1000) + L"초 동안 응답하지 않아 렌더러를 끝냄 (" +
                 (r.stopped ? L"렌더러가 멈춰 있음" : r.working ? L"렌더러가 쉬지 않고 일함 - 끝나지 않는 반복"
                                                               : L"렌더러가 일하지 않음") +
                 L") - 끝난 렌더러처럼 다시 불러옴");
        return;
      case Kind::kTryingAgain:
        DebugLog(head + L"화면을 쉬었다가 다시 불러옴");
        return;
      case Kind::kQuitAsked:
        if (!quitKeys) return;
        DebugLog(head + L"화면 없이 ALT+X, Y - 프로그램을 끝냄");
        plat::PostWindowMessage(plat::kWmClose);
        return;
      case Kind::kPageClosed:
        return;
      case Kind::kRendererGone:
        break;
    }
    std::wstring line = head + L"화면의 렌더러가 끝남 (" + Utf8ToWide(r.status) + L", 코드 " +
                        std::to_wstring(r.errorCode) +
                        (r.lateEnd ? L", 응답이 없어 끝낸 렌더러가 늦게 알려져 다시 세지 않음)"
                                   : L", 1분 안에 " + std::to_wstring(r.recentEnds) + L"번째)");
    line += r.reloading ? L" - 화면을 다시 불러옴"
                        : L" - 거듭 끝나 화면을 표시할 수 없다고 알리고 " + std::to_wstring((r.retryInMs + 999) / 1000) +
                              L"초 뒤 다시 불러옴";
    DebugLog(line);
  };
  return watch;
}

bool FindPageBrowser(std::wstring& version) {
  plat::BrowserChoice browser = plat::FindBrowser();
  if (browser.none) {
    version = L"none";
    return true;
  }
  if (browser.program.empty()) return false;
  version = Utf8ToWide(browser.version.empty() ? browser.program.string() : browser.version);
  return !version.empty();
}

bool StartPageHost() {
  bool ok = plat::StartPageServer();
  if (!ok) DebugLog(L"[PAGE] 화면 서버를 시작하지 못함");
  return ok;
}

void MapMediaFolder(std::wstring_view hostName, std::wstring_view folder) {
  std::filesystem::path real = plat::RealPath(folder);
  if (real.empty()) return;
  plat::MapPageMediaFolder(WideToUtf8(hostName), real);
}

PageView::PageView(std::string windowName, PageViewOptions options)
    : windowName_(std::move(windowName)), options_(options) {
  plat::PageViewHandlers handlers;
  handlers.message = [this](std::string&& message, bool isText) {
    if (!onMessage_) return;
    if (!isText) {
      onMessage_(nullptr);
      return;
    }
    const std::wstring text = Utf8ToWide(message);
    onMessage_(&text);
  };
  // The page's debug notes ("DBG:...", logged and nothing else) pass at a bounded rate: a page in
  // an error loop cannot hold the window thread back from the operator's keys.
  handlers.throttledPrefix = "DBG:";
  handlers.throttled = [name = windowName_](uint64_t count) {
    DebugLog(L"[PAGE] " + Utf8ToWide(name) + L" 화면의 DBG 메시지가 너무 잦아 " + std::to_wstring(count) +
             L"건을 기록하지 않음");
  };
  handlers.refusedMessage = [name = windowName_](uint64_t bytes) {
    DebugLog(L"[PAGE] " + Utf8ToWide(name) + L" 화면이 보낸 메시지가 너무 커서 버림 (" + std::to_wstring(bytes) +
             L"바이트, 한도 " + std::to_wstring(plat::kMaxPageMessageBytes) + L"바이트)");
  };
  handlers.navigationCompleted = [this] {
    if (windowName_ == "main") {
      mainPageEverLoaded = true;
      restarts.PageLoaded();
    }
    if (onLoaded_) onLoaded_();
  };
  view_ = plat::CreatePageView(ViewPath(windowName_), std::move(handlers));
}

PageView::~PageView() {
  // Messages of a page whose view is gone go nowhere.
  plat::ReleasePageView(view_);
}

void PageView::ShowDocument(std::wstring_view html) { ShowDocumentUtf8(WideToUtf8(html)); }

void PageView::ShowDocumentUtf8(std::string html) {
  plat::SetPageViewDocument(view_, WithPrelude(std::move(html), ChannelPrelude(options_)));
  if (!shown_) {
    shown_ = true;
    if (options_.openBrowser) OpenBrowserWindow(windowName_, view_);
  }
}

void PageView::Navigate(std::wstring_view address) { plat::NavigatePageView(view_, WideToUtf8(address)); }

void PageView::RunScript(std::wstring_view script, ScriptDoneHandler done, plat::ListRole role) {
  plat::RunPageViewSharedScript(view_, std::make_shared<const std::string>(WideToUtf8(script)), std::move(done), role);
}


void PageView::CallWithTable(std::string_view function, std::string jsonTable, ScriptDoneHandler done,
                             plat::ListRole role) {
  CallWithSharedTable(function, std::make_shared<const std::string>(std::move(jsonTable)), std::move(done), role);
}

void PageView::CallWithSharedTable(std::string_view function, std::shared_ptr<const std::string> jsonTable,
                                   ScriptDoneHandler done, plat::ListRole role) {
  plat::RunPageViewSharedTableCall(view_, function, std::move(jsonTable), std::move(done), role);
}


std::string PageView::Address() const { return shown_ ? plat::PageViewAddress(view_) : std::string(); }

std::string PageView::OneTimeAddress() const { return plat::PageViewOneTimeAddress(view_); }

bool PageView::Connected() const { return plat::PageViewConnected(view_); }

void PageView::CutConnection() { plat::CutPageViewConnection(view_); }

void EndBrowserProcesses() {
  // A web login under way (one runs at every start) has its browser ended beside the windows'
  // browsers, in the same time: nothing of it is left for the process's end to outrun.
  plat::EndLoginBrowsers();
  restarts.Ending();
  plat::EndBrowserProcesses();
  if (!plat::WaitForLoginBrowsers())
    DebugLog(L"[WM] 로그인 브라우저가 종료 시간 안에 끝나지 않음 - 남은 임시 폴더는 다음 시작이 지움");
}
