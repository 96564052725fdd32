/*
 * Runs a remote support request from the user's click to its end, and watches the internet
 * connection. StartRemoteSupport claims Online.RemoteSupportActive and starts RemoteSupportThread,
 * which loads the settings, fetches the member and the agents, lets the page pick one and runs the
 * session; ResumeSupportThread rejoins a session after a restart. The callers' side reaches these
 * threads through atomics and mutex-guarded texts in RsFront and through flags in RsClient. Both
 * threads end with EndRequest. NetStatusThread loops on its own.
 */
#include "online/rs_front.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <chrono>
#include <thread>

#include "base/debug_log.h"
#include "base/test_switches.h"
#include "base/page_script.h"
#include "base/text.h"
#include "online/account.h"
#include "online/https.h"
#include "online/services.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"

RemoteSupportFrontState RsFront;

namespace {

// Decimal after optional blanks: an optional sign and the leading digits; no number gives 0.
int ConfigNumber(std::string_view value) { return LeadingInt(value); }

std::wstring DefaultHost() {
  // Copied under the lock because LoadSupportConfig may be replacing the string on another thread.
  std::lock_guard<std::mutex> lock(RsFront.hostMutex);
  return RsFront.DefaultSupportHost;
}

// Without this on a way out of the request, StartRemoteSupport would refuse each later one as
// still running.
void EndRequest() { Online.RemoteSupportActive.store(0); }

// host and port of "host:port" (the port after the last colon), else host and the default port.
std::pair<std::string, std::string> HostAndPort(const std::string& text, const char* defaultPort) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, defaultPort};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// The public resolvers that tell whether the internet is there: TAVELO_NET_PROBE ("host:port"
// entries separated by ";") replaces them, so tests reach only loopback.
std::vector<std::pair<std::string, std::string>> ResolverTargets() {
  std::string list = NetProbeSwitch();
  if (list.empty()) list = "1.1.1.1:53;8.8.8.8:53";
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // Empty pieces are skipped: "a:1;;b" gives a on port 1 and b on port 53.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(HostAndPort(list.substr(start, end - start), "53"));
    start = end + 1;
  }
  return out;
}

}  // namespace

void LoadSupportConfig() {
  std::optional<std::string> bytes = plat::ReadFileBytes(plat::RealPath(kSupportConfigFile));
  if (!bytes) return;
  auto& cfg = RsClient.SupportConfig;
  ForEachTextLine(*bytes, [&](std::string_view line) {
    // Blanks are cut at the line's end only, so "port = 5" does not match the key "port".
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
      line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "host") {
      std::lock_guard<std::mutex> lock(RsFront.hostMutex);
      RsFront.DefaultSupportHost = Utf8ToWide(value);
    } else if (key == "port") {
      // A number outside the port range would be cut to some other port: the one before stays.
      if (int port = ConfigNumber(value); port >= 1 && port <= 65535) cfg.port = port;
    } else if (key == "key") {
      SetSupportSharedKey(std::string(value));
    } else if (key == "quality") {
      cfg.quality = ConfigNumber(value);
    } else if (key == "fps") {
      cfg.framesPerSecond = ConfigNumber(value);
    } else if (key == "scale") {
      cfg.scalePercent = ConfigNumber(value);
    }
  });
  // Clamped once after the whole file: quality=abc reads as 0 and becomes 20, fps=60 becomes 15.
  // Without a file the earlier return leaves the values as they were.
  cfg.quality = std::clamp(cfg.quality.load(), 20, 95);
  cfg.framesPerSecond = std::clamp(cfg.framesPerSecond.load(), 1, 15);
  cfg.scalePercent = std::clamp(cfg.scalePercent.load(), 40, 100);
}

// Has no failure result: without an account id, an answer or a name in the answer, the name
// becomes a note in brackets and the request goes on.
MemberInfo FetchMemberInfo() {
  MemberInfo m;
  m.id = LoadAccountId();
  if (m.id.empty()) {
    m.name = L"(아이디 미설정)";
    return m;
  }
  std::string body = HttpsGetText(WebHost(), L"/bbs/test.php?mb_id=" + m.id);
  if (body.empty()) {
    m.name = L"(오프라인 - 확인 불가)";
    return m;
  }
  FlatJsonMap json = ParseFlatJson(Utf8ToWide(body));
  auto it = json.find(L"mb_name");
  m.name = it != json.end() ? it->second : L"(이름 없음)";
  return m;
}

std::vector<SupportAgent> FetchSupportAgents(const std::wstring& memberId) {
  std::string body = HttpsGetText(WebHost(), L"/bbs/support_agents.php?act=list&mb=" + memberId + L"&lock=");
  if (body.empty()) {
    RsLog(L"[RS] 지원자 목록 조회 실패(서버 응답 없음)");
    return {};
  }
  std::wstring text;
  // Strict UTF-8 goes first because it fails on bytes that are not UTF-8; such an answer is then
  // read in the ANSI code page.
  if (!plat::DecodeUtf8StrictInto(body, text)) text = plat::AnsiToWide(body);
  std::vector<SupportAgent> agents;
  std::wstring first;
  if (!ParseSupportAgentList(text, &agents, &first)) {
    RsLog(L"[RS] 지원자 목록 오류: " + first);
    return {};
  }
  RsLog(L"[RS] 지원 가능한 곳 " + std::to_wstring(agents.size()) + L"곳 확인");
  return agents;
}

std::wstring SupportPickerScript(const MemberInfo& member, const std::vector<SupportAgent>& agents) {
  std::wstring list;
  // The page answers with a position in this list, so its order must stay that of `agents`, which
  // is indexed with the answer.
  for (size_t i = 0; i < agents.size(); ++i) {
    if (i) list += L",";
    list += L"{name:'" + EscapeSupportText(agents[i].name) + L"',id:'" + EscapeSupportText(agents[i].slot) + L"'}";
  }
  // The page shows these texts as text; here they only have to stay inside their literals.
  return GuardedScript(L"showRemoteSupportDialog({name:'" + EscapeSupportText(member.name) + L"',id:'" +
                           EscapeSupportText(member.id) + L"'},[" + list + L"]);",
                       L"showRemoteSupportDialog");
}

int PickSupportAgent(const MemberInfo& member, const std::vector<SupportAgent>& agents) {
  // -2 means not answered yet. It is set before the question is posted, so an earlier answer is
  // not taken for this one.
  RsFront.SupportPickIndex = -2;
  {
    std::lock_guard<std::mutex> lock(RsFront.pickerMutex);
    RsFront.pickerScript = SupportPickerScript(member, agents);
    PostScriptToPage(RsFront.pickerScript);
  }
  // One turn waits 100 ms, so 50 turns would give the user about 5 seconds; an answer or a stop
  // ends the wait at the next turn.
  int tests = RsFront.pickTests.load();
  for (int i = 0; i < tests; ++i) {
    if (RsFront.SupportPickIndex.load() != -2 || RsClient.SessionStopFlag.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::lock_guard<std::mutex> lock(RsFront.pickerMutex);
    RsFront.pickerScript.clear();
  }
  int pick = RsFront.SupportPickIndex.load();
  // Without an answer the dialog may still stand on the page and has to be taken down. Other
  // negative values are an answer: a cancel.
  if (pick == -2) {
    PostScriptToPage(PageCall(L"hideRemoteSupportDialog"));
    return -1;
  }
  // The index comes from the page: with 3 agents only 0 to 2 pass.
  if (pick < 0 || static_cast<size_t>(pick) >= agents.size()) return -1;
  return pick;
}

std::wstring StandingSupportPickerScript() {
  // An answer the page already gave (RS_PICK, handled on this same window thread) ends the
  // question even before the picker's thread has seen it.
  if (RsFront.SupportPickIndex.load() != -2) return {};
  std::lock_guard<std::mutex> lock(RsFront.pickerMutex);
  return RsFront.pickerScript;
}

std::wstring StandingNetStatusScript() {
  const int state = RsFront.NetStatus.load();
  return state < 0 ? std::wstring() : PageCall(L"setNetStatus", state);
}

void StartRemoteSupport() {
  uint8_t idle = 0;
  // Claims the request in one step, so two quick clicks cannot start two threads.
  if (!Online.RemoteSupportActive.compare_exchange_strong(idle, 1)) {
    PostAlertToPage(L"이미 원격지원이 진행 중입니다.");
    return;
  }
  std::thread(RemoteSupportThread).detach();
}

void StopRemoteSupport() {
  if (!Online.RemoteSupportActive.load()) return;
  // The flags go up before the socket is shut, so that the session's thread, once its connection
  // breaks, finds the user's stop and does not begin to reconnect. The resume file goes too, so a
  // restart has nothing to rejoin.
  RsClient.SupportUserStopFlag = 1;
  RsClient.SessionStopFlag = 1;
  DeleteRsResumeFile();
  ShutdownSupportSocket();
  DebugLog(L"[RS] 사용자가 지원 종료를 눌렀습니다");
}

void SetSupportPick(int index) { RsFront.SupportPickIndex = index; }

void RemoteSupportThread() {
  LoadSupportConfig();
  RsClient.SupportUserStopFlag = 0;
  RsClient.ViewerEndedFlag = 0;
  RsClient.SessionStopFlag = 0;
  ShowSupportBanner(L"원격지원 준비 중 - 회원 정보를 확인하고 있습니다...", false);
  MemberInfo member = FetchMemberInfo();
  ShowSupportBanner(L"원격지원 준비 중 - 지원 가능한 곳을 찾고 있습니다...", false);
  std::vector<SupportAgent> agents = FetchSupportAgents(member.id);
  // Covers a failed lookup as well as an empty list; the picker then still has the default contact
  // to offer.
  if (agents.empty()) {
    SupportAgent a;
    a.name = L"본사 (기본 연락처)";
    a.host = DefaultHost();
    a.port = RsClient.SupportConfig.port.load();
    a.direct = false;
    agents.push_back(a);
    RsLog(L"[RS] 대기 중인 지원처가 없어 기본 연락처만 표시");
  }
  HideSupportBanner();
  int pick = PickSupportAgent(member, agents);
  if (pick < 0) {
    RsLog(L"[RS] 사용자가 원격지원을 취소함");
    EndRequest();
    return;
  }
  const SupportAgent& a = agents[static_cast<size_t>(pick)];
  SupportTarget target;
  target.host = a.host;
  target.lan = a.lan;
  target.port = a.port;
  target.slot = a.slot;
  target.relayHost = a.relayHost;
  target.relayPort = a.relayPort;
  target.direct = a.direct;
  target.name = a.name.empty() ? a.slot : a.name;
  RsLog(L"[RS] 지원처 선택: " + target.name + L" (" + target.host + L":" + std::to_wstring(target.port) + L")");
  std::wstring error;
  int result = RunSupportSession(target, member, false, &error);
  if (result == kRsFailed) {
    DeleteRsResumeFile();
    HideSupportBanner();
    PostAlertToPage(L"[ " + target.name + L" ] 에 연결하지 못했습니다.\n\n시도한 주소\n" + error +
                    L"\n\n상대방에게 이렇게 확인해달라고 알려주세요.\n  1) 원격지원 프로그램이 켜져 있는지\n  2) 공유기에서 " +
                    std::to_wstring(target.port) + L"번 포트를 그 PC 로 열어뒀는지\n  3) 윈도우 방화벽에서 차단하지 않았는지");
  } else if (result == kRsEnded || RsClient.SupportUserStopFlag.load()) {
    DeleteRsResumeFile();
    HideSupportBanner();
    RsLog(L"[RS] 원격지원 종료");
    PostAlertToPage(L"원격지원이 종료되었습니다.");
  } else {
    // Neither failed, ended nor stopped by the user: the session is taken up again.
    ReconnectSupportSession(target, member);
  }
  EndRequest();
}

// The pause before a restart rejoins: TAVELO_RS_RESUME_DELAY_MS (milliseconds, 0 to 60000) replaces
// the built-in one, so tests need not wait it out.
static int ResumeDelayMs() {
  // "500ms" gives 500 and "90000" is cut to 60000; "abc" and "-1" fall back to the built-in pause.
  const std::string text = RsResumeDelaySwitch();
  if (text.empty()) return RsFront.resumeDelayMs.load();
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || value < 0) return RsFront.resumeDelayMs.load();
  return static_cast<int>(std::min<long>(value, 60000));
}

// A stop accepted during the pause deletes the resume file, so the load fails and nothing is
// rejoined.
void ResumeSupportThread() {
  std::this_thread::sleep_for(std::chrono::milliseconds(ResumeDelayMs()));
  SupportTarget target;
  if (!LoadRsResumeFile(&target)) {
    EndRequest();
    return;
  }
  LoadSupportConfig();
  RsClient.SupportUserStopFlag = 0;
  RsClient.ViewerEndedFlag = 0;
  RsLog(L"[RS] 재시작 감지 - [ " + target.name + L" ] 에 원격지원을 다시 잇습니다");
  MemberInfo member = FetchMemberInfo();
  std::wstring error;
  int result = RunSupportSession(target, member, true, &error);
  // Only a lost connection that the user did not stop goes on to reconnect. A failed rejoin is
  // logged here without the alert that a new request shows.
  if (result != kRsLost || RsClient.SupportUserStopFlag.load()) {
    DeleteRsResumeFile();
    HideSupportBanner();
    if (result == kRsFailed) RsLog(L"[RS] 이어붙이기 실패: " + error);
  } else {
    ReconnectSupportSession(target, member);
  }
  EndRequest();
}

// State 2 means the web host answers, 1 that only a resolver does, 0 that none does. The page gets
// each result, the log only a change; the first call's -1 differs from all three.
int RunNetProbe(int previous) {
  auto [host, port] = HostAndPort(WideToUtf8(WebHost()), "443");
  int state = 0;
  if (plat::ProbeTcp(host, port, 3000)) {
    state = 2;
  } else {
    for (const auto& [h, p] : ResolverTargets())
      if (plat::ProbeTcp(h, p, 2000)) {
        state = 1;
        break;
      }
  }
  // Stored before it is posted, so StandingNetStatusScript can give the page the same state again.
  RsFront.NetStatus.store(state);
  PostScriptToPage(PageCall(L"setNetStatus", state));
  if (state != previous) {
    std::wstring name = Utf8ToWide(host);
    DebugLog(state == 2   ? L"[NET] 인터넷 정상 (" + name + L" 연결 확인)"
             : state == 1 ? L"[NET] 인터넷은 연결됨 / " + name + L" 응답 없음"
                          : std::wstring(L"[NET] 인터넷 연결 끊김"));
  }
  return state;
}

void NetStatusThread() {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int state = -1;
  for (;;) {
    state = RunNetProbe(state);
    // Probes more often while the host does not answer, so its return shows sooner. The loop has
    // no end.
    std::this_thread::sleep_for(std::chrono::seconds(state == 2 ? 15 : 7));
  }
}
