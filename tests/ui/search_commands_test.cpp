// The history, favourites and song-check commands through the main page's dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "songs/play_history.h"
#include "songs/song_list.h"
#include "ui/page_commands.h"

namespace {

// "<missing>" differs from "", which matters for the empty history save: it must leave a file of
// zero bytes.
std::string SystemFile(const TempRoot& root, const char* name) {
  return plat::ReadFileBytes(root.path() / "system" / name).value_or("<missing>");
}

// Decoded to wide text so Korean words can be searched; positions in it count wide characters, not
// bytes.
std::wstring Log(const TempRoot& root) { return Utf8ToWide(SystemFile(root, "debug_log.txt")); }

TEST(SearchCommands, SavesWriteTheWholeTextExactly) {
  TempRoot root;
  struct Case {
    std::wstring message;
    const char* file;
    std::string want;
  };
  // Everything after the command's first colon is stored as UTF-8 with nothing added or trimmed,
  // so tabs, line breaks and the later colon in "a:b" survive. The second save runs over the first
  // one's file and must leave it empty, which shows that a save replaces and does not append.
  const std::vector<Case> cases = {
      {L"HISTORY_SAVE:12\t사랑\t2024-05-01 20:15\t철수;영희\t1\n13\tB\t2024-05-01 20:19\t\t0", "history.log",
       "12\t사랑\t2024-05-01 20:15\t철수;영희\t1\n13\tB\t2024-05-01 20:19\t\t0"},
      {L"HISTORY_SAVE:", "history.log", ""},
      {L"FAV_SAVE:철수\t12\t사랑 (live)\t2\t0\t-1", "favorites.log", "철수\t12\t사랑 (live)\t2\t0\t-1"},
      {L"FAV_SAVE:a:b\t1\tT\t0\t0\t1", "favorites.log", "a:b\t1\tT\t0\t0\t1"},
  };
  for (const Case& c : cases) {
    DispatchPageCommand(c.message, MainPageCommandStages());
    EXPECT_EQ(SystemFile(root, c.file), c.want) << WideToUtf8(c.message);
  }
}

// A name the page sends for the singing on screen is kept for its entry; a bad command is logged
// and keeps nothing.
TEST(SearchCommands, SingingNamesAreCheckedAndKept) {
  TempRoot root;
  // The number returned here identifies the singing, and a name is taken only when its command
  // carries the same number.
  const uint32_t singing = BeginSinging(1006, L"가을", 3840);
  const std::wstring at = std::to_wstring(singing);
  struct Case {
    std::wstring message;
    std::wstring logged;
  };
  // The number must be whole digits from 1 up to the uint32_t limit; 4294967296 is one past it.
  // The next number, singing + 1, is well formed but belongs to no singing on screen. The name is
  // all that follows the second colon, so "::)" gives ":)", and outer spaces are trimmed. A ';' is
  // refused because it separates names in a history line.
  const std::vector<Case> cases = {
      {L"SINGING_NAME:" + at + L":영희", L"부른 사람: 영희"},
      {L"SINGING_NAME:" + at + L": 김 민수 ", L"부른 사람: 김 민수"},
      {L"SINGING_NAME:" + at + L"::)", L"부른 사람: :)"},
      {L"SINGING_NAME:" + std::to_wstring(singing + 1) + L":철수", L"지금 화면의 연주가 아님"},
      {L"SINGING_NAME:0:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:-1:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:4294967296:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:99999999999999999999:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:" + at + L"x:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:철수", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:", L"연주 번호가 잘못됨"},
      {L"SINGING_NAME:" + at + L":", L"빈 이름"},
      {L"SINGING_NAME:" + at + L":" + std::wstring(40, L'가'), L"이름이 너무 김"},
      {L"SINGING_NAME:" + at + L":철;수", L"쓸 수 없는 글자"},
      {L"SINGING_NAME:" + at + L":철\uFFFD수", L"UTF-8이 아닌 글자"},
      {L"SINGING_NAME:" + at + L":민수\a", L"쓸 수 없는 글자"},
  };
  for (const Case& c : cases) {
    // The search starts at the log's earlier length, so the same words logged by a previous row
    // cannot satisfy this one.
    const size_t before = Log(root).size();
    DispatchPageCommand(c.message, MainPageCommandStages());
    EXPECT_NE(Log(root).find(c.logged, before), std::wstring::npos) << WideToUtf8(c.message);
  }
  // Only the first three rows were accepted, in the order sent and without outer spaces.
  EXPECT_EQ(SingingOnScreen().performers, (std::vector<std::wstring>{L"영희", L"김 민수", L":)"}));
  // A page that piles names up is stopped at the bound.
  for (int i = 0; i < 100; ++i) DispatchPageCommand(L"SINGING_NAME:" + at + L":가" + std::to_wstring(i), MainPageCommandStages());
  // Three names are already kept, so 61 of the 100 fit before the bound of 64 and the other 39 are
  // refused.
  EXPECT_EQ(SingingOnScreen().performers.size(), kMaxSingingNames);
  EXPECT_NE(Log(root).find(L"이름이 이미 64개"), std::wstring::npos);
  // The page's whole-list save keeps the names the singing kept, and no other: a name refused
  // alone, and those past the bound, stay out of history.log as well.
  std::wstring names = L"민수\a";
  // The list becomes one refused name, the 64 kept ones and six new ones, 71 in all.
  for (const std::wstring& n : SingingOnScreen().performers) names += L";" + n;
  for (int i = 0; i < 6; ++i) names += L";나" + std::to_wstring(i);
  DispatchPageCommand(L"HISTORY_SAVE:1006\t가을\t2024-05-01 20:15\t" + names + L"\t1", MainPageCommandStages());
  const std::vector<PlayHistoryEntry> saved = ParsePlayHistory(SystemFile(root, "history.log"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].performers, SingingOnScreen().performers);
  // Looks at the raw bytes, not the parsed entry, so the control character must be gone from the
  // file itself.
  EXPECT_EQ(SystemFile(root, "history.log").find('\a'), std::string::npos);
  // Seven are left out: the name with the control character and the six that were never kept.
  EXPECT_NE(Log(root).find(L"부른 사람 이름 7개를 뺌"), std::wstring::npos);
  EndSinging();
}

TEST(SearchCommands, DumpSongLogsWhatIsKnown) {
  TempRoot root;
  // The header, blank, note and non-numeric lines must be skipped. Song 7 appears twice, and the
  // log lines below expect the first of the two.
  plat::WriteFileAtomic(root.path() / "system" / "popko.idx",
                        "#POPKO2\n\n# note\nx\tno\tno\tno\n7\t러브\t비틀즈\t첫 줄\r\n7\t둘째\t가수\tz\n");
  {
    // The scope releases the lock before the commands are dispatched, since they look the song up
    // in this same list.
    std::unique_lock lock(SongLibrary.SongListMutex);
    SongRecord s;
    s.id = 7;
    s.nat = L"p";
    s.title = L"Love";
    s.singer = L"Beatles";
    s.chosung = L"ㄹㅂ";
    // Twenty characters, of which the log line shows the first sixteen.
    s.line1 = L"12345678901234567890";
    SongLibrary.SongList = {s};
  }
  DispatchPageCommand(L"DUMP_SONG:7", MainPageCommandStages());
  DispatchPageCommand(L"DUMP_SONG:8", MainPageCommandStages());
  DispatchPageCommand(L"DUMP_SONG:0", MainPageCommandStages());
  DispatchPageCommand(L"DUMP_SONG:x", MainPageCommandStages());
  std::wstring log = Log(root);
  EXPECT_NE(log.find(L"[곡점검 7] E파일 없음/못읽음 제목=[] 가수=[] 첫가사=[] -> 제목초성=[]"), std::wstring::npos);
  EXPECT_NE(log.find(L"[곡점검 7] 색인 있음 제목=[러브] 가수=[비틀즈]"), std::wstring::npos);
  EXPECT_NE(log.find(L"[곡점검 7] 목록 nat=[p] 제목=[Love] 가수=[Beatles] 제목초성=[ㄹㅂ] 가수초성=[] 첫가사=[1234567890123456]"),
            std::wstring::npos);
  // A song found nowhere still gets its lines, one for the index and one for the list.
  EXPECT_NE(log.find(L"[곡점검 8] 색인 없음 제목=[] 가수=[]"), std::wstring::npos);
  EXPECT_NE(log.find(L"[곡점검 8] 목록에 없는 곡입니다"), std::wstring::npos);
  // Song 0 is no song, so it leaves no line at all.
  EXPECT_EQ(log.find(L"[곡점검 0]"), std::wstring::npos);
  {
    std::unique_lock lock(SongLibrary.SongListMutex);
    SongLibrary.SongList.clear();
  }
}

TEST(SearchCommands, KoreanInputSwitchIsLogged) {
  TempRoot root;
  DispatchPageCommand(L"SWITCH_TO_KOREAN_IME", MainPageCommandStages());
  // Only the tag is looked for, so the test does not depend on which outcome the line reports.
  EXPECT_NE(Log(root).find(L"[IME]"), std::wstring::npos);
}

}  // namespace
