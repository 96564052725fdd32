/*
 * Tests the two side files of the song list: genre.idx, which supplies missing genres, and
 * popko.idx, which gives pop songs their Korean readings. Each is built from song texts, then
 * loaded into SongLibrary.SongList, and the readings can also be patched into songs.csv. The list
 * is shared by the process and guarded by SongListMutex; the build delays in SongIndexes are
 * shared as well, and the build tests set them to zero. Tests either fill the list directly or
 * write songs.csv and MIDI files and reload it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/text.h"
#include "platform/files.h"
#include "songs/song_catalog.h"
#include "songs/song_file_cache.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"
#include "temp_root.h"

namespace {

std::string U8(std::wstring_view w) { return WideToUtf8(w); }

SongRecord Song(int id, std::wstring nat = L"", std::wstring genre = L"") {
  SongRecord s;
  s.id = id;
  s.nat = std::move(nat);
  s.genre = std::move(genre);
  return s;
}

// The list lives in a global, so TearDown empties it; otherwise the next test would start with
// these songs. SetList takes the mutex exclusively and At takes it shared, as code that runs
// beside a loader must.
class SongIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSongByteCache(); }
  void TearDown() override {
    SetList({});
    ClearSongByteCache();
  }
  void SetList(std::vector<SongRecord> songs) {
    std::unique_lock lock(SongLibrary.SongListMutex);
    SongLibrary.SongList = std::move(songs);
  }
  SongRecord At(size_t i) {
    std::shared_lock lock(SongLibrary.SongListMutex);
    // Returns a copy, so the caller holds no reference into the list once the lock is gone. An
    // index past the end throws.
    return SongLibrary.SongList.at(i);
  }
  std::string Log() const { return root.Read("debug_log.txt"); }
  bool Exists(std::string_view name) const { return std::filesystem::exists(root.system(name)); }
  TempRoot root;
};

// A songs.csv row of 21 fields; the given columns replace the defaults (written as they are).
std::string Row(std::map<int, std::string> set) {
  std::string row;
  // The comma goes before every column but the first, so 21 columns have 20 commas. Row({{0, "8"},
  // {7, "x"}}) gives 8, then seven commas, x, and thirteen more commas. Values are not quoted
  // here; a caller whose text holds a comma passes the quotes too.
  for (int i = 0; i < kSongsCsvColumns; ++i) {
    if (i) row += ',';
    auto it = set.find(i);
    row += it != set.end() ? it->second : std::string();
  }
  return row;
}

}  // namespace

TEST_F(SongIndexTest, GenreIndexLines) {
  SetList({Song(12), Song(13), Song(14), Song(15), Song(16, L"", L"트로트"), Song(17), Song(18)});
  root.Write("genre.idx", "12\t" + U8(L"발라드") +
                              "\n"
                              "13\t\n"          // empty genre
                              "0\tzero\n"       // number not above 0
                              "-4\tneg\n"
                              "x14\tword\n"     // no leading number
                              "14\tA\tB\r\n"    // TAB kept inside the genre, CR cut
                              "15\tfirst\n15\tlast\n"  // last line wins
                              "16\tother\n"     // a song with a genre keeps it
                              "17 no tab\n"
                              "\n"
                              "99\tnot listed\n");
  // Two counts are in play. The index holds 5 usable numbers: 12, 14, 15, 16 and 99, with 15
  // counted once. Three of them reach the list, since 16 already has a genre and 99 is not listed.
  EXPECT_EQ(LoadGenreIndex(), 3);
  const std::wstring want[] = {L"발라드", L"", L"A\tB", L"last", L"트로트", L"", L""};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(At(i).genre, want[i]) << i;
  EXPECT_NE(Log().find(U8(L"장르 인덱스 로드: 5개 -> 곡목록 반영 3곡")), std::string::npos);

  std::filesystem::remove(root.system("genre.idx"));
  EXPECT_EQ(LoadGenreIndex(), 0);
}

TEST_F(SongIndexTest, GenreIndexBuild) {
  // Without the wait, BuildGenreIndexThread goes straight to its work. It is called here as a
  // plain function, so the index is on disk when it returns.
  SongIndexes.genreBuildDelayMs = 0;
  root.Write("P0001.txt", U8(L"1\n아리랑\n\n\n민요\n\n\n\n민요풍\n"));
  root.Write("P0002.txt", U8(L"2\n도라지\n"));
  int lines = 0;
  EXPECT_EQ(BuildGenreIndexText({1, 2, 3}, lines), "1\t" + U8(L"민요풍") + "\n");
  EXPECT_EQ(lines, 1);
  BuildGenreIndexThread({1, 2});
  EXPECT_EQ(root.Read("genre.idx"), "1\t" + U8(L"민요풍") + "\n");
  EXPECT_NE(Log().find(U8(L"장르 인덱스 생성 완료: 1곡")), std::string::npos);
}

// A line is cut at its first three TABs, all of which must be there, though the texts between them
// may be empty. The number is read from the leading digits, so 12abc gives 12, and it has to be
// above 0 and fit an int.
TEST(ParsePopKoLine, Cases) {
  struct Case {
    std::string line;
    bool ok;
    int number;
    std::wstring title, singer, line1;
  } cases[] = {
      {"7\t" + U8(L"안녕") + "\t" + U8(L"아델") + "\t" + U8(L"첫 줄"), true, 7, L"안녕", L"아델", L"첫 줄"},
      {"7\ta\tb\tc\td", true, 7, L"a", L"b", L"c\td"},  // a fourth TAB stays in the first line
      {"7\t\t\t", true, 7, L"", L"", L""},
      {"12abc\tt\ts\tl", true, 12, L"t", L"s", L"l"},
      {"7\ta\tb", false, 0, L"", L"", L""},   // only two TABs
      {"0\ta\tb\tc", false, 0, L"", L"", L""},
      {"-3\ta\tb\tc", false, 0, L"", L"", L""},
      {"x\ta\tb\tc", false, 0, L"", L"", L""},
      {"99999999999\ta\tb\tc", false, 0, L"", L"", L""},  // overflow names no song
      {"", false, 0, L"", L"", L""},
  };
  for (const Case& c : cases) {
    std::optional<PopKoLine> p = ParsePopKoLine(c.line);
    ASSERT_EQ(p.has_value(), c.ok) << c.line;
    // A refused line carries no value, so there is nothing further to compare.
    if (!p) continue;
    EXPECT_EQ(p->number, c.number) << c.line;
    EXPECT_EQ(p->title, c.title) << c.line;
    EXPECT_EQ(p->singer, c.singer) << c.line;
    EXPECT_EQ(p->line1, c.line1) << c.line;
  }
}

TEST_F(SongIndexTest, PopKoIndexAppliedToTheList) {
  SongRecord hello = Song(7, L"p");
  hello.chosung = L"old";
  hello.line1 = L"hello";
  SongRecord plain = Song(8, L"P");
  plain.chosung = L"keep";
  // Songs 7, 8 and 9 are pop songs, p or P alike, and 10 is not. 9 has no line in the index and
  // must be the one that the log names as lacking a reading.
  SetList({hello, plain, Song(9, L"p"), Song(10)});
  root.Write("popko.idx", "#POPKO2\n"
                          "# comment\n"
                          "7\t" + U8(L"안녕") + "\t" + U8(L"아델") + "\t" + U8(L"헬로 잇츠 미") +
                              "\r\n"
                              "8\tHello\t\t\n"  // no Hangul: chosung kept, koTitle set
                              "bad line\n"
                              "\n"
                              "500\tx\ty\tz\n");
  EXPECT_EQ(LoadPopKoIndex(), 2);
  SongRecord a = At(0), b = At(1);
  EXPECT_EQ(a.chosung, L"ㅇㄴ");
  EXPECT_EQ(a.singerChosung, L"ㅇㄷ");
  EXPECT_EQ(a.line1, L"헬로 잇츠 미");
  EXPECT_EQ(a.koTitle, L"안녕");
  EXPECT_EQ(a.koSinger, L"아델");
  EXPECT_EQ(b.chosung, L"keep");
  EXPECT_EQ(b.koTitle, L"Hello");
  EXPECT_EQ(LoadPopKoIndex(), 0);  // applied again: nothing changes
  const std::string log = Log();
  EXPECT_NE(log.find(U8(L"팝송 한글검색 인덱스 로드: 줄 3 / 한글제목 있는 줄 1 / 곡번호 일치 2 / 실제 반영 2 (목록 4곡)")),
            std::string::npos);
  EXPECT_NE(log.find(U8(L"팝송 한글검색: 목록의 팝송(nat=p) 3곡 중 한글읽기 없는 곡 1곡 (예: 9)")), std::string::npos);

  // An index of an older version is not applied and not patched in.
  root.Write("popko.idx", "#POPKO1\n7\ta\tb\tc\n");
  // The first line of the file is its version mark. Loading and patching both return 0 unless it
  // is the current one.
  EXPECT_FALSE(IsPopKoIndexCurrent());
  EXPECT_EQ(LoadPopKoIndex(), 0);
  EXPECT_EQ(PatchSongsCsvFromPopKo(), 0);
  EXPECT_NE(Log().find(U8(L"[POPKO] songs.csv 반영: 예전 판 색인이라 건너뜁니다")), std::string::npos);
}

TEST_F(SongIndexTest, AReloadPublishesTheListWithBothIndexesApplied) {
  // Pop song 7 with its readings in popko.idx, song 8 with its genre in genre.idx; songs.csv carries
  // neither, as a catalogue from an update or a base package does.
  root.Write("P0007.MID", "MThd");
  root.Write("P0008.MID", "MThd");
  root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n" + Row({{0, "7"}, {1, "p"}, {7, "Hello"}, {13, "hello"}}) +
                              "\n" + Row({{0, "8"}, {7, U8(L"노래")}}) + "\n");
  root.Write("genre.idx", "8\t" + U8(L"가요") + "\n");
  root.Write("popko.idx", "#POPKO2\n7\t" + U8(L"안녕") + "\t" + U8(L"아델") + "\t" + U8(L"헬로 잇츠 미") + "\n");

  // A reader that walks the list throughout never meets the pop song without its readings.
  std::atomic<bool> done{false};
  // Plain ints are enough: only the reader writes them while it runs, and the join comes before
  // they are read here.
  int seen = 0, bare = 0;
  std::thread reader([&] {
    while (!done.load()) {
      {
        std::shared_lock lock(SongLibrary.SongListMutex);
        for (const SongRecord& song : SongLibrary.SongList) {
          if (song.id != 7) continue;
          ++seen;
          // A load that published the list first and applied the indexes afterwards would leave a
          // gap in which song 7 is listed without koTitle. The reader holds the shared lock for a
          // whole walk, so it sees one published state at a time.
          if (song.koTitle.empty() || song.chosung != L"ㅇㄴ") ++bare;
        }
      }
      std::this_thread::yield();  // the reloads' writer gets its turn
    }
  });
  // Many reloads in a row give the reader many chances to look in between two steps of one.
  for (int i = 0; i < 40; ++i) ReloadSongDbWithIndexes();
  done = true;
  reader.join();
  EXPECT_EQ(bare, 0) << "of " << seen;

  // The page's whole list carries the readings and the genre.
  EXPECT_EQ(BuildSongListPayload(),
            U8(L"[{id:7,title:'Hello',subtitle:'',singer:'',tempo:0,genre:'',keys:'',chosung:'ㅇㄴ',singerChosung:'ㅇㄷ',"
               L"line1:'헬로 잇츠 미',koTitle:'안녕',koSinger:'아델'},{id:8,title:'노래',subtitle:'',singer:'',tempo:0,"
               L"genre:'가요',keys:'',chosung:'',singerChosung:'',line1:''}]"));
  // A plain load still leaves them to the passes.
  LoadSongDb();
  EXPECT_TRUE(At(0).koTitle.empty());
}

TEST_F(SongIndexTest, SongsCsvPatch) {
  root.Write("popko.idx", "#POPKO2\n"
                          "7\t" + U8(L"안녕") + "\t" + U8(L"아델") + "\t" + U8(L"헬로, \"잇츠\" 미") +
                              "\n"
                              "8\t" + U8(L"같음") + "\t" + U8(L"가수") + "\t" + U8(L"첫줄") +
                              "\n"
                              "9\t" + U8(L"짧은") + "\tx\ty\n");
  const std::string header(kSongsCsvHeader);
  // This row already holds what the index gives for song 8: its first line, ㄱㅇ from 같음 and ㄱㅅ from
  // 가수. It must not count as changed.
  const std::string same = Row({{0, "8"}, {1, "p"}, {13, U8(L"첫줄")}, {19, U8(L"ㄱㅇ")}, {20, U8(L"ㄱㅅ")}});
  const std::string before = "\xEF\xBB\xBF" + header + "\r\n" +
                             Row({{0, "7"}, {1, "p"}, {7, "\"Hello, World\""}, {12, "\"A\"\"dele\""}, {13, "\"old, line\""},
                                  {19, "HW"}, {20, "A"}}) +
                             "\r\n" + same + "\n\r\n" +
                             "9,p,short row\n" + Row({{0, "10"}, {7, "\"x\"\"y\""}}) + "\n";
  root.Write("songs.csv", before);
  // Only row 7 changes, and only in columns 13, 19 and 20; the quotes around its title and singer
  // come back as they were. Row 9 is in the index but has three fields, too few to patch, and 10
  // is not in the index. The whole file is written with CRLF ends and without the blank line, and
  // it keeps its mark.
  EXPECT_EQ(PatchSongsCsvFromPopKo(), 1);
  const std::string after = "\xEF\xBB\xBF" + header + "\r\n" +
                            Row({{0, "7"}, {1, "p"}, {7, "\"Hello, World\""}, {12, "\"A\"\"dele\""},
                                 {13, "\"" + U8(L"헬로, \"\"잇츠\"\" 미") + "\""}, {19, U8(L"ㅇㄴ")}, {20, U8(L"ㅇㄷ")}}) +
                            "\r\n" + same + "\r\n" + "9,p,short row\r\n" + Row({{0, "10"}, {7, "\"x\"\"y\""}}) + "\r\n";
  EXPECT_EQ(root.Read("songs.csv"), after);
  // The backup is the file as it was before the patch, mixed line ends included.
  EXPECT_EQ(root.Read("songs.csv.bak"), before);
  EXPECT_FALSE(Exists("songs.csv.tmp"));
  EXPECT_NE(Log().find(U8(L"[POPKO] songs.csv 반영 완료: 1줄 (이전 파일은 songs.csv.bak)")), std::string::npos);

  // A read-only catalogue is left alone; a rewritten one keeps its mode.
  EXPECT_EQ(std::filesystem::status(root.system("songs.csv")).permissions(),
            std::filesystem::status(root.system("songs.csv.bak")).permissions());
  std::filesystem::permissions(root.system("songs.csv"), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  // These readings differ from those in row 7, so there is something to patch and only the
  // read-only mode prevents it.
  root.Write("popko.idx", "#POPKO2\n7\tx\ty\tz\n");
  EXPECT_EQ(PatchSongsCsvFromPopKo(), 0);
  EXPECT_EQ(root.Read("songs.csv"), after);
  std::filesystem::permissions(root.system("songs.csv"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  // Puts back the readings that row 7 already carries, so that the next call finds an index to
  // apply but no difference.
  root.Write("popko.idx", "#POPKO2\n7\t" + U8(L"안녕") + "\t" + U8(L"아델") + "\t" + U8(L"헬로, \"잇츠\" 미") + "\n");

  // Nothing left to change: the file, its time and the .bak stay as they are.
  std::filesystem::remove(root.system("songs.csv.bak"));
  const auto stamp = plat::StatFile(root.system("songs.csv"));
  EXPECT_EQ(PatchSongsCsvFromPopKo(), 0);
  // An equal stamp shows that the file was not written again, even with the same bytes.
  EXPECT_EQ(plat::StatFile(root.system("songs.csv")), stamp);
  EXPECT_FALSE(Exists("songs.csv.bak"));
  EXPECT_NE(Log().find(U8(L"[POPKO] songs.csv 반영: 바뀐 줄이 없어 파일을 건드리지 않았습니다")), std::string::npos);
}

TEST_F(SongIndexTest, SongsCsvPatchFailures) {
  struct Case {
    const char* index;  // nullptr: no popko.idx
    bool csv;
    std::wstring log;
  } cases[] = {
      {nullptr, true, L"[POPKO] songs.csv 반영: popko.idx 가 없습니다"},
      {"#POPKO2\n\n# only comments\n", true, L"[POPKO] songs.csv 반영: 인덱스가 비어 있습니다"},
      {"#POPKO2\n7\ta\tb\tc\n", false, L"[POPKO] songs.csv 를 열지 못했습니다"},
  };
  for (const Case& c : cases) {
    // Both files go before each round, so that a case without an index or without a catalogue does
    // not meet the ones left by the round before.
    std::filesystem::remove(root.system("popko.idx"));
    std::filesystem::remove(root.system("songs.csv"));
    if (c.index) root.Write("popko.idx", c.index);
    if (c.csv) root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n");
    EXPECT_EQ(PatchSongsCsvFromPopKo(), 0) << U8(c.log);
    EXPECT_NE(Log().find(U8(c.log)), std::string::npos) << U8(c.log);
  }
}

TEST_F(SongIndexTest, PopKoIndexBuildAndStart) {
  SongIndexes.popKoBuildDelayMs = 0;
  SongIndexes.popKoSyncDelayMs = 0;
  // The TAB in the title and the CR in the lyric line would break an index whose fields end at
  // TABs and whose entries end at line breaks. Both become spaces, and the ~ is dropped.
  root.Write("E0007.txt", U8(L"안녕\t하세요\n아델\n>\n헬로~ 잇츠\r미\n"));
  root.Write("E0008.txt", "");
  int read = 0;
  EXPECT_EQ(BuildPopKoIndexText({7, 8}, read),
            "#POPKO2\n7\t" + U8(L"안녕 하세요") + "\t" + U8(L"아델") + "\t" + U8(L"헬로 잇츠 미") + "\n");
  // The empty E0008.txt gives no texts, so it is neither counted nor written.
  EXPECT_EQ(read, 1);

  // E files only outside the list: nothing is built.
  SetList({Song(1)});
  // With a list that holds song 1 alone, neither E file belongs to a listed song. The log still
  // says 2, because files are counted by name and the empty one is among them.
  StartPopKoIndexBuild();
  EXPECT_FALSE(Exists("popko.idx"));
  EXPECT_NE(Log().find(U8(L"팝송 한글검색: E 파일 2개가 모두 목록 밖 - 건너뜀")), std::string::npos);

  // An older index is removed at start.
  SetList({});
  root.Write("popko.idx", "#POPKO1\n");
  StartPopKoIndexBuild();
  EXPECT_FALSE(Exists("popko.idx"));
  // The numbers come from the names of the E files, sorted, so 8 is included although its file is
  // empty.
  EXPECT_EQ(CollectPopTextSongNumbers(), (std::vector<int>{7, 8}));
}
