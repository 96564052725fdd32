/*
 * Keeps the member id and password in memory under one lock and uses them to log in to the web
 * board through a hidden browser. The values come from a small key=value file, with an older
 * location as fallback, and have to be loaded before a login, which takes its own copy of them.
 * The login runs on a detached thread that opens the login page, submits the form by script and
 * gathers the cookies. Caller and thread share one result object, whose done flag is raised after
 * its texts are stored.
 */
#include "online/account.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/debug_log.h"
#include "base/test_switches.h"
#include "base/text.h"
#include "online/https.h"
#include "platform/files.h"
#include "platform/https_client.h"
#include "platform/login_browser.h"
#include "platform/paths.h"

namespace {

// Held just long enough to copy the account in or out, not while the file is read or a login runs.
std::mutex accountLock;
MemberAccountValues account;

// The login's own limit, and the caller's wait which outlasts it by five seconds.
// TAVELO_LOGIN_TIMEOUT_S (seconds, 1 to 600) replaces the 20 s: tests on a loaded machine raise it.
std::chrono::seconds LoginLimit() {
  const std::string text = LoginTimeoutSwitch();
  if (!text.empty()) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number in range: "30" gives 30 s, while "30s", "0" and "601" fall
    // back to 20 s.
    if (end && *end == '\0' && v >= 1 && v <= 600) return std::chrono::seconds(v);
  }
  return std::chrono::seconds(20);
}
constexpr auto kCallerMargin = std::chrono::seconds(5);

std::wstring Hex(int code) {
  std::wstringstream s;
  // The cast makes a negative code print as its 32-bit pattern: -1 becomes ffffffff.
  s << std::hex << static_cast<unsigned>(code);
  return s.str();
}

}  // namespace

// Returns a copy, so the id and password a caller gets belong to the same load.
MemberAccountValues MemberAccount() {
  std::lock_guard<std::mutex> g(accountLock);
  return account;
}

bool HasMemberAccount() {
  auto a = MemberAccount();
  return !a.id.empty() && !a.password.empty();
}

// True when either key was present, even with an empty value, so LoadAccount also tests the id. A
// key that is missing leaves its output as it was, and a repeated key takes the last value.
bool ReadAccountFile(const std::wstring& path, std::wstring& id, std::wstring& password) {
  auto bytes = plat::ReadFileBytes(plat::RealPath(path));
  if (!bytes) return false;
  bool found = false;
  ForEachTextLine(*bytes, [&](std::string_view line) {
    // Splits at the first '=' only, so "mb_pw=a=b" gives the password "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    if (key == "mb_id") {
      id = Utf8ToWide(line.substr(eq + 1));
      found = true;
    } else if (key == "mb_pw") {
      password = Utf8ToWide(line.substr(eq + 1));
      found = true;
    }
  });
  return found;
}

bool WriteAccountFile(const std::wstring& id, const std::wstring& password) {
  std::string text = "mb_id=" + WideToUtf8(id) + "\r\nmb_pw=" + WideToUtf8(password) + "\r\n";
  auto path = plat::RealPath(kAccountFile);
  return !path.empty() && plat::WriteFileAtomic(path, text);
}

void LoadAccount(std::wstring& id, std::wstring& password) {
  id.clear();
  password.clear();
  if (ReadAccountFile(std::wstring(kAccountFile), id, password) && !id.empty()) return;
  std::wstring oldId, oldPassword;
  if (ReadAccountFile(std::wstring(kOldAccountFile), oldId, oldPassword) && !oldId.empty()) {
    id = oldId;
    password = oldPassword;
    // Copies the old account to the current place, so the next load finds it there. The result is
    // ignored: if the write fails, the values are still returned and the copy is tried again next
    // time.
    WriteAccountFile(id, password);
  }
}

// Goes through LoadAccount, so asking for the id alone may also write the account file.
std::wstring LoadAccountId() {
  std::wstring id, password;
  LoadAccount(id, password);
  return id;
}

void LoadMemberAccount() {
  std::wstring id, password;
  LoadAccount(id, password);
  // Without an id in either file, the account already in memory stays.
  if (id.empty()) return;
  std::lock_guard<std::mutex> g(accountLock);
  account = {id, password};
}

// Both values land inside single-quoted script strings, so they must pass through EscapeForScript.
// The returned word ends up in the login's diagnostics.
std::wstring BuildLoginFormScript(std::wstring_view id, std::wstring_view password) {
  return L"(function(){try{var f=document.querySelector('form[name=\"flogin\"]');if(!f) return 'NO_FORM';"
         L"var idEl=document.getElementById('login_id');var pwEl=document.getElementById('login_pw');"
         L"if(!idEl||!pwEl) return 'NO_FIELDS';idEl.value='" +
         EscapeForScript(id) + L"';pwEl.value='" + EscapeForScript(password) +
         L"';var btn=f.querySelector('button[type=\"submit\"], input[type=\"submit\"]');if(btn){btn.click();} "
         L"else {f.submit();}return 'SUBMITTED';}catch(e){return 'JS_ERR:'+e.message;}})();";
}

// Takes its arguments by value because it runs detached: the shared pointer keeps the result alive
// even after the caller has given up.
void RunWebView2LoginThread(std::wstring id, std::wstring password, std::shared_ptr<WebView2LoginResult> result) {
  DebugLog(L"RunWebView2LoginThread 진입");
  std::wstringstream diag;
  std::wstring cookies;
  // One login browser at a time: they share one profile, which a browser still closing holds (its
  // caller may have stopped waiting for it).
  static std::mutex browserTurn;
  std::unique_lock turn(browserTurn);
  // Counted from when the turn is won, so a login that queued 10 s behind another still has its
  // full limit, though its caller's wait has been running meanwhile.
  auto deadline = std::chrono::steady_clock::now() + LoginLimit();
  bool timedOut = false;
  try {
    plat::LoginBrowser browser;
    std::string error;
    std::string profile = plat::RealPath(kLoginProfileDir).string();
    std::string host = WideToUtf8(WebHost());
    if (!browser.Start(profile, WebCaSwitch(), deadline, error)) {
      if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
      else if (!plat::LoginBrowsersEnded()) diag << L"WebView2 환경 생성 실패(hr=0x" << Hex(-1) << L")\n";
      DebugLog(L"로그인 브라우저 시작 실패: " + Utf8ToWide(error));
    } else {
      auto first = browser.Navigate("https://" + host + "/bbs/login.php", deadline);
      // No value means the navigation did not finish and counts as a timeout; a value of false
      // means it finished but the page failed to load.
      if (!first) {
        timedOut = true;
      } else {
        DebugLog(L"NavigationCompleted #1, success=" + std::wstring(*first ? L"1" : L"0"));
        if (!*first) {
          diag << L"로그인 페이지 로딩 실패\n";
        } else {
          auto answer = browser.Evaluate(WideToUtf8(BuildLoginFormScript(id, password)), deadline);
          diag << L"폼 제출 스크립트 결과=" << (answer ? Utf8ToWide(*answer) : std::wstring(L"(없음)")) << L"\n";
          // Waits for the next page whatever the script answered; a missing answer is only noted
          // in the report.
          auto second = browser.WaitForLoad(deadline);
          if (!second) {
            timedOut = true;
          } else {
            DebugLog(L"NavigationCompleted #2, success=" + std::wstring(*second ? L"1" : L"0"));
            diag << L"로그인 제출 후 이동한 페이지 성공=" << (*second ? L"Y" : L"N") << L"\n";
            auto list = browser.Cookies("https://" + host + "/", deadline);
            if (!list) {
              if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
              else if (!plat::LoginBrowsersEnded()) diag << L"CookieManager 획득 실패\n";
            } else {
              for (const auto& [name, value] : *list) {
                if (name.empty()) continue;
                if (!cookies.empty()) cookies += L"; ";
                cookies += Utf8ToWide(name) + L"=" + Utf8ToWide(value);
              }
              diag << L"수집된 쿠키 개수=" << list->size() << L"\n";
            }
          }
        }
      }
    }
    // Tested before the timeout, because steps cut off by the program's end may also have set
    // timedOut.
    if (plat::LoginBrowsersEnded()) {
      // The program ends: its browser is ended as it leaves this block, before the program does.
      diag << L"프로그램 종료 - 로그인 절차를 멈춤\n";
      DebugLog(L"프로그램이 끝나 로그인을 멈춤");
    } else if (timedOut) {
      diag << L"타임아웃(20초) - 로그인 절차가 끝나지 않아 강제 종료\n";
      DebugLog(L"20초 타임아웃 도달");
    }
    DebugLog(L"정리(cleanup) 시작");
  } catch (const std::exception& e) {
    diag << L"로그인 중 오류: " << Utf8ToWide(e.what()) << L"\n";
  }
  {
    std::lock_guard<std::mutex> g(result->lock);
    result->cookies = cookies;
    result->diagnostics = diag.str();
  }
  // Must come last: the caller reads the texts as soon as it sees this flag.
  result->done.store(true);
  DebugLog(L"RunWebView2LoginThread 완전히 끝남(done=true 세팅함)");
}

std::wstring GnuboardLoginViaWebView2(std::wstring& diagnostics) {
  DebugLog(L"GnuboardLoginViaWebView2 진입 - 로그인 스레드 생성 직전");
  auto result = std::make_shared<WebView2LoginResult>();
  auto a = MemberAccount();
  // Detached, so a browser that hangs cannot hold the caller beyond its own wait.
  std::thread(RunWebView2LoginThread, a.id, a.password, result).detach();
  DebugLog(L"로그인 스레드 생성 완료, detach 완료, 25초 폴링 시작");
  const auto giveUp = std::chrono::steady_clock::now() + LoginLimit() + kCallerMargin;
  while (!result->done.load() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool done = result->done.load();
  DebugLog(L"25초 폴링 종료, done=" + std::wstring(done ? L"1" : L"0"));
  // The thread may still be running here; whatever it stores later is dropped with the last
  // reference to the result.
  if (!done) {
    diagnostics = L"WebView2 로그인 절차가 25초 안에 끝나지 않았습니다(브라우저 프로필 잠금 경합 등으로 응답이 없었을 수 "
                  L"있음). 잠시 후 다시 시도해주세요.";
    return {};
  }
  std::lock_guard<std::mutex> g(result->lock);
  diagnostics = result->diagnostics;
  return result->cookies;
}
