/*
 * Runs a remote-support connection on the side whose screen is shown: it tries the target's
 * addresses in turn, answers the peer's challenge, waits for acceptance, then sends the screen on
 * the calling thread while a receiver thread and a resume-file keeper run beside it.
 * RunSupportSession reports how that went, and ReconnectSupportSession calls it again after a
 * loss. The connection object lives on RunSupportSession's stack, so other threads may reach it
 * through RsClient only between PublishSocket and CloseSessionSocket. The resume file carries the
 * target across a restart of the program.
 */
#include "online/rs_session.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/page_script.h"
#include "base/text.h"
#include "online/rs_receive.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "songs/song_list.h"

namespace {

// Wall-clock time, because the stamp in the resume file must still be comparable after a restart.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sleeps up to ms in small steps, leaving early once `leave` says so; true when it left early.
template <typename Fn>
bool WaitUnless(int ms, int stepMs, Fn&& leave) {
  // With ms 250 and stepMs 100 the sleeps are 100, 100 and 50; with ms 0 nothing sleeps and the
  // check below decides.
  for (int waited = 0; waited < ms; waited += stepMs) {
    if (leave()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(stepMs, ms - waited)));
  }
  // Catches a change made during the last sleep.
  return leave();
}

// Rewrites the resume file once per keeper period so that its time stamp stays fresh while the
// session lives. The target is the thread's own copy, but `running` belongs to the caller, who
// must join this thread before it goes out of scope.
void ResumeKeeperThread(const std::atomic<bool>& running, SupportTarget target) {
  while (running.load()) {
    WaitUnless(RsClient.keeperPeriodMs.load(), 100, [&] { return !running.load(); });
    // The wait also ends because the session is over, and then the file must not be written again.
    if (running.load()) SaveRsResumeFile(target);
  }
}

std::wstring Endpoint(const ConnectCandidate& c) { return c.label + L" " + c.host + L":" + std::to_wstring(c.port); }

// The banner as the page was last told to show it (empty when removed), so that a page that loads
// while a session runs gets it again. The script is posted under the lock: what is kept is always
// the last banner script sent, whichever thread sent it.
struct StandingBanner {
  std::mutex mutex;
  std::wstring script;
};
StandingBanner Banner;

// Two scripts, because a removal keeps an empty string but still has to post the code that removes
// the element.
void SetBanner(std::wstring script, std::wstring_view posted) {
  std::lock_guard lock(Banner.mutex);
  Banner.script = std::move(script);
  PostScriptToPage(posted);
}

}  // namespace

void PublishSocket(RsConnection* connection) {
  std::lock_guard<std::mutex> lock(RsClient.socketMutex);
  RsClient.SupportSessionSocket = connection;
}

// Takes socketMutex before sendLock; code that needs both must keep this order, or two threads can
// deadlock. Holding sendLock waits out a send in progress, and the invalid number left behind
// makes later SendRsFrame calls return false instead of writing to a closed descriptor.
void CloseSessionSocket(RsConnection& connection) {
  std::lock_guard<std::mutex> lock(RsClient.socketMutex);
  {
    std::lock_guard<std::mutex> send(connection.sendLock);
    plat::CloseSocket(connection.socket);
    connection.socket = plat::kInvalidSocket;
  }
  RsClient.SupportSessionSocket = nullptr;
}

void ComputeSentSize(int monitorWidth, int monitorHeight, int scalePercent, int32_t* width, int32_t* height) {
  // Clearing the lowest bit rounds down to even: 1366 × 768 at 50 percent is 683 × 384 and becomes
  // 682 × 384. The product is 64-bit so that it cannot overflow.
  int w = static_cast<int>(static_cast<int64_t>(monitorWidth) * scalePercent / 100) & ~1;
  int h = static_cast<int>(static_cast<int64_t>(monitorHeight) * scalePercent / 100) & ~1;
  // Only the width decides: 640 × 480 at 40 percent would be 256 wide, so 640 × 480 is sent. The
  // monitor's size is taken as it is, without rounding to even.
  if (w < 320) {
    w = monitorWidth;
    h = monitorHeight;
  }
  *width = w;
  *height = h;
}

std::wstring EscapeSupportText(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') {
      out.push_back(L' ');
      continue;
    }
    if (c == L'\'' || c == L'\\') out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

// An existing rs-banner element is reused, so a new text replaces the old one. Setting textContent
// also drops the element's children, which is why the stop button is built and appended again
// after it. The button only posts REMOTE_SUPPORT_STOP to the program.
std::wstring SupportBannerScript(std::wstring_view text, bool active) {
  std::wstring shown;
  for (wchar_t c : text) shown.push_back(c == L'\r' || c == L'\n' ? L' ' : c);
  // The text goes in as a text node, so nothing from the network becomes markup.
  std::wstring code =
      L"var b=document.getElementById('rs-banner');"
      L"if(!b){b=document.createElement('div');b.id='rs-banner';document.body.appendChild(b);}"
      L"b.style.cssText='position:fixed;left:0;top:0;width:100%;z-index:2147483000;background:" +
      std::wstring(active ? L"rgba(200,25,25,0.93)" : L"rgba(200,130,20,0.93)") +
      L";color:#fff;font-family:\"Malgun Gothic\",sans-serif;font-size:17px;font-weight:800;padding:8px 12px;"
      L"text-align:center;box-shadow:0 2px 10px rgba(0,0,0,.5);box-sizing:border-box';"
      L"b.textContent=" + ScriptString(shown + L"\u00a0\u00a0") + L";"
      L"var s=document.createElement('button');s.textContent='지원 종료';"
      L"s.style.cssText='padding:4px 14px;font-size:15px;font-weight:800;color:#000;background:#fff;border:none;"
      L"border-radius:6px;cursor:pointer';"
      L"s.onclick=function(){window.chrome.webview.postMessage('REMOTE_SUPPORT_STOP');};b.appendChild(s);";
  return GuardedScript(code);
}

void ShowSupportBanner(std::wstring_view text, bool active) {
  std::wstring script = SupportBannerScript(text, active);
  SetBanner(script, script);
}

void HideSupportBanner() {
  SetBanner({}, GuardedScript(L"var b=document.getElementById('rs-banner');if(b)b.remove();"));
}

std::wstring StandingSupportBannerScript() {
  std::lock_guard lock(Banner.mutex);
  return Banner.script;
}

// Writes one key=value line per field plus the current time as "at", which LoadRsResumeFile uses
// to judge the age. The atomic write keeps a reader from seeing half a file.
void SaveRsResumeFile(const SupportTarget& t) {
  std::wstring text = L"host=" + t.host + L"\r\nlan=" + t.lan + L"\r\nport=" + std::to_wstring(t.port) + L"\r\nname=" +
                      t.name + L"\r\nslot=" + t.slot + L"\r\ndirect=" + (t.direct ? L"1" : L"0") + L"\r\nrelayhost=" +
                      t.relayHost + L"\r\nrelayport=" + std::to_wstring(t.relayPort) + L"\r\nat=" +
                      std::to_wstring(NowSeconds()) + L"\r\n";
  plat::WriteFileAtomic(plat::RealPath(kRsResumeFile), WideToUtf8(text));
}

// The error code overload keeps a missing file from throwing.
void DeleteRsResumeFile() {
  std::error_code ec;
  std::filesystem::remove(plat::RealPath(kRsResumeFile), ec);
}

// Fills `out` only on success. A file without an address or with a stale stamp is deleted, so it
// is not considered again at the next start.
bool LoadRsResumeFile(SupportTarget* out) {
  std::optional<std::string> bytes = plat::ReadFileBytes(plat::RealPath(kRsResumeFile));
  if (!bytes) return false;
  SupportTarget t;
  t.port = 7777;
  int64_t at = 0;
  size_t start = 0;
  // The last line needs no line feed: its end is then the file size, and start moves one past it,
  // which ends the loop.
  while (start <= bytes->size()) {
    size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    std::string line = bytes->substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // Only the first equals sign separates, so a value may contain more of them; unknown keys fall
    // through the chain unused.
    std::string value = line.substr(eq + 1);
    if (key == "host") t.host = Utf8ToWide(value);
    else if (key == "lan") t.lan = Utf8ToWide(value);
    else if (key == "name") t.name = Utf8ToWide(value);
    else if (key == "slot") t.slot = Utf8ToWide(value);
    else if (key == "relayhost") t.relayHost = Utf8ToWide(value);
    else if (key == "port") t.port = LeadingInt(value);
    else if (key == "relayport") t.relayPort = LeadingInt(value);
    else if (key == "direct") t.direct = LeadingInt(value) != 0;
    else if (key == "at") {
      // A 64-bit decimal; anything unreadable counts as 0.
      try {
        at = std::stoll(value);
      } catch (...) {
        at = 0;
      }
    }
  }
  if (t.host.empty() && t.lan.empty() && t.relayHost.empty()) {
    DeleteRsResumeFile();
    return false;
  }
  // A missing or unreadable stamp is 0 and counts as stale. An age of 600 seconds still passes,
  // 601 does not.
  if (at <= 0 || NowSeconds() - at > 600) {
    RsLog(L"[RS] 이어붙이기 표시가 오래돼 무시합니다");
    DeleteRsResumeFile();
    return false;
  }
  *out = t;
  return true;
}

// Shuts down without closing: blocked reads and sends end, while the descriptor stays reserved
// until CloseSessionSocket. With nothing published it does nothing, and RunSupportSession's check
// after PublishSocket covers that case.
void ShutdownSupportSocket() {
  std::lock_guard<std::mutex> lock(RsClient.socketMutex);
  if (RsClient.SupportSessionSocket) plat::ShutdownSocket(RsClient.SupportSessionSocket->socket);
}

// Returns kRsFailed when no session got as far as the wait for acceptance, kRsLost when that wait
// or the running session broke off, and kRsEnded when either side ended it. errorText collects one
// line per failed address and may stay empty on failure.
int RunSupportSession(const SupportTarget& target, const MemberInfo& member, bool resume, std::wstring* errorText) {
  // Clears what the previous session left set. SupportUserStopFlag is not touched, so
  // ReconnectSupportSession still sees the operator's stop.
  RsClient.SessionStopFlag.store(0);
  errorText->clear();
  std::vector<ConnectCandidate> candidates = BuildConnectCandidates(target);
  if (candidates.empty()) return kRsFailed;

  RsConnection connection;
  const ConnectCandidate* used = nullptr;
  for (const ConnectCandidate& c : candidates) {
    if (RsClient.SessionStopFlag.load()) break;
    ShowSupportBanner(resume ? L"원격지원을 다시 잇는 중입니다... (" + c.label + L")"
                             : L"[ " + target.name + L" ] 에 연결하는 중입니다... (" + c.label + L")",
                      false);
    int error = 0;
    int s = c.viaRelay ? ConnectViaRelay(target.relayHost, target.relayPort, target.slot, &error)
                       : ConnectWithTimeout(c.host, c.port, c.timeoutMs, &error);
    if (s >= 0) {
      // The first address that connects wins, and the remaining ones are not tried.
      connection.socket = s;
      used = &c;
      break;
    }
    RsLog(L"[RS] 접속 실패 - " + Endpoint(c) + L" (오류 " + std::to_wstring(error) + L")");
    if (!errorText->empty()) *errorText += L"\n";
    *errorText += L"  · " + Endpoint(c) + L"  →  " + ConnectErrorText(error);
  }
  if (!used) return kRsFailed;
  // From here on each return must go through CloseSessionSocket first, or RsClient would keep a
  // pointer to a dead stack object.
  PublishSocket(&connection);
  // A stop that came while connecting (it found no socket to shut down) ends the attempt here.
  if (RsClient.SessionStopFlag.load()) {
    CloseSessionSocket(connection);
    return kRsFailed;
  }
  RsLog(L"[RS] 접속 성공 - " + Endpoint(*used));
  plat::SetSocketNoDelay(connection.socket);

  // Settled before the hello, which announces the sent size, and before the threads start.
  RsRect monitor = CaptureMonitorRect();
  RsClient.RsCaptureRect = monitor;
  ComputeSentSize(monitor.right - monitor.left, monitor.bottom - monitor.top, RsClient.SupportConfig.scalePercent.load(),
                  &RsClient.RsSentWidth, &RsClient.RsSentHeight);

  // The peer speaks first: its nonce is needed to compute the auth value in the hello.
  std::optional<std::string> nonce = ReadRsChallenge(connection.socket);
  if (!nonce) {
    CloseSessionSocket(connection);
    RsLog(L"[RS] 접속 확인(nonce) 실패");
    *errorText = L"상대 프로그램이 응답하지 않습니다";
    return kRsFailed;
  }
  SupportHelloValues hello;
  hello.auth = ComputeRsAuth(*nonce, SupportSharedKey());
  hello.name = member.name;
  hello.id = member.id;
  hello.ver = L"12.9";
  hello.songs = std::to_wstring(GetSongCount());
  hello.w = std::to_wstring(RsClient.RsSentWidth);
  hello.h = std::to_wstring(RsClient.RsSentHeight);
  hello.resume = resume ? L"1" : L"0";
  hello.pc = Utf8ToWide(plat::ComputerName());
  std::string helloBytes = BuildSupportHello(hello);
  if (!SendRsFrame(connection, RsMessageType::Hello, helloBytes.data(), helloBytes.size())) {
    CloseSessionSocket(connection);
    return kRsFailed;
  }
  RsLog(L"[RS] 원격지원 접속" + std::wstring(resume ? L"(이어붙이기)" : L"") + L" - 회원=" + member.name);
  ShowSupportBanner(resume ? L"원격지원을 다시 잇는 중입니다. 잠시만 기다려 주세요..."
                           : L"[ " + target.name + L" ] 응답을 기다리는 중입니다. 잠시만 기다려 주세요...",
                    false);

  // A rejoin waits 30 seconds by default, a fresh request 3 minutes.
  RsWaitResult wait = WaitForRsAccept(connection, resume ? RsClient.waitRejoinMs.load() : RsClient.waitFreshMs.load(),
                                      RsClient.SessionStopFlag, false);
  if (wait != RsWaitResult::Accepted) {
    CloseSessionSocket(connection);
    RsLog(L"[RS] 지원 수락 없이 종료");
    if (wait == RsWaitResult::Ended || wait == RsWaitResult::Stopped) return kRsEnded;
    *errorText = L"상대가 응답하지 않았습니다";
    return kRsLost;
  }

  // Written only after acceptance, so a request that was never accepted leaves no file to resume
  // from.
  SaveRsResumeFile(target);
  ShowSupportBanner(L"● 원격지원 연결 중 - [ " + target.name + L" ] 이(가) 이 화면을 보고 있습니다", true);
  RsLog(L"[RS] 원격지원 시작 - 전송해상도 " + std::to_wstring(RsClient.RsSentWidth) + L"x" +
        std::to_wstring(RsClient.RsSentHeight));
  std::atomic<bool> keeperRunning{true};
  std::thread keeper(ResumeKeeperThread, std::cref(keeperRunning), target);
  std::thread receiver([&connection] {
    RsReceiveLoop(connection, [](const std::wstring& notice) { ShowSupportBanner(notice, true); });
  });
  // Blocks here for the length of the session.
  RunScreenSender(connection);

  keeperRunning.store(false);
  // The sender may have returned on a failed send with no stop requested, so the flag is set here
  // for the threads that watch it.
  RsClient.SessionStopFlag.store(1);
  // Shut down first so the receive thread's read ends, close only once it has left.
  {
    std::lock_guard<std::mutex> lock(RsClient.socketMutex);
    plat::ShutdownSocket(connection.socket);
  }
  receiver.join();
  CloseSessionSocket(connection);
  // Joined before returning, so that no late write brings back a resume file the caller then
  // deletes.
  keeper.join();
  return (RsClient.SupportUserStopFlag.load() || RsClient.ViewerEndedFlag.load()) ? kRsEnded : kRsLost;
}

// Only kRsFailed uses up an attempt. With the default pause of 5 seconds, twelve failures in a row
// take at least a minute, plus the connection time-outs.
void ReconnectSupportSession(const SupportTarget& target, const MemberInfo& member) {
  int attempt = 1;
  while (!RsClient.SupportUserStopFlag.load()) {
    ShowSupportBanner(L"연결이 끊겼습니다. 다시 잇는 중입니다... (" + std::to_wstring(attempt) + L"/12)   ", false);
    if (WaitUnless(RsClient.reconnectPauseMs.load(), 100, [] { return RsClient.SupportUserStopFlag.load() != 0; }))
      break;
    std::wstring error;
    int result = RunSupportSession(target, member, true, &error);
    if (result == kRsEnded) {
      DeleteRsResumeFile();
      HideSupportBanner();
      return;
    }
    if (result == kRsLost) {
      // The peer was reached, so the count of consecutive failures starts over.
      attempt = 1;
      continue;
    }
    if (++attempt > 12) break;
  }
  DeleteRsResumeFile();
  HideSupportBanner();
  // The operator who pressed stop needs no alert about the lost connection.
  if (!RsClient.SupportUserStopFlag.load()) {
    RsLog(L"[RS] 다시 잇기 실패 - 원격지원을 종료합니다");
    PostAlertToPage(L"원격지원 연결이 끊어졌습니다.\n필요하시면 [원격지원] 버튼을 다시 눌러주세요.");
  }
}
