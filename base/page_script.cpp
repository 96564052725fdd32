/*
 * Builds JavaScript for the pages out of texts and numbers and hands it to PostFromAnyThread as
 * window messages. Texts are escaped into quoted literals, and GuardedScript wraps the code so
 * that an exception ends in the page's console. Badges, notices and toasts are built from these
 * pieces. Notices and open alerts are also kept in bounded lists, each under its own mutex, from
 * which StandingNoticesScript and OpenAlertsScript can rebuild what was said.
 */
#include "base/page_script.h"

#include <atomic>
#include <cwchar>
#include <map>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/debug_log.h"
#include "base/program_messages.h"
#include "base/realtime_thread.h"
#include "base/settings/app_settings.h"
#include "platform/clock.h"
#include "platform/message_loop.h"

namespace page_script_detail {

void AppendNumber(std::wstring& out, double value) {
  if (!std::isfinite(value)) {
    out += L'0';  // a script has no literal for NaN or infinity that every page function expects
    return;
  }
  wchar_t buf[40];
  // 17 significant digits bring a double back unchanged when it is read again; 0.1 is written as
  // 0.10000000000000001. The longest such text fits well within the 40 characters.
  std::swprintf(buf, 40, L"%.17g", value);
  out += buf;
}

// A raw line break would end a quoted literal with a syntax error, so each one is written as a
// backslash and an n. The text after the last break is appended behind the loop; an empty text
// gives two quotes.
void AppendArg(std::wstring& out, LinesText lines) {
  out += L'\'';
  std::wstring_view rest = lines.text;
  for (size_t br; (br = rest.find(L'\n')) != std::wstring_view::npos; rest.remove_prefix(br + 1)) {
    AppendEscapedForScript(out, rest.substr(0, br));  // a \r before the break is dropped here
    out += L"\\n";
  }
  AppendEscapedForScript(out, rest);
  out += L'\'';
}

}  // namespace page_script_detail

std::wstring ScriptString(std::wstring_view text) {
  std::wstring out;
  page_script_detail::AppendArg(out, text);
  return out;
}

// The code goes in unescaped and must be complete statements: a syntax error stops the whole
// script from parsing, and the catch does not see it. A trailing line comment would swallow the
// catch. The tag, when given, is printed before the exception.
std::wstring GuardedScript(std::wstring_view code, std::wstring_view tag) {
  std::wstring out = L"try{ ";
  out += code;
  out += L" }catch(e){console.error(";
  if (!tag.empty()) {
    page_script_detail::AppendArg(out, tag);
    out += L',';
  }
  out += L"e)}";
  return out;
}

namespace {

void PostText(uint32_t id, std::wstring_view text) {
  // The message owns a copy, so the caller's view may end as soon as this returns.
  PostFromAnyThread(id, 0, 0, std::make_unique<std::wstring>(text));
}

}  // namespace

void PostScriptToPage(std::wstring_view script) { PostText(WM_RUN_PAGE_SCRIPT, script); }

// Shares its message with PostSongListChangeToPages and differs by the null text; an empty script
// there still sends a string.
void PostSongListToPages() { PostFromAnyThread(WM_SEND_SONG_LIST, 0, 0, nullptr); }

void PostSongListChangeToPages(std::wstring_view script) { PostText(WM_SEND_SONG_LIST, script); }

void PostAlertToPage(std::wstring_view text) { PostText(WM_PAGE_ALERT, text); }

void PostPlayingState(bool playing) {
  const int flag = playing ? 1 : 0;
  PostScriptToPage(PageCall(L"setPlayingState", flag));
  if (Settings.customerVideo != 0) PostScriptToPage(PageCall(L"cwVideoPlayState", flag));
}

namespace {

// A badge replaces the one before it, whose hiding time no longer counts; 0 ms: shown until the
// next badge.
std::wstring BadgeScript(std::wstring_view text, int shownMs) {
  // The timer id is kept on the element as __hide, where the next badge finds it. Without
  // clearTimeout, a badge shown 3 s after a 4000 ms one would vanish after 1 s. A page without the
  // element does nothing.
  return GuardedScript(L"var b=document.getElementById('test-audio-badge'); if(b){ b.innerText=" + ScriptString(text) +
                       L"; b.style.display='block'; clearTimeout(b.__hide);" +
                       (shownMs > 0 ? L" b.__hide=setTimeout(function(){ b.style.display='none'; }, " +
                                          std::to_wstring(shownMs) + L");"
                                    : std::wstring()) +
                       L" }");
}

constexpr int kNoticeShownMs = 10000;
constexpr size_t kNoticesKept = 20;
std::mutex& noticeMutex = *new std::mutex;  // never destroyed: workers may report while the process ends
std::deque<std::wstring>& standingNotices = *new std::deque<std::wstring>;

}  // namespace

void ShowPageBadge(std::wstring_view text) { PostScriptToPage(BadgeScript(text, 4000)); }
void ShowLastingPageBadge(std::wstring_view text) { PostScriptToPage(BadgeScript(text, 0)); }

void ShowPageNotice(std::wstring_view text) {
  DebugLog(std::wstring(text));
  {
    std::lock_guard lock(noticeMutex);
    standingNotices.emplace_back(text);
    // The 21st notice pushes out the oldest. Being shown or hidden on the page does not take a
    // notice off the list.
    if (standingNotices.size() > kNoticesKept) standingNotices.pop_front();
  }
  PostScriptToPage(BadgeScript(text, kNoticeShownMs));
}

namespace {

constexpr double kSaveNoticeEveryMs = 60000;
std::mutex& saveNoticeMutex = *new std::mutex;
auto& lastSaveNotice = *new std::map<std::string, double>;  // file -> when it was last said (ms)
std::atomic<bool> rootReadOnlySaid{false};

}  // namespace

void ReportFailedSave(const std::filesystem::path& file, int error) {
  const std::wstring text = L"저장하지 못했습니다: " + Utf8ToWide(file.filename().string()) + L" (" + SystemErrorText(error) + L")";
  // Once the read-only root has been announced, each further save fails for that same reason, so
  // it goes to the log alone. Other errors still reach the page.
  if (rootReadOnlySaid.load() && std::errc(error) == std::errc::read_only_file_system) {
    DebugLog(text);
    return;
  }
  {
    std::lock_guard lock(saveNoticeMutex);
    const double now = plat::NowMs();
    // A file seen for the first time is stored with the current time and reported at once; the
    // full path is the key, so equal names in different folders are timed apart.
    auto [it, first] = lastSaveNotice.try_emplace(file.string(), now);
    if (!first) {
      // After a notice at 0 s, failures at 20 s and 59 s are just logged and one at 60 s is shown.
      // The logged ones leave the stored time alone; otherwise a file failing every second would
      // not be shown again.
      if (now - it->second < kSaveNoticeEveryMs) {
        DebugLog(text);
        return;
      }
      it->second = now;
    }
  }
  // Called after the lock's scope has closed, so saveNoticeMutex is not held while ShowPageNotice
  // logs and takes noticeMutex.
  ShowPageNotice(text);
}

void SayInstallRootReadOnly(const std::filesystem::path& root, int error) {
  // The exchange lets one caller through even when several threads find the root read-only
  // together.
  if (rootReadOnlySaid.exchange(true)) return;
  ShowPageNotice(L"설치 폴더에 쓸 수 없어 설정과 기록이 저장되지 않습니다: " + Utf8ToWide(root.string()) + L" (" +
                 SystemErrorText(error) + L")");
}

// The notices go into a single badge, since badges sent one by one would replace each other and
// leave the last. Nothing is posted here; with no notices the script is empty.
std::wstring StandingNoticesScript() {
  std::wstring all;
  {
    std::lock_guard lock(noticeMutex);
    for (const std::wstring& notice : standingNotices) {
      if (!all.empty()) all += L'\n';
      all += notice;
    }
  }
  return all.empty() ? std::wstring() : BadgeScript(all, kNoticeShownMs);
}

namespace {

// The program's alerts sent to the main page and not yet closed there, oldest first, each with
// its number. Bounded: a page that never answers cannot make the list grow.
struct OpenAlert {
  int number;
  std::wstring text;
};
constexpr size_t kOpenAlertsKept = 20;
std::mutex& openAlertMutex = *new std::mutex;
std::deque<OpenAlert>& openAlerts = *new std::deque<OpenAlert>;
// Guarded by openAlertMutex like the list; the first alert gets number 1.
int lastAlertNumber = 0;

}  // namespace

int RememberOpenAlert(std::wstring_view text) {
  std::lock_guard lock(openAlertMutex);
  openAlerts.push_back({++lastAlertNumber, std::wstring(text)});
  // An alert dropped here may still be open on the page; closing it later finds no entry, which
  // ForgetOpenAlert takes without effect.
  if (openAlerts.size() > kOpenAlertsKept) openAlerts.pop_front();
  return lastAlertNumber;
}

void ForgetOpenAlert(int number) {
  std::lock_guard lock(openAlertMutex);
  std::erase_if(openAlerts, [number](const OpenAlert& alert) { return alert.number == number; });
}

std::wstring AlertScript(std::wstring_view text, int number) {
  // The texts are written with line breaks; the plain escape would run the lines together.
  return PageCall(L"alert", LinesText{text}, number);
}

std::wstring OpenAlertsScript() {
  std::lock_guard lock(openAlertMutex);
  std::wstring all;
  // The alerts keep their first numbers, so closing a repeated one still matches its entry. They
  // stay in the list until ForgetOpenAlert or the limit removes them.
  for (const OpenAlert& alert : openAlerts) all += AlertScript(alert.text, alert.number);
  return all;
}

// Unlike the badge, the toast creates its element when the page has none and uses it again
// afterwards. The timer is kept on window, so a new toast restarts the 1.8 s instead of being
// hidden by the previous one's timer.
void ShowPageToast(std::wstring_view text) {
  PostScriptToPage(GuardedScript(
      L"var d=document.getElementById('app-toast');if(!d){d=document.createElement('div');"
      L"d.id='app-toast';d.style.cssText='position:fixed;left:50%;top:12%;transform:translateX("
      L"-50%);background:rgba(0,0,0,.82);color:#fff;font-size:28px;padding:14px 28px;"
      L"border-radius:12px;z-index:99999;pointer-events:none';document.body.appendChild(d);}"
      L"d.textContent=" +
      ScriptString(text) +
      L";d.style.display='block';clearTimeout(window.__toastT);window.__toastT=setTimeout("
      L"function(){d.style.display='none';},1800);"));
}
