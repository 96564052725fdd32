// Page command entry: log, the drop rules and the three dispatch stages.
#include "ui/page_commands.h"

#include <climits>
#include <exception>
#include <iterator>
#include <vector>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/codepage.h"
#include "playback/services.h"
#include "ui/test_commands.h"

namespace {

constexpr size_t kLoggedCommandChars = 90;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Frequent messages (jumps, settings, pause, the queue's copy after every change) stay out of the
// log: the write is synchronous.
bool LoggedMessage(std::wstring_view message) {
  return !StartsWith(message, L"JUMP_") && !StartsWith(message, L"SET_") &&
         message != L"TOGGLE_PAUSE" && !StartsWith(message, L"RESV_SAVE:");
}

// Messages that exist only to appear in the log, and jumps while no song plays.
bool DroppedMessage(std::wstring_view message) {
  if (StartsWith(message, L"JUMP_") && !PlaybackState.isPlaying.load()) return true;
  return StartsWith(message, L"DB_READY:") || StartsWith(message, L"DBG:");
}

// A command that fails with an exception (a file that went away under it, memory) is logged
// with its reason and the page is told; the program goes on with the next message.
void ReportFailedCommand(std::wstring_view name, const std::wstring& reason) {
  DebugLog(L"[WM] 명령 처리 실패 - " + std::wstring(name) + L" : " + reason);
  PostAlertToPage(L"명령을 처리하지 못했습니다 (" + std::wstring(name) + L").\n\n" + reason);
}

// Commands that need nothing the start-up load reads or writes (settings, the song list, history):
// they run also while the boot waits for that load.
const PageCommand kBeforeBoot[] = {{L"ALERT_CLOSED:", nullptr, PageCommandMatch::kPrefix},
                                   {L"ALT_X_ACTION", nullptr, PageCommandMatch::kWhole},
                                   {L"QUIT_APP", nullptr, PageCommandMatch::kWhole},
                                   {L"TOGGLE_FULLSCREEN", nullptr, PageCommandMatch::kWhole},
                                   {L"REMOTE_SUPPORT", nullptr, PageCommandMatch::kWhole},
                                   {L"REMOTE_SUPPORT_STOP", nullptr, PageCommandMatch::kWhole},
                                   {L"RS_PICK:", nullptr, PageCommandMatch::kPrefix}};
// Commands a page sent while its boot waited; bounded, as a page may send without end.
constexpr size_t kHeldCommandsMax = 2000;
bool holdingForBoot = false;  // window thread
std::vector<std::wstring> heldForBoot;

bool RunFrom(PageCommandTable table, const std::wstring& message) {
  const PageCommand* command = FindPageCommand(table, message);
  if (!command || !command->handler) return false;
  try {
    command->handler(message);
  } catch (const std::exception& e) {
    ReportFailedCommand(command->name, plat::Utf8BytesToWide(e.what()));
  } catch (...) {
    ReportFailedCommand(command->name, L"알 수 없는 오류");
  }
  return true;
}

}  // namespace

const PageCommand* FindPageCommand(PageCommandTable table, std::wstring_view message) {
  for (const PageCommand* c = table.begin; c != table.end; ++c) {
    bool hit = c->match == PageCommandMatch::kWhole ? message == c->name
                                                    : StartsWith(message, c->name);
    if (hit) return c;
  }
  return nullptr;
}

void OnMainWebMessage(const std::wstring* message) {
  if (!message) return;  // not a string: nothing is logged or dispatched
  const std::wstring& text = *message;

  if (LoggedMessage(text)) {
    if (text.size() > kLoggedCommandChars) {
      DebugLog(L"[WM] " + text.substr(0, kLoggedCommandChars) + L"...");
    } else {
      DebugLog(L"[WM] " + text);
    }
  }

  if (RunTestPageCommand(text)) return;
  if (holdingForBoot && !DroppedMessage(text) &&
      !FindPageCommand({std::begin(kBeforeBoot), std::end(kBeforeBoot)}, text)) {
    if (heldForBoot.size() < kHeldCommandsMax) heldForBoot.push_back(text);
    else DebugLog(L"[WM] 화면 초기화 전에 온 명령이 너무 많아 버림 - " + text.substr(0, kLoggedCommandChars));
    return;
  }
  DispatchPageCommand(text, MainPageCommandStages());
}

void HoldPageCommandsForBoot(bool hold) {
  holdingForBoot = hold;
  if (hold) return;
  std::vector<std::wstring> held;
  held.swap(heldForBoot);
  for (const std::wstring& message : held) DispatchPageCommand(message, MainPageCommandStages());
}

PageCommandStages MainPageCommandStages() {
  return {StageOneCommands(), StageTwoCommands(), StageThreeCommands()};
}

void DispatchPageCommand(const std::wstring& message, const PageCommandStages& stages) {
  if (RunFrom(stages.one, message)) return;
  if (DroppedMessage(message)) return;
  if (RunFrom(stages.two, message)) return;
  RunFrom(stages.three, message);
}

bool DispatchExtraPageMessage(const std::wstring& message) {
  return RunFrom(StageOneCommands(), message);
}

void DispatchSettingsPageMessage(const std::wstring& message) {
  RunFrom(StageThreeCommands(), message);
}

void HandleAlertClosed(const std::wstring& message) {
  ForgetOpenAlert(LeadingInt(std::wstring_view(message).substr(message.find(L':') + 1), /*overflowIsZero=*/true));
}

int ClampInt(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}
