/*
 * Shows question boxes and the open-file dialog, and supplies and logs a fallback answer when no
 * person can give one. The blocking forms wait on the calling thread. AskThen and PickFileThen run
 * them through RunBesideWindowThread and pass the result in a shared object, which the worker
 * fills before the window-thread callback reads it. PickFileThen first claims an atomic slot,
 * which keeps a second dialog from opening.
 */
#include "base/message_box.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/debug_log.h"
#include "base/file_check_thread.h"

plat::BoxAnswer ShowMessageBoxOrLog(std::wstring_view caption, std::wstring_view text,
                                    plat::BoxButtons buttons, plat::BoxIcon icon,
                                    plat::BoxAnswer defaultAnswer, bool* closedByProgram) {
  plat::BoxResult r = plat::ShowMessageBox(caption, text, buttons, icon, defaultAnswer);
  if (closedByProgram) *closedByProgram = r.closed;
  if (!r.shown || r.closed) {
    // Line breaks become spaces so that the box takes one line of the log; the operator still sees
    // the original text.
    std::wstring oneLine(text);
    for (auto& c : oneLine)
      if (c == L'\n' || c == L'\r') c = L' ';
    const wchar_t* answer = defaultAnswer == plat::BoxAnswer::kYes ? L"예"
                            : defaultAnswer == plat::BoxAnswer::kNo ? L"아니오"
                                                                    : L"확인";
    const wchar_t* why = r.closed ? L"[창] 기다릴 수 없는 요청이 와서 메시지 상자를 기본 답으로 닫음 - ["
                                  : L"[창] 화면이 없어 메시지 상자 대신 기록 - [";
    DebugLog(why + std::wstring(caption) + L"] " + oneLine + L" => " + answer);
  }
  return r.answer;
}

// Cancelling and having no display both give an empty path; the log tells them apart.
std::wstring PickFileOrLog(const plat::OpenFileDialog& dialog) {
  plat::FileDialogResult r = plat::ShowOpenFileDialog(dialog);
  if (r.outcome == plat::FileDialogOutcome::kNoDisplay) DebugLog(L"[파일 선택] 화면이 없어 취소됨 - " + dialog.title);
  return r.outcome == plat::FileDialogOutcome::kPicked ? r.path : std::wstring();
}

void AskThen(std::wstring caption, std::wstring text, plat::BoxButtons buttons, plat::BoxIcon icon,
             plat::BoxAnswer defaultAnswer, std::function<void(plat::BoxAnswer answer, bool closedByProgram)> then) {
  // Filled with the default answer beforehand: when the thread cannot start or the box throws, the
  // callback still runs and hands on this answer, which is why its bool is ignored.
  auto answer = std::make_shared<std::pair<plat::BoxAnswer, bool>>(defaultAnswer, false);
  RunBesideWindowThread(
      [=] { answer->first = ShowMessageBoxOrLog(caption, text, buttons, icon, defaultAnswer, &answer->second); },
      [answer, then = std::move(then)](bool) { then(answer->first, answer->second); });
}

namespace {
// The dialog asked for that has not answered yet (0: none); let go also when its answer is dropped
// with the loop.
std::atomic<unsigned> openPick{0};
std::atomic<unsigned> lastPick{0};
// One claim on openPick, shared with the callback. If the callback is dropped unrun, the
// destructor frees the slot; otherwise no dialog could open again.
struct PickAsked {
  explicit PickAsked(unsigned asked) : id(asked) {}
  PickAsked(const PickAsked&) = delete;
  PickAsked& operator=(const PickAsked&) = delete;
  unsigned id;
  void LetGo() {
    unsigned expected = id;
    // Clears the slot only while it still holds this id. If pick 7 has let go and pick 8 has
    // begun, the later destructor of 7 leaves 8 in place.
    openPick.compare_exchange_strong(expected, 0);
  }
  ~PickAsked() { LetGo(); }
};
}  // namespace

bool PickFileThen(plat::OpenFileDialog dialog, std::function<void(const std::wstring& path)> then) {
  unsigned none = 0;
  unsigned id = ++lastPick;
  // 0 means that no dialog is open, so the counter skips it after wrapping around.
  if (id == 0) id = ++lastPick;
  if (!openPick.compare_exchange_strong(none, id)) {
    DebugLog(L"[파일 선택] 열린 파일 고르기 창이 있어 새로 열지 않음 - " + dialog.title);
    return false;
  }
  auto asked = std::make_shared<PickAsked>(id);
  auto picked = std::make_shared<std::wstring>();
  RunBesideWindowThread([dialog = std::move(dialog), picked] { *picked = PickFileOrLog(dialog); },
                        [picked, asked, then = std::move(then)](bool) {
                          // Let go before the callback, so that `then` may itself ask for another
                          // file.
                          asked->LetGo();
                          // The path is empty after a cancel and also when the thread could not
                          // start, although PickFileThen has returned true.
                          then(*picked);
                        });
  return true;
}

std::wstring NotPlainFileText(plat::PathKind kind) {
  switch (kind) {
    case plat::PathKind::kFolder:
      return L"파일이 아니라 폴더입니다.";
    case plat::PathKind::kSpecial:
      return L"파일은 있지만 일반 파일이 아닙니다 (파이프, 소켓, 장치 같은 특수 파일이거나 그리로 가는 링크).";
    case plat::PathKind::kUnreachable:
      return L"링크가 끝없이 이어지거나 들어갈 권한이 없는 폴더 안에 있어 읽을 수 없습니다.";
    case plat::PathKind::kMissing:
    case plat::PathKind::kRegular:
      break;
  }
  return {};
}
