#include "online/library_recovery_page.h"

#include <mutex>

#include "base/page_script.h"
#include "platform/clock.h"

namespace {

// Tens of thousands of files go by in seconds: the page is told a few times a second.
constexpr double kPostEveryMs = 200;

// The latest report, whose word a new page gets, and when the page was last told. Posted under the
// lock, so the last post is always of the latest report when it was made.
struct ShownRecovery {
  std::mutex mutex;
  bool running = false;
  LibraryRecoveryProgress latest;
  LibraryRecoveryProgress::Stage postedStage = LibraryRecoveryProgress::Stage::kReading;
  double postedAt = 0;
};
ShownRecovery Shown;

}  // namespace

void ShowLibraryRecoveryProgress(const LibraryRecoveryProgress& progress) {
  const double now = plat::NowMs();
  std::lock_guard lock(Shown.mutex);
  const bool due = !Shown.running || progress.stage != Shown.postedStage || progress.done >= progress.total ||
                   now - Shown.postedAt >= kPostEveryMs;
  Shown.running = true;
  Shown.latest = progress;  // its word is made only when a page is told
  if (!due) return;
  Shown.postedStage = progress.stage;
  Shown.postedAt = now;
  PostScriptToPage(PageCall(L"showLibraryRecovery", RecoveryProgressWord(progress)));
}

void EndLibraryRecoveryProgress() {
  std::lock_guard lock(Shown.mutex);
  if (!Shown.running) return;
  Shown.running = false;
  PostScriptToPage(PageCall(L"showLibraryRecovery", L""));
}

std::wstring StandingLibraryRecoveryScript() {
  std::lock_guard lock(Shown.mutex);
  if (!Shown.running) return {};
  return PageCall(L"showLibraryRecovery", RecoveryProgressWord(Shown.latest));
}
