/*
 * Runs the song update and the board's date report for the page and turns their outcome into page
 * calls and alerts. The dialog's run and the automatic check both end in RunSongUpdateWithFlag,
 * which leaves its outcome in the shared result text; the code here reads that text after the run
 * returns. The date report only reads the board and the applied records. Exceptions are caught in
 * each entry point, since one leaving a thread body would end the program.
 */
#include "online/song_commands.h"

#include <optional>
#include <set>
#include <sstream>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "online/account.h"
#include "online/base_package.h"
#include "online/board.h"
#include "online/song_update.h"
#include "songs/song_list.h"

namespace {

constexpr std::wstring_view kErrorText = L"업데이트 중 오류가 발생했습니다. 다시 시도해주세요.";

void PostDone(std::wstring_view message) { PostScriptToPage(PageCall(L"updateDone", message)); }

// The caller already holds SongUpdateRunningFlag, so this calls RunSongUpdateWithFlag directly;
// CheckAndApplySongUpdate would find the flag taken and refuse. The run releases the flag itself,
// even when it throws.
void RunModal(bool full) {
  DebugLog(L"[모달] 시작 버튼 눌림 - RunSongUpdateFromModal 진입 (full=" + std::wstring(full ? L"1" : L"0") + L")");
  std::wstring message;
  bool failed = false;
  try {
    // The run reads this flag to choose a full reinstall, so it is set before the call and cleared
    // on both ways out; left set, the next automatic check would reinstall everything.
    SongUpdateState.SongUpdateFullFlag.store(full ? 1 : 0);
    RunSongUpdateWithFlag(false);
    SongUpdateState.SongUpdateFullFlag.store(0);
    // A failed run's whole result goes to the page, its failure first: a later line may say what
    // was not done. A run that did all it set out to do shows its summary line.
    std::wstring result = SongUpdateResultText();
    failed = SongUpdateFailed();
    if (!failed) result = result.substr(0, result.find(L'\n'));
    // Joins the non-blank lines: "A\n\n B" becomes "A / B".
    for (size_t pos = 0; pos < result.size();) {
      size_t end = result.find(L'\n', pos);
      if (end == std::wstring::npos) end = result.size();
      const std::wstring line = TrimBlanks(std::wstring_view(result).substr(pos, end - pos));
      pos = end + 1;
      if (line.empty()) continue;
      if (!message.empty()) message += L" / ";
      message += line;
    }
  } catch (...) {
    SongUpdateState.SongUpdateFullFlag.store(0);
    message = kErrorText;
    failed = true;
    DebugLog(L"[모달] RunSongUpdateFromModal 예외 발생 - 완료 처리로 넘어감");
  }
  if (message.empty()) message = L"업데이트가 완료되었습니다.";
  std::wstring shown;
  // Control characters are dropped from the page's text only; the log below keeps the message as
  // built.
  for (wchar_t c : message)
    if (c >= 0x20) shown += c;
  int count = GetSongCount();
  PostScriptToPage(PageCall(L"updateDone", shown, count, failed ? 1 : 0));
  DebugLog(L"[모달] 완료 통보 보냄: " + message + L" (보유곡수 " + std::to_wstring(count) + L")");
  // A manual run leaves its list change pending instead of posting it, so it goes out here after
  // updateDone. An empty string is still a change (songs were removed); only nullopt means nothing
  // to post.
  if (std::optional<std::string> pending = TakePendingSongListUpdate()) PostSongListRefresh(*pending);
}

// Each early return posts updateDone as well as an alert.
void DateReport() {
  if (!HasMemberAccount()) {
    PostAlertToPage(L"회원 로그인 정보(license.cfg)가 없습니다.");
    PostDone(L"회원 정보 없음");
    return;
  }
  std::wstring diagnostics;
  std::wstring cookies = GnuboardLoginViaWebView2(diagnostics);
  if (cookies.empty()) {
    PostAlertToPage(BoardAnswers() ? WebHost() + L" 로그인에 실패했습니다." : BoardSilentWord());
    PostDone(L"로그인 실패");
    return;
  }
  std::vector<int> posts;
  BoardDateMap dates;
  HttpResult first;
  int pages = 0;
  if (!ReadSongBoard(L"Cookie: " + cookies + L"\r\n", posts, dates, first, pages, false)) {
    PostAlertToPage(L"신곡 게시판을 불러오지 못했습니다.");
    PostDone(L"게시판 불러오기 실패");
    return;
  }
  std::wstring lastDate = LoadSongLastDate();
  AppliedPostSet applied = LoadAppliedPostIds();
  std::wstringstream report;
  report << L"[신곡 게시판 등록일 점검]\n"
         << L"이미 받은 글(집합) 개수 = " << applied.size() << L"\n"
         << L"마지막 받은 등록일(참고) = " << (lastDate.empty() ? L"(없음)" : lastDate) << L"\n";
  int toFetch = 0;
  for (int id : posts) {
    std::wstring date = GetPostListDate(dates, id);
    std::wstring state;
    if (applied.count(id)) {
      state = L"이미 받음";
    } else if (!date.empty()) {
      // Same choice as the update's own: dated and not yet applied. A post without a date gets a
      // blank state and is not counted.
      state = L"받을 예정";
      ++toFetch;
    }
    report << L"글 " << id << L"  |  등록일 " << (date.empty() ? L"(등록일 못읽음)" : date) << L"  |  " << state << L"\n";
  }
  report << L"\n=> 이번에 받을 글 " << toFetch << L"개";
  PostAlertToPage(report.str());
  PostDone(L"날짜 점검 완료 - 결과 창을 확인하세요.");
}

}  // namespace

void CheckSongUpdateThread() {
  try {
    CheckAndApplySongUpdate(true);
    // If another run holds the flag, this text is the "already checking" refusal.
    PostAlertToPage(SongUpdateResultText());
  } catch (const std::exception& e) {
    DebugLog(L"CheckSongUpdateThread 예외: " + Utf8ToWide(e.what()));
    PostAlertToPage(kErrorText);
  } catch (...) {
    PostAlertToPage(kErrorText);
  }
}

void CheckSongDatesThread() {
  try {
    DateReport();
  } catch (...) {
    DebugLog(L"CheckSongDatesThread 예외");
    PostDone(kErrorText);
  }
}

void RunSongUpdateFromModal(bool full) {
  try {
    RunModal(full);
  } catch (...) {
    DebugLog(L"RunSongUpdateFromModal 예외");
  }
}
