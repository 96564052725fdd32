#include "platform/open_file_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/browser_window.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/stand_in_switches.h"

namespace plat {

namespace {

std::atomic<int> dialogsShown{0};

std::mutex ownerHoldMutex;
std::function<void(bool)> ownerHold;  // under ownerHoldMutex

void HoldOwner(bool held) {
  std::function<void(bool)> hold;
  {
    std::lock_guard lock(ownerHoldMutex);
    hold = ownerHold;
  }
  if (hold) hold(held);
}

std::optional<FileDialogResult> TestPick() {
  const std::string switchFile = StandInSwitch(StandIn::kPickFile);
  if (switchFile.empty()) return std::nullopt;
  std::string text = ReadFileBytes(switchFile).value_or("");
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) return FileDialogResult{FileDialogOutcome::kCancelled, {}};
  return FileDialogResult{FileDialogOutcome::kPicked, Utf8BytesToWide(text)};
}

}  // namespace

std::string FltkFilterText(const std::vector<FileDialogFilter>& filters) {
  std::string out;
  for (const FileDialogFilter& f : filters) {
    const std::string pattern = WideToUtf8Bytes(f.pattern);
    std::string list;
    int count = 0;
    for (size_t start = 0; start <= pattern.size();) {
      size_t end = pattern.find(';', start);
      if (end == std::string::npos) end = pattern.size();
      const std::string one = pattern.substr(start, end - start);
      start = end + 1;
      if (one.empty()) continue;
      if (count++) list += ',';
      list += one == "*.*" ? "*" : one;
    }
    if (!count) continue;
    if (!out.empty()) out += '\n';
    out += WideToUtf8Bytes(f.label) + "\t" + (count > 1 ? "{" + list + "}" : list);
  }
  return out;
}

FileDialogResult ShowOpenFileDialog(const OpenFileDialog& dialog) {
  if (auto pick = TestPick()) return *pick;
  if (!DisplayAvailable()) return {FileDialogOutcome::kNoDisplay, {}};
  // The chooser runs FLTK's events until it closes: it holds the FLTK lock all that time, and a
  // window of another thread waits for it.
  std::lock_guard lock(FltkMutex());
  if (!OpenFltkDisplay()) return {FileDialogOutcome::kNoDisplay, {}};
  UseKoreanFltkFont();
  std::error_code ec;
  const std::filesystem::path folderBefore = std::filesystem::current_path(ec);
  const std::string title = WideToUtf8Bytes(dialog.title);
  const std::string filter = FltkFilterText(dialog.filters);
  const std::string name = WideToUtf8Bytes(dialog.fileName);
  const std::string folder = WideToUtf8Bytes(dialog.startFolder);
  std::string picked;
  dialogsShown.fetch_add(1);
  HoldOwner(true);
  {
    MainWindowDialogLink ownedByMainWindow(title);
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title(title.c_str());
    if (!filter.empty()) chooser.filter(filter.c_str());
    if (!folder.empty()) chooser.directory(folder.c_str());
    if (!name.empty()) chooser.preset_file(name.c_str());
    if (chooser.show() == 0 && chooser.filename()) picked = chooser.filename();
  }
  // FLTK's own chooser leaves the removal of its window in the display's buffer, and this thread
  // may not call FLTK again for long: the window would stay on the screen.
  Fl::flush();
  HoldOwner(false);
  dialogsShown.fetch_sub(1);
  if (!folderBefore.empty()) std::filesystem::current_path(folderBefore, ec);
  if (picked.empty() || !std::filesystem::is_regular_file(picked, ec)) return {};
  return {FileDialogOutcome::kPicked, Utf8BytesToWide(picked)};
}

bool OpenFileDialogShown() { return dialogsShown.load() > 0; }

void SetOpenFileDialogOwnerHold(std::function<void(bool held)> hold) {
  std::lock_guard lock(ownerHoldMutex);
  ownerHold = std::move(hold);
}

}  // namespace plat
