// Program side of the search, queue, history and favourites commands.
#include "ui/search_commands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/debug_log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/play_history.h"
#include "songs/reservation_queue.h"
#include "songs/song_catalog.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"

namespace {

// Cuts at the first colon only, so colons inside a name or a saved text stay part of the argument.
std::wstring ArgumentOf(const std::wstring& message) {
  size_t colon = message.find(L':');
  return colon == std::wstring::npos ? std::wstring() : message.substr(colon + 1);
}

std::wstring First16(const std::wstring& text) { return text.substr(0, 16); }

}  // namespace

void HandleHistorySave(const std::wstring& message) { SavePlayHistory(ArgumentOf(message)); }

void HandleHistoryHolds(const std::wstring& message) {
  // A negative number becomes 0 before the cast; -1 would otherwise turn into 4294967295.
  NotePageHoldsHistory(static_cast<uint32_t>(std::max(0, LeadingInt(ArgumentOf(message)))));
}

void HandleHistoryTookOut(const std::wstring& message) {
  NoteSingingEntryTakenOut(static_cast<uint32_t>(std::max(0, LeadingInt(ArgumentOf(message)))));
}

// The argument is the singing's number, a colon and the name; colons after that belong to the
// name. The number is checked first, then the name, and AddSingingName decides last whether the
// name is kept. Each way out writes a log line.
void HandleSingingName(const std::wstring& message) {
  const std::wstring arg = ArgumentOf(message);
  const size_t colon = arg.find(L':');
  const std::wstring number = arg.substr(0, colon);
  uint64_t serial = 0;
  // Ten digits are enough for the largest 32-bit number, and any ten-digit value fits the 64-bit
  // sum. So 4294967296 is added up correctly and then refused by the UINT32_MAX check.
  bool numberOk = colon != std::wstring::npos && !number.empty() && number.size() <= 10;
  for (wchar_t c : number) {
    // Stricter than LeadingInt: "+5", " 5" and "5a" are all refused.
    if (c < L'0' || c > L'9') numberOk = false;
    if (numberOk) serial = serial * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (!numberOk || serial == 0 || serial > UINT32_MAX) {
    DebugLog(L"[SONG] 부른 사람 이름을 버림: 연주 번호가 잘못됨 (" + First16(arg) + L")");
    return;
  }
  std::wstring why;
  const std::wstring name = CheckedPerformerName(std::wstring_view(arg).substr(colon + 1), why);
  if (name.empty()) {
    DebugLog(L"[SONG] 부른 사람 이름을 버림: " + why + L" (연주 " + number + L")");
    return;
  }
  switch (AddSingingName(static_cast<uint32_t>(serial), name)) {
    case SingingNameKept::kNotOnScreen:
      DebugLog(L"[SONG] 부른 사람 이름을 버림: 연주 " + number + L"은 지금 화면의 연주가 아님 (" + name + L")");
      break;
    case SingingNameKept::kTooMany:
      DebugLog(L"[SONG] 부른 사람 이름을 버림: 연주 " + number + L"에 이름이 이미 " + std::to_wstring(kMaxSingingNames) +
               L"개 (" + name + L")");
      break;
    case SingingNameKept::kForEntry:
      DebugLog(L"[SONG] 부른 사람: " + name + L" (연주 " + number + L", 일곱째 마디의 기록에 넣음)");
      break;
    case SingingNameKept::kInEntry:
      DebugLog(L"[SONG] 부른 사람: " + name + L" (연주 " + number + L", 기록에 더함)");
      break;
    case SingingNameKept::kEntryGone:
      DebugLog(L"[SONG] 부른 사람: " + name + L" (연주 " + number + L", 기록이 지워져 있음)");
      break;
  }
}

void HandleFavSave(const std::wstring& message) { SaveFavorites(ArgumentOf(message)); }

void HandleReservationSave(const std::wstring& message) { SaveReservationQueue(ArgumentOf(message)); }

void HandleSwitchToKoreanIme(const std::wstring&) {
  // The browser window's renderer does not follow a system input-method switch; the page composes
  // Hangul from key codes itself, so there is nothing to switch here.
  DebugLog(L"[IME] 한글 입력 전환 요청: 화면이 한글을 직접 조합하므로 전환하지 않음");
}

// Logs the song from three sources in turn, its companion text, the index file and the song list
// in memory, under one tag, so a title that differs between them can be traced to its source.
void HandleDumpSong(const std::wstring& message) {
  int n = LeadingInt(ArgumentOf(message));
  if (n <= 0) return;
  const std::wstring tag = L"[곡점검 " + std::to_wstring(n) + L"] ";

  std::wstring koTitle, koSinger, koLine1;
  bool found = ReadPopCompanionText(n, koTitle, koSinger, koLine1);
  DebugLog(tag + L"E파일 " + (found ? L"있음" : L"없음/못읽음") + L" 제목=[" + koTitle + L"] 가수=[" + koSinger +
           L"] 첫가사=[" + First16(koLine1) + L"] -> 제목초성=[" + ExtractChosung(koTitle) + L"]");

  bool hit = false;
  std::wstring idxTitle, idxSinger;
  std::filesystem::path index = plat::RealPath(L"<root>/system/popko.idx");
  if (!index.empty()) {
    plat::ReadFileLines(index, plat::kReadFileDefaultMaxBytes, [&](std::string_view line) {
      // The callback returns nothing and so cannot end the reading; it skips the lines after the
      // first match instead. The first line with the number wins.
      if (hit) return;
      // Takes off the carriage return of a Windows line end before the line is parsed.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == '#') return;
      if (std::optional<PopKoLine> parsed = ParsePopKoLine(line); parsed && parsed->number == n) {
        hit = true;
        idxTitle = std::move(parsed->title);
        idxSinger = std::move(parsed->singer);
      }
    });
  }
  DebugLog(tag + L"색인 " + (hit ? L"있음" : L"없음") + L" 제목=[" + idxTitle + L"] 가수=[" + idxSinger + L"]");

  // Held while the records are read in place and logged; other readers may go on, but a writer
  // waits.
  std::shared_lock lock(SongLibrary.SongListMutex);
  for (const SongRecord& s : SongLibrary.SongList) {
    if (s.id != n) continue;
    DebugLog(tag + L"목록 nat=[" + s.nat.wide() + L"] 제목=[" + s.title.wide() + L"] 가수=[" + s.singer.wide() +
             L"] 제목초성=[" + s.chosung.wide() + L"] 가수초성=[" + s.singerChosung.wide() + L"] 첫가사=[" +
             First16(s.line1.wide()) + L"]");
    // The first record with this number ends the dump, so the line after the loop is reached only
    // when none matches.
    return;
  }
  DebugLog(tag + L"목록에 없는 곡입니다");
}
