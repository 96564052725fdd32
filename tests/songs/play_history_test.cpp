// Play history and favourites files: reading, the end-of-run mark, saving and the page payloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "songs/play_history.h"
#include "temp_root.h"

namespace {

PlayHistoryEntry H(int id, std::wstring title, std::wstring time, std::vector<std::wstring> names, bool ins) {
  return {id, std::move(title), std::move(time), std::move(names), ins};
}

TEST(PlayHistory, ParsesLines) {
  struct Case {
    std::string file;
    std::vector<PlayHistoryEntry> want;
  };
  const std::vector<Case> cases = {
      {"12\t사랑\t2024-05-01 20:15", {H(12, L"사랑", L"2024-05-01 20:15", {}, false)}},
      {"7\tA\tT\t철수;;영희\t1\r\n", {H(7, L"A", L"T", {L"철수", L"영희"}, true)}},
      {"\n\n1\tA\tT\t\t0\n2\tB\n\nx\tC\tT\t\t2\n", {H(1, L"A", L"T", {}, false), H(0, L"C", L"T", {}, false)}},
      {"5\t\t\t\t1", {H(5, L"", L"", {}, true)}},
      {"8\tA\tT\t민수\a; 영희 \t1", {H(8, L"A", L"T", {L"영희"}, true)}},  // names as the program keeps them
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePlayHistory(c.file), c.want) << c.file;
}

TEST(PlayHistory, ParsesFavourites) {
  struct Case {
    std::string file;
    std::vector<FavoriteEntry> want;
  };
  const std::vector<Case> cases = {
      {"철수\t12\t사랑 (live)\t2\t-1\t1\n", {{L"철수", 12, L"사랑 (live)", 2, -1, 1}}},
      {"a\t3\tT\t1\t2", {{L"a", 3, L"T", 1, 2, -1}}},
      {"a\t3\tT\r\nb\tx\tU\t\t\t", {{L"a", 3, L"T", 0, 0, -1}, {L"b", 0, L"U", 0, 0, 0}}},
      {"only\ttwo\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFavorites(c.file), c.want) << c.file;
}

TEST(PlayHistory, MarksTheLastLineAsEndOfRun) {
  struct Case {
    std::string file;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"1\tA\tT", "1\tA\tT\t\t1"},
      {"1\tA\tT\t철수\t0", "1\tA\tT\t철수\t1"},
      {"1\tA\tT\t\t0\n2\tB\tT\t\t0\n\n\n", "1\tA\tT\t\t0\n2\tB\tT\t\t1\n\n\n"},
      {"1\tA\tT\t\t0\r\n2\tB\tT\t\t0\r\n", "1\tA\tT\t\t0\r\n2\tB\tT\t\t1\r\n"},
      {"1\tA\tT\tx\t0\textra", "1\tA\tT\tx\t0\t1"},
      {"\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkEndOfRun(c.file), c.want) << c.file;
}

TEST(PlayHistory, SavesMarksAndReloadsThroughTheFiles) {
  TempRoot root;
  ASSERT_TRUE(SavePlayHistory(L"3\t사랑\t2024-01-02 03:04\t철수\t1\n4\t이별\t2024-01-02 03:09\t\t0"));
  EXPECT_EQ(root.Read("history.log"), "3\t사랑\t2024-01-02 03:04\t철수\t1\n4\t이별\t2024-01-02 03:09\t\t0");
  MarkLastHistoryInsUsed();
  EXPECT_EQ(root.Read("history.log"), "3\t사랑\t2024-01-02 03:04\t철수\t1\n4\t이별\t2024-01-02 03:09\t\t1");
  LoadPlayHistory();
  ASSERT_EQ(SongHistory.history.size(), 2u);
  EXPECT_TRUE(SongHistory.history[1].insUsed);
  EXPECT_EQ(BuildHistoryPayload(),
            L"[{id:3,title:'사랑',time:'2024-01-02 03:04',performers:['철수'],insUsed:true},"
            L"{id:4,title:'이별',time:'2024-01-02 03:09',performers:[],insUsed:true}]");

  ASSERT_TRUE(SavePlayHistory(L""));
  EXPECT_EQ(root.Read("history.log"), "");
  MarkLastHistoryInsUsed();
  EXPECT_EQ(root.Read("history.log"), "");

  ASSERT_TRUE(SaveFavorites(L"it's\t5\ta\\b\t0\t0\t-1"));
  LoadFavorites();
  EXPECT_EQ(BuildFavoritesPayload(), L"[{name:'it\\'s',id:5,title:'a\\\\b',t:0,p:0,km:-1}]");
}

// A page loaded again in the same run is booted from what the page before it saved, not from the
// lists read at start: that page's next save would otherwise write the old lists over the files.
TEST(PlayHistory, APageLoadGetsTheListsThePageLastSaved) {
  struct Case {
    const char* what;
    bool writable;  // false: history.log and favorites.log are folders, so no file can be written
  };
  const std::vector<Case> cases = {{"files written", true}, {"files not written", false}};
  for (const Case& c : cases) {
    TempRoot root;
    root.Write("history.log", "1\t옛 노래\t2024-01-01 10:00\t\t1");
    root.Write("favorites.log", "옛 세트\t1\t옛 노래\t0\t0\t-1");
    LoadPlayHistory();
    LoadFavorites();
    if (!c.writable) {
      std::filesystem::remove(root.system("history.log"));
      std::filesystem::remove(root.system("favorites.log"));
      std::filesystem::create_directory(root.system("history.log"));
      std::filesystem::create_directory(root.system("favorites.log"));
    }
    EXPECT_EQ(SavePlayHistory(L"1\t옛 노래\t2024-01-01 10:00\t\t1\n2\t새 노래\t2024-01-01 10:05\t민수\t1"), c.writable)
        << c.what;
    EXPECT_EQ(SaveFavorites(L"새 세트\t2\t새 노래 (live)\t1\t-2\t2"), c.writable) << c.what;
    EXPECT_EQ(BuildHistoryPayload(),
              L"[{id:1,title:'옛 노래',time:'2024-01-01 10:00',performers:[],insUsed:true},"
              L"{id:2,title:'새 노래',time:'2024-01-01 10:05',performers:['민수'],insUsed:true}]")
        << c.what;
    EXPECT_EQ(BuildFavoritesPayload(), L"[{name:'새 세트',id:2,title:'새 노래 (live)',t:1,p:-2,km:2}]") << c.what;
    // An emptied list is booted empty.
    SavePlayHistory(L"");
    SaveFavorites(L"");
    EXPECT_EQ(BuildHistoryPayload(), L"[]") << c.what;
    EXPECT_EQ(BuildFavoritesPayload(), L"[]") << c.what;
  }
}

// Every singing that reaches its seventh bar gets one entry, made by the program whether a page is
// there or not: appended to the file, handed to the page, kept by a page's save made before the
// page got it, and kept out once the operator took it out.
TEST(PlayHistory, EachSingingThatReachesItsSeventhBarGetsOneEntry) {
  TempRoot root;
  root.Write("history.log", "1\t옛 노래\t2024-01-01 10:00\t\t1\n");
  SongHistory.historyRead = false;  // the start-up load has not read it yet: the entry goes after it
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d)";
  const auto fileIs = [&](const std::string& pattern) {
    return std::regex_match(root.Read("history.log"), std::regex(pattern));
  };

  const uint32_t first = BeginSinging(1003, L"봄\t노래", 3840);
  EXPECT_FALSE(RecordSingingAt(first, 3839)) << "before its seventh bar";
  EXPECT_FALSE(RecordSingingAt(first + 1, 5000)) << "a tick of another singing";
  const std::optional<std::wstring> made = RecordSingingAt(first, 3840);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->rfind(L"try{ takeSongHistoryEntry(" + std::to_wstring(first) + L",{id:1003,title:'봄 노래',time:'", 0), 0u)
      << WideToUtf8(*made);
  EXPECT_FALSE(RecordSingingAt(first, 9000)) << "once";
  EXPECT_TRUE(fileIs("1\t옛 노래\t2024-01-01 10:00\t\t1\n1003\t봄 노래\t" + time + "\t\t0"));
  EXPECT_EQ(SingingOnScreen().entry, SingingEntry::kMade);

  // The same song again: a singing of its own, with its own entry.
  const uint32_t second = BeginSinging(1003, L"봄", 3840);
  EXPECT_NE(second, first);
  EXPECT_EQ(SingingOnScreen().entry, SingingEntry::kNotYet);
  ASSERT_TRUE(RecordSingingAt(second, 4000));
  EXPECT_EQ(NewestMadeSinging(), second);
  EXPECT_EQ(SongHistory.history.size(), 3u);

  // The page held the first entry only when it named the singer and took the old line out: the
  // second entry stays after its list.
  NotePageHoldsHistory(first);
  ASSERT_TRUE(SavePlayHistory(L"1003\t봄 노래\t2024-05-01 20:15\t영희\t1"));
  EXPECT_TRUE(fileIs("1003\t봄 노래\t2024-05-01 20:15\t영희\t1\n1003\t봄\t" + time + "\t\t0"));
  EXPECT_EQ(SongHistory.history.size(), 2u);
  EXPECT_NE(BuildHistoryPayload().find(L"{id:1003,title:'봄',time:'"), std::wstring::npos);
  // Once the page holds it, its saves stand as they are: here, the operator took it out.
  NotePageHoldsHistory(second);
  ASSERT_TRUE(SavePlayHistory(L"1003\t봄 노래\t2024-05-01 20:15\t영희\t1"));
  EXPECT_EQ(root.Read("history.log"), "1003\t봄 노래\t2024-05-01 20:15\t영희\t1");
  NoteSingingEntryTakenOut(first);  // not the singing on screen
  EXPECT_EQ(SingingOnScreen().entry, SingingEntry::kMade);
  NoteSingingEntryTakenOut(second);
  EXPECT_EQ(SingingOnScreen().entry, SingingEntry::kTakenOut);
  EXPECT_FALSE(RecordSingingAt(second, 9000)) << "it stays out";

  // No entry: after the home screen, for a song without a number, for a song without a seventh bar.
  EndSinging();
  EXPECT_EQ(SingingOnScreen().serial, 0u);
  EXPECT_FALSE(RecordSingingAt(second, 9000));
  EXPECT_FALSE(RecordSingingAt(0, 9000));
  EXPECT_FALSE(RecordSingingAt(BeginSinging(0, L"번호 없음", 0), 10));
  EXPECT_FALSE(RecordSingingAt(BeginSinging(5, L"짧은 곡", kNoSeventhBar), kNoSeventhBar - 1));
  EndSinging();
  EXPECT_EQ(root.Read("history.log"), "1003\t봄 노래\t2024-05-01 20:15\t영희\t1");
}

// The names entered for a singing are the program's to keep from the moment they are entered:
// the entry its seventh bar makes carries them with no page there, and a name entered after that
// reaches the entry in the file, whether or not a page holds it yet.
TEST(PlayHistory, NamesEnteredForASingingReachItsEntry) {
  TempRoot root;
  root.Write("history.log", "1\t옛 노래\t2024-01-01 10:00\t\t1\r\n");
  LoadPlayHistory();
  SongHistory.unheld.clear();
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d)";
  const auto fileIs = [&](const std::string& pattern) {
    return std::regex_match(root.Read("history.log"), std::regex(pattern));
  };

  const uint32_t singing = BeginSinging(1006, L"가을", 3840);
  EXPECT_EQ(AddSingingName(singing + 1, L"남"), SingingNameKept::kNotOnScreen);
  EXPECT_EQ(AddSingingName(singing, L"영희"), SingingNameKept::kForEntry);
  EXPECT_EQ(root.Read("history.log"), "1\t옛 노래\t2024-01-01 10:00\t\t1\r\n") << "no entry before the seventh bar";
  const std::optional<std::wstring> made = RecordSingingAt(singing, 3840);
  ASSERT_TRUE(made);
  EXPECT_NE(made->find(L"performers:['영희'],insUsed:true}"), std::wstring::npos) << WideToUtf8(*made);
  EXPECT_TRUE(fileIs("1\t옛 노래\t2024-01-01 10:00\t\t1\r\n1006\t가을\t" + time + "\t영희\t1"));

  // No page holds the entry yet: a name reaches it in the file, and a save the page made before it
  // had the entry keeps it, names and all.
  EXPECT_EQ(AddSingingName(singing, L"민수"), SingingNameKept::kInEntry);
  EXPECT_TRUE(fileIs("1\t옛 노래\t2024-01-01 10:00\t\t1\r\n1006\t가을\t" + time + "\t영희;민수\t1"));
  ASSERT_TRUE(SavePlayHistory(L"1\t옛 노래\t2024-01-01 10:00\t\t1"));
  EXPECT_TRUE(fileIs("1\t옛 노래\t2024-01-01 10:00\t\t1\n1006\t가을\t" + time + "\t영희;민수\t1"));
  EXPECT_NE(BuildHistoryPayload().find(L"performers:['영희','민수'],insUsed:true}"), std::wstring::npos);

  // Held by the page: a name changes the entry's own line only.
  NotePageHoldsHistory(singing);
  const std::wstring entryTime = SongHistory.history.back().time;
  ASSERT_TRUE(SavePlayHistory(L"1\t옛 노래\t2024-01-01 10:00\t\t1\r\n2\tB\tT\n1006\t가을\t" + entryTime + L"\t영희;민수\t1\n"));
  EXPECT_EQ(AddSingingName(singing, L"철수"), SingingNameKept::kInEntry);
  EXPECT_EQ(root.Read("history.log"),
            "1\t옛 노래\t2024-01-01 10:00\t\t1\r\n2\tB\tT\n1006\t가을\t" + WideToUtf8(entryTime) + "\t영희;민수;철수\t1\n");
  EXPECT_EQ(SingingOnScreen().performers, (std::vector<std::wstring>{L"영희", L"민수", L"철수"}));

  // Taken out by the operator: the name is kept with the singing, the file stays as the page left it.
  ASSERT_TRUE(SavePlayHistory(L"1\t옛 노래\t2024-01-01 10:00\t\t1"));
  NoteSingingEntryTakenOut(singing);
  EXPECT_EQ(AddSingingName(singing, L"지수"), SingingNameKept::kEntryGone);
  EXPECT_EQ(root.Read("history.log"), "1\t옛 노래\t2024-01-01 10:00\t\t1");

  // The next singing starts with no names; the home screen has no singing.
  const uint32_t next = BeginSinging(1006, L"가을", 3840);
  EXPECT_TRUE(SingingOnScreen().performers.empty());
  EXPECT_EQ(AddSingingName(singing, L"영희"), SingingNameKept::kNotOnScreen);
  ASSERT_TRUE(RecordSingingAt(next, 4000));
  EXPECT_TRUE(fileIs("1\t옛 노래\t2024-01-01 10:00\t\t1\n1006\t가을\t" + time + "\t\t0"));
  EndSinging();
  EXPECT_EQ(AddSingingName(next, L"영희"), SingingNameKept::kNotOnScreen);
  NotePageHoldsHistory(next);

  // The page's whole-list save is held to the rule of a name sent alone: the file holds the names
  // the program keeps (at most kMaxSingingNames an entry), and a line whose names all stand is
  // written as it came.
  std::wstring seventy;
  std::string sixtyFour;
  for (int i = 0; i < 70; ++i) {
    seventy += (i ? L";" : L"") + std::wstring(L"가") + std::to_wstring(i);
    if (i < 64) sixtyFour += (i ? ";" : "") + std::string("가") + std::to_string(i);
  }
  struct Save {
    std::wstring sent;
    std::string file;
  };
  const std::vector<Save> saves = {
      {L"1\tA\tT\t민수\a\t1", "1\tA\tT\t\t1"},
      {L"1\tA\tT\t민수\a;영희\t1\r\n2\tB\tT\t철수\t0", "1\tA\tT\t영희\t1\r\n2\tB\tT\t철수\t0"},
      {L"1\tA\tT\t 영희 ;철\uFFFD수;" + std::wstring(33, L'가') + L"\t1\textra", "1\tA\tT\t영희\t1\textra"},
      {L"1\tA\tT\t" + seventy + L"\t1", "1\tA\tT\t" + sixtyFour + "\t1"},
      {L"1\tA\tT\t철수;;영희\t1\n\n2\tB", "1\tA\tT\t철수;;영희\t1\n\n2\tB"},
  };
  for (const Save& c : saves) {
    ASSERT_TRUE(SavePlayHistory(c.sent));
    EXPECT_EQ(root.Read("history.log"), c.file) << WideToUtf8(c.sent);
    EXPECT_EQ(SongHistory.history, ParsePlayHistory(c.file)) << "the list a page gets is the file's";
  }
}

TEST(PlayHistory, PerformerNamesAreChecked) {
  struct Case {
    std::wstring sent;
    std::wstring kept;  // empty: refused
  };
  const std::vector<Case> cases = {
      {L"영희", L"영희"},
      {L"  김 영희\u3000", L"김 영희"},
      {L"Anne-Marie", L"Anne-Marie"},
      {std::wstring(32, L'가'), std::wstring(32, L'가')},
      {std::wstring(33, L'가'), L""},
      {L"", L""},
      {L"   ", L""},
      {L"철;수", L""},
      {L"철\t수", L""},
      {L"철\n수", L""},
      {L"철\u0001수", L""},
      {L"철\uFFFD수", L""},
  };
  for (const Case& c : cases) {
    std::wstring why;
    EXPECT_EQ(CheckedPerformerName(c.sent, why), c.kept) << WideToUtf8(c.sent);
    EXPECT_EQ(why.empty(), !c.kept.empty()) << WideToUtf8(c.sent);
  }
}

TEST(PlayHistory, LinesAndTimesAsThePageWritesThem) {
  EXPECT_EQ(HistoryLine(H(7, L"a\tb\nc", L"T", {L"철;수", L"", L"영희"}, true)), "7\ta b c\tT\t철수;영희\t1");
  EXPECT_EQ(HistoryTimeText(2024, 5, 1, 9, 3), L"2024-05-01 09:03");
}

TEST(PlayHistory, MissingFilesGiveEmptyLists) {
  TempRoot root;
  SongHistory.history = {H(1, L"x", L"y", {}, false)};
  LoadPlayHistory();
  LoadFavorites();
  EXPECT_TRUE(SongHistory.history.empty());
  EXPECT_EQ(BuildHistoryPayload(), L"[]");
  EXPECT_EQ(BuildFavoritesPayload(), L"[]");
  MarkLastHistoryInsUsed();
  EXPECT_FALSE(std::filesystem::exists(root.system("history.log")));
}

}  // namespace
