#include "online/update_dialog.h"

#include <algorithm>
#include <mutex>

#include "base/page_script.h"

namespace {

// The dialog as the page was last told to show it. Progress is posted under the lock, so what is
// kept is always the last progress sent, whichever thread sent it.
struct ShownDialog {
  std::mutex mutex;
  bool open = false;
  int percent = 0, done = 0, total = 0;
  std::wstring status;
};
ShownDialog Dialog;

}  // namespace

void MarkUpdateDialogRun(bool open) {
  std::lock_guard lock(Dialog.mutex);
  if (open && !Dialog.open) {
    Dialog.percent = Dialog.done = Dialog.total = 0;
    Dialog.status.clear();
  }
  Dialog.open = open;
}

void PostUpdateDialogProgress(int percent, std::wstring_view status, int done, int total) {
  std::lock_guard lock(Dialog.mutex);
  Dialog.percent = std::clamp(percent, 0, 100);
  Dialog.status = status;
  Dialog.done = done;
  Dialog.total = total;
  PostScriptToPage(PageCall(L"updateModalProgress", Dialog.percent, status, done, total));
}

std::wstring StandingUpdateDialogScript() {
  std::lock_guard lock(Dialog.mutex);
  if (!Dialog.open) return {};
  return PageCall(L"showUpdateUnderWay", Dialog.percent, Dialog.status, Dialog.done, Dialog.total);
}
