/*
 * Follows song text files from raw bytes to rows of songs.csv and checks each stage. The plain
 * tests hand strings to the decoding, line, initials and CSV helpers. The fixture tests write P
 * and E files into a temporary root, call BuildSongsCsvRow, MergeSongsCsvRows or
 * RegenerateSongsCsv, and compare whole files and log lines. RowFromSongText pins the content of a
 * row literally; later tests call BuildSongsCsvRow for their expected rows, so they check merging
 * and order rather than content. The song byte cache outlives a single test, which is why it is
 * emptied between tests and between rounds that swap the root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "base/text.h"
#include "common/catalogue_forms.h"
#include "midi_bytes.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"
#include "songs/song_file_cache.h"
#include "temp_root.h"

namespace {

std::string U8(std::wstring_view w) { return WideToUtf8(w); }

// Writes the byte order mark and then two bytes for each wchar_t, so it suits characters up to
// U+FFFF and makes no surrogate pairs. 가 is U+AC00: hi is AC and lo is 00, which gives FF FE 00 AC
// in little endian. The braces build a two-byte string, so the zero byte is kept.
std::string Utf16(std::wstring_view w, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (wchar_t c : w) {
    const char hi = char((c >> 8) & 0xFF), lo = char(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// The cache is keyed by paths such as <root>/system/P0007.txt, which are the same in each test
// although the folder behind them differs. Emptying it on both sides keeps one test's bytes from
// answering another's read.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSongByteCache(); }
  void TearDown() override { ClearSongByteCache(); }
  void Text(const std::string& name, std::wstring_view text) { root.Write(name, U8(text)); }
  std::string Log() const { return root.Read("debug_log.txt"); }
  TempRoot root;
};

}  // namespace

// The mark decides the encoding: FF FE and FE FF select UTF-16 and are dropped, while a UTF-8 mark
// stays in the output. Half a unit at the end is dropped too: 가 plus "x" is FF FE 00 AC 78, and
// only 가 comes out. A single FF is too short to be a mark and goes through the code page.
TEST(DecodeTextToUtf8, ByteOrderMarksAndCodePages) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"UTF-16 LE", Utf16(L"아리랑\n", false), U8(L"아리랑\n")},
      {"UTF-16 LE odd byte", Utf16(L"가", false) + "x", U8(L"가")},
      {"UTF-16 BE", Utf16(L"도라지", true), U8(L"도라지")},
      {"CP949", plat::WideToAnsi(L"밀양 아리랑"), U8(L"밀양 아리랑")},
      {"UTF-8 keeps its mark", "\xEF\xBB\xBF" + U8(L"강강술래"), "\xEF\xBB\xBF" + U8(L"강강술래")},
      {"ASCII", "abc", "abc"},
      {"empty", "", ""},
      {"one FF byte", "\xFF", U8(plat::AnsiToWide("\xFF"))},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTextToUtf8(c.bytes), c.utf8) << c.what;
}

TEST(TakeSongTextLines, MarkCrAndNulRemoved) {
  const std::vector<std::wstring> want{L"12", L"제목", L"", L"a\tb"};
  // The mark is a literal of its own because a hex escape would otherwise run on into the digits
  // of "12". The length 5 carries the NUL inside "a\0\tb\r", where a plain literal would end. The
  // last line has no line feed, yet it counts and loses its CR.
  EXPECT_EQ(TakeSongTextLines("\xEF\xBB\xBF" "12\r\n" + U8(L"제목") + "\r\n\n" + std::string("a\0\tb\r", 5)), want);
  // One CR at most belongs to the line end, so of two the first stays in the text.
  EXPECT_EQ(TakeSongTextLines("x\r\r\ny"), (std::vector<std::wstring>{L"x\r", L"y"}));
  EXPECT_TRUE(TakeSongTextLines("").empty());
}

// Unicode lays out the syllables from U+AC00 in blocks of 588 that share an initial. 봄 is U+BD04,
// 4356 places in, and 4356 / 588 = 7 names ㅂ, counting ㄱ as 0. Spaces, digits and Latin letters
// add nothing, so a title without syllables gives an empty string.
TEST(ExtractChosung, InitialsOfSyllablesOnly) {
  struct Case {
    std::wstring text, initials;
  } cases[] = {
      {L"봄날 2", L"ㅂㄴ"},
      {L"아리랑", L"ㅇㄹㄹ"},
      {L"까치 까치 설날은", L"ㄲㅊㄲㅊㅅㄴㅇ"},
      {L"Yesterday", L""},
      {L"ㄱㄴ가", L"ㄱ"},  // loose jamo dropped
      {L"힣가", L"ㅎㄱ"},   // last and first syllable
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractChosung(c.text), c.initials) << U8(c.text);
}

// A field is quoted when it holds a comma, a quote or a line break, and inner quotes are doubled.
// Splitting works on UTF-8 bytes and undoes both.
TEST(CsvFields, QuoteAndSplitRoundTrip) {
  struct Case {
    std::wstring text;
    std::string field;
  } cases[] = {
      {L"plain", "plain"},
      {L"a,b", "\"a,b\""},
      {L"say \"hi\"", "\"say \"\"hi\"\"\""},
      {L"two\nlines", "\"two\nlines\""},
      {L"노래", U8(L"노래")},
      {L"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteCsvField(c.text), c.field);
    // The field stands between two others so that a comma leaking out of it would change the
    // number of fields. The line break in "two\nlines" shows that the splitter treats it as data
    // inside quotes.
    const std::string line = "1," + c.field + ",x";
    EXPECT_EQ(SplitCsvLine(line), (std::vector<std::string>{"1", U8(c.text), "x"})) << line;
  }
  struct Split {
    std::string line;
    std::vector<std::string> fields;
  } splits[] = {
      {"", {""}},
      {",,", {"", "", ""}},
      {"a,", {"a", ""}},
      {"ab\"c,d\"e,f", {"abc,de", "f"}},  // a quote opens quoting mid-field
      {"\"unclosed,x", {"unclosed,x"}},
      {"\"\"\"\"", {"\""}},
  };
  // The number of fields is the number of commas outside quotes plus one, so an empty line still
  // has one empty field. In the last case the first quote opens, the next two stand for one quote
  // and the fourth closes.
  for (const auto& s : splits) EXPECT_EQ(SplitCsvLine(s.line), s.fields) << s.line;
}

TEST_F(CatalogTest, RowFromSongText) {
  // number, title, lyricist, composer, singer, sex, keys, tempo text, genre
  Text("P0007.txt", L"7\n아리랑, \"본조\"\n작사 미상\n작곡 미상\n민요\n여\nG/C/G\nx/96\n  민요  \n>\n-~ _\n아-리_랑~ 아리랑\n<\n");
  root.Write("P0008.txt", plat::WideToAnsi(L" 8/ P\n도라지 타령\n\n\n민요 가수\n\n\n\n\n>\n도라지 도라지\n<\n"));
  root.Write("P0009.txt", Utf16(L"9/\r\n밀양 아리랑\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n>\r\n날 좀 보소\r\n<\r\n", false));
  Text("P0010.txt", L"ABC\n제목\n");
  Text("P0011.txt", L"11\n\n");
  // 500000 microseconds to a quarter note is 60000000 / 500000 = 120 beats a minute. Column 5 must
  // show that 120 and not the 96 from the text line x/96.
  root.Write("P0007.MID", Smf({Track(Tempo(500000))}));
  // This MIDI file has a track but no tempo event, so column 5 of song 9 is 0, as it is for song
  // 8, which has no MIDI file.
  root.Write("P0009.MID", Smf({Track(Name("none"))}));

  // The title fills columns 7 and 8, lyricist, composer and singer columns 10 to 12, the first
  // lyric line column 13, and the initials of title and singer columns 19 and 20. The lyric line
  // "-~ _" has nothing left once its marks and blanks are removed, so the next line is taken, and
  // "아-리_랑~ 아리랑" becomes "아리랑 아리랑".
  EXPECT_EQ(BuildSongsCsvRow(7), U8(L"7,k,여,G/C/G,32,120,민요,\"아리랑, \"\"본조\"\"\",\"아리랑, \"\"본조\"\"\",,"
                                    L"작사 미상,작곡 미상,민요,아리랑 아리랑,,,,,,ㅇㄹㄹㅂㅈ,ㅁㅇ"));
  // CP949, blanks before the number, a pop song without its E file keeps its own texts.
  EXPECT_EQ(BuildSongsCsvRow(8), U8(L"8,P,,,32,0,,도라지 타령,도라지 타령,,,,민요 가수,도라지 도라지,,,,,,ㄷㄹㅈㅌㄹ,ㅁㅇㄱㅅ"));
  EXPECT_EQ(BuildSongsCsvRow(9), U8(L"9,k,,,32,0,,밀양 아리랑,밀양 아리랑,,,,,날 좀 보소,,,,,,ㅁㅇㅇㄹㄹ,"));
  EXPECT_EQ(BuildSongsCsvRow(10), "");  // line 0 is not a number
  EXPECT_EQ(BuildSongsCsvRow(11), "");  // no title
  EXPECT_EQ(BuildSongsCsvRow(12), "");  // no file
  EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(7)).size(), 21u);
  EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(7))[7], U8(L"아리랑, \"본조\""));
}

TEST_F(CatalogTest, HeaderLinesCountOnAfterASectionAndBlankLinesShift) {
  Text("P0020.txt", L"20\n제목\n\n작사\n작곡\n");      // the blank line shifts lyricist to composer
  Text("P0021.txt", L"21\n>\n가사\n<\n제목\n작사\n");  // numbering goes on after the section
  EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(20))[11], U8(L"작사"));
  EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(20))[12], U8(L"작곡"));
  const auto row = SplitCsvLine(BuildSongsCsvRow(21));
  EXPECT_EQ(row[7], U8(L"제목"));
  EXPECT_EQ(row[13], U8(L"가사"));
}

// The origin is the first character after the slash once blanks are skipped, with its case kept,
// and k when there is no slash or nothing after it.
TEST_F(CatalogTest, OriginCodes) {
  struct Case {
    std::wstring line0, origin;
  } cases[] = {{L"12", L"k"}, {L"12/ p", L"p"}, {L"12/", L"k"}, {L"\t 12/k", L"k"}, {L"12/\tpop", L"p"}};
  int n = 30;
  for (const auto& c : cases) {
    Text("P00" + std::to_string(n) + ".txt", c.line0 + L"\n제목\n");
    EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(n))[1], U8(c.origin)) << U8(c.line0);
    ++n;
  }
}

TEST_F(CatalogTest, PopSongTakesItsKoreanTexts) {
  Text("P0012.txt", L"12/p\nYesterday Once More\n\n\nThe Singers\n\n\n\n>\nWhen I was young\n<\n");
  Text("E0012.txt", L"0012/p\n  어제 다시 한번  \n\n둘째 줄\n셋째 줄\n가수 이름\n>\n--\n어릴 적 나는\n");
  // The pop row keeps its own title and singer in columns 7, 8 and 12. The E file supplies the
  // first lyric line and both sets of initials, so 어제 다시 한번 gives ㅇㅈㄷㅅㅎㅂ beside the title
  // Yesterday Once More.
  EXPECT_EQ(BuildSongsCsvRow(12),
            U8(L"12,p,,,32,0,,Yesterday Once More,Yesterday Once More,,,,The Singers,어릴 적 나는,,,,,,ㅇㅈㄷㅅㅎㅂ,ㄱㅅㅇㄹ"));
  std::wstring t, s, l;
  EXPECT_TRUE(ReadPopCompanionText(12, t, s, l));
  EXPECT_EQ(t, L"어제 다시 한번");
  EXPECT_EQ(s, L"가수 이름");  // sixth line of the file: the fourth candidate
  EXPECT_EQ(l, L"어릴 적 나는");

  struct Case {
    const char* what;
    std::wstring text, title, singer, line1;
  } cases[] = {
      {"two candidates", L"제목\n가수\n", L"제목", L"가수", L""},
      {"one candidate", L"<x\n제목만\n>\n  \n첫 줄\n", L"제목만", L"", L"첫 줄"},
      {"short number line stays", L"1\n제목\n", L"1", L"제목", L""},
      {"nothing", L"\n\n>\n-~_\n", L"", L"", L""},
  };
  for (const auto& c : cases) {
    // Each round rewrites E0013.txt under the same path. Emptying the cache keeps the result
    // independent of how the cache notices a changed file.
    ClearSongByteCache();
    Text("E0013.txt", c.text);
    const bool any = ReadPopCompanionText(13, t, s, l);
    // The return value tells whether at least one of the three texts was found; the others come
    // back empty, also when the strings held something from the round before.
    EXPECT_EQ(any, !c.title.empty() || !c.singer.empty() || !c.line1.empty()) << c.what;
    EXPECT_EQ(t, c.title) << c.what;
    EXPECT_EQ(s, c.singer) << c.what;
    EXPECT_EQ(l, c.line1) << c.what;
  }
  // A Korean title without syllables keeps the song text's initials.
  ClearSongByteCache();
  Text("P0013.txt", L"13/p\n사랑 노래\n");
  Text("E0013.txt", L"LOVE SONG\n");
  EXPECT_EQ(SplitCsvLine(BuildSongsCsvRow(13))[19], U8(L"ㅅㄹㄴㄹ"));
}

TEST_F(CatalogTest, GenreOfSongText) {
  Text("P0001.txt", L"1\n제목\n\n\n\n\n\n\n  트로트 \n");
  Text("P0002.txt", L"2\n제목\n>\n\n<\n\n\n\n\n발라드\n");  // a section before line 8: none
  Text("P0003.txt", L"3\n제목\n");
  EXPECT_EQ(ReadGenreFromSongText(1), L"트로트");
  EXPECT_EQ(ReadGenreFromSongText(2), L"");
  EXPECT_EQ(ReadGenreFromSongText(3), L"");
  EXPECT_EQ(ReadGenreFromSongText(4), L"");
}

TEST_F(CatalogTest, MergeReplacesInPlaceAndAppends) {
  // The file mixes what a catalogue may carry: a mark, CRLF ends, a blank line and a quoted
  // number. The merge writes plain LF lines without the mark, and "2" in quotes still matches the
  // given row 2 because the number is compared after unquoting.
  root.Write("songs.csv", "\xEF\xBB\xBF" "id,file header\r\n1,a\r\n\r\n\"2\",b\r\n3,c\r\n");
  int count = -1;
  // The first element is the header and not a row. The file's own header wins over it, the blank
  // element is skipped, and the count is 3 for rows 2, 4 and 1. Known numbers keep their place; 4
  // is new and goes to the end.
  EXPECT_TRUE(MergeSongsCsvRows({"id,given header", "2,B", "", "4,D", "1,A"}, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(root.Read("songs.csv"), "id,file header\n1,A\n2,B\n3,c\n4,D\n");

  // Only a header: nothing merged, the file is still rewritten.
  root.Write("songs.csv", "\xEF\xBB\xBFh\r\n7,x\r\n");
  EXPECT_TRUE(MergeSongsCsvRows({"h2"}, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(root.Read("songs.csv"), "h\n7,x\n");

  // A number on two lines keeps both places, each with its last row.
  root.Write("songs.csv", "h\n5,one\n6,x\n5,two\n");
  EXPECT_TRUE(MergeSongsCsvRows({"h", "6,y"}, count));
  EXPECT_EQ(root.Read("songs.csv"), "h\n5,two\n6,y\n5,two\n");

  // No file: the given header starts it.
  std::filesystem::remove(root.system("songs.csv"));
  // A CR at the end of given lines is cut, so rows split from CRLF text can be passed on as they
  // are.
  EXPECT_TRUE(MergeSongsCsvRows({"hdr\r", "9,z\r"}, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(root.Read("songs.csv"), "hdr\n9,z\n");

  // An empty list changes nothing.
  EXPECT_TRUE(MergeSongsCsvRows({}, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(root.Read("songs.csv"), "hdr\n9,z\n");
}

TEST_F(CatalogTest, MergeNeverReplacesACatalogueItCannotRead) {
  // A folder stands in for a catalogue that exists but gives no bytes. Taking that for a missing
  // file would start a new catalogue in its place.
  std::filesystem::create_directories(root.system("songs.csv"));  // there, but not readable as a file
  int count = -1;
  EXPECT_FALSE(MergeSongsCsvRows({"h", "1,a"}, count));
  EXPECT_TRUE(std::filesystem::is_directory(root.system("songs.csv")));
}

TEST_F(CatalogTest, RegenerateBuildsSortedRowsAndSongNew) {
  Text("P0012.txt", L"12\n열둘\n");
  Text("P0007.txt", L"7\n일곱\n");
  root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n12,old\n3,keep\n");
  // The repeated 12 counts once. In songs.csv row 12 replaces the old one in place, 3 stays and 7
  // is appended, while song_new.csv holds just this update's rows in number order, with a mark and
  // CRLF ends.
  EXPECT_TRUE(RegenerateSongsCsv({12, 12, 7}, true));
  const std::string row7 = BuildSongsCsvRow(7), row12 = BuildSongsCsvRow(12);
  EXPECT_EQ(root.Read("songs.csv"), std::string(kSongsCsvHeader) + "\n" + row12 + "\n3,keep\n" + row7 + "\n");
  EXPECT_EQ(root.Read("song_new.csv"), "\xEF\xBB\xBF" + std::string(kSongsCsvHeader) + "\r\n" + row7 + "\r\n" + row12 + "\r\n");
  EXPECT_NE(Log().find(U8(L"songs.csv 재생성: txt 2개 스캔, 2곡 반영")), std::string::npos);
  EXPECT_NE(Log().find(U8(L"song_new.csv 생성: 이번 업데이트 2곡 기록")), std::string::npos);
}

TEST_F(CatalogTest, RegenerateEverySongTextAfterTheCatalogueWasDeleted) {
  Text("P0012.txt", L"12\n열둘\n");
  Text("p0007.TXT", L"7\n일곱\n");
  Text("P0003.txt.bak", L"3\n셋\n");
  Text("P99999999999.txt", L"5\n넘침\n");  // digits beyond an int: skipped
  Text("P0000.txt", L"0\n영\n");
  std::filesystem::create_directories(root.system("P0004.txt"));
  EXPECT_TRUE(RegenerateSongsCsv({}, true));
  EXPECT_EQ(root.Read("songs.csv"),
            std::string(kSongsCsvHeader) + "\n" + BuildSongsCsvRow(7) + "\n" + BuildSongsCsvRow(12) + "\n");
  EXPECT_FALSE(std::filesystem::exists(root.system("song_new.csv")));  // full regeneration: no song_new
  EXPECT_NE(Log().find(U8(L"txt 2개 스캔, 2곡 반영")), std::string::npos);
}

TEST_F(CatalogTest, AFullRebuildMergesIntoTheCatalogueAndKeepsARefusedOneWhole) {
  namespace fs = std::filesystem;
  Text("P0012.txt", L"12\n열둘\n");
  const std::string rebuilt = std::string(kSongsCsvHeader) + "\n" + BuildSongsCsvRow(12) + "\n";
  // A catalogue that can be read keeps the rows of songs that have no text.
  root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n" + FullCatalogueRow(3, "old") + "\n" + FullCatalogueRow(12, "stale") + "\n");
  EXPECT_TRUE(RegenerateSongsCsv({}, false));
  EXPECT_EQ(root.Read("songs.csv"), std::string(kSongsCsvHeader) + "\n" + FullCatalogueRow(3, "old") + "\n" + BuildSongsCsvRow(12) + "\n");

  // Catalogues the readers refuse are moved aside whole, each under its own name.
  struct Case {
    const char* what;
    const char* keptAs;
  } cases[] = {
      {"2 GB", "songs.csv.refused"},
      {"2 GB again", "songs.csv.refused.2"},
      {"a link to nothing", "songs.csv.refused.3"},
  };
  // The rounds build on each other: every one leaves its refused file behind, and the next must
  // find the first free name. The order of the cases therefore fixes the numbers in keptAs.
  for (const Case& c : cases) {
    const fs::path csv = root.system("songs.csv");
    // Clears away the catalogue that the previous round rebuilt. Without this the symlink could
    // not be created.
    fs::remove(csv);
    if (std::string_view(c.what).starts_with("2 GB")) {
      root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n3,old\n");
      fs::resize_file(csv, 2ULL << 30);  // sparse
    } else {
      fs::create_symlink(root.system("gone.csv"), csv);
    }
    std::wstring failure;
    EXPECT_TRUE(RegenerateSongsCsv({}, true, &failure)) << c.what << WideToUtf8(failure);
    EXPECT_EQ(root.Read("songs.csv"), rebuilt) << c.what;
    const fs::path kept = root.system(c.keptAs);
    // The link itself must have been moved, so it is examined as a link. Its target does not
    // exist, and asking for the size would fail.
    if (fs::is_symlink(kept)) { EXPECT_EQ(fs::read_symlink(kept), root.system("gone.csv")) << c.what; }
    else EXPECT_EQ(fs::file_size(kept), 2ULL << 30) << c.what;
    EXPECT_NE(Log().find(U8(L"곡 목록 파일을 읽을 수 없어 그대로 " + plat::ShownPath(L"<root>/system/" + Utf8ToWide(c.keptAs)) +
                            L" 로 옮겨 두고 곡 텍스트에서 새로 만듭니다: " + plat::ShownPath(kSongsCsvPath))),
              std::string::npos)
        << c.what;
  }
  EXPECT_EQ(fs::file_size(root.system("songs.csv.refused")), 2ULL << 30);  // never replaced by a later one

  // A merge of new rows into a huge catalogue is refused, names it, and leaves it alone.
  fs::resize_file(root.system("songs.csv"), 2ULL << 30);
  int merged = 0;
  std::wstring failure;
  EXPECT_FALSE(MergeSongsCsvRows({"h", "5,x"}, merged, &failure));
  EXPECT_EQ(failure, plat::ShownPath(kSongsCsvPath) + L" (파일이 너무 큽니다: 2048 MB, 최대 128 MB)");
  EXPECT_EQ(fs::file_size(root.system("songs.csv")), 2ULL << 30);
  // Naming a song makes this an update and not a full rebuild, so the huge catalogue is neither
  // moved aside nor replaced. 2 << 30 bytes are 2048 MB against a limit of 128 MB.
  EXPECT_FALSE(RegenerateSongsCsv({12}, true, &failure));
  EXPECT_EQ(fs::file_size(root.system("songs.csv")), 2ULL << 30);
}

// The size is rounded up to a tenth of a MB. One byte past the limit is about 128.000001 MB, which
// ordinary rounding would show as 128.0, the limit itself; rounding up gives 128.1. 129 MB less
// one byte becomes 129.0 in the same way.
TEST(SongsCsvLimitText, ASizeJustPastTheLimitNeverReadsAsTheLimit) {
  constexpr uint64_t kMb = 1u << 20;
  const std::wstring csv = plat::ShownPath(kSongsCsvPath);
  const struct {
    uint64_t bytes;
    const wchar_t* shown;
  } cases[] = {
      {128 * kMb + 1, L"128.1 MB"},
      {128 * kMb + kMb / 2, L"128.5 MB"},
      {129 * kMb - 1, L"129.0 MB"},
      {2048 * kMb, L"2048 MB"},
      {500, L"500 바이트"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SongsCsvPastLimitText(c.bytes), csv + L" (쓰면 " + c.shown + L"로 최대 128 MB를 넘어 쓰지 않음)") << c.bytes;
}

TEST_F(CatalogTest, RegenerateWithoutSongTextsChangesNothing) {
  EXPECT_TRUE(RegenerateSongsCsv({}, true));
  EXPECT_FALSE(std::filesystem::exists(root.system("songs.csv")));
  EXPECT_EQ(Log(), "");
  // Given songs that make no row: only the header is merged.
  EXPECT_TRUE(RegenerateSongsCsv({5}, true));
  // Here the merge does run, with a list that holds the header alone, so songs.csv comes into
  // being without rows. song_new.csv needs at least one row.
  EXPECT_EQ(root.Read("songs.csv"), std::string(kSongsCsvHeader) + "\n");
  EXPECT_FALSE(std::filesystem::exists(root.system("song_new.csv")));
}

TEST_F(CatalogTest, MergesFromSeveralThreadsLoseNoRow) {
  root.Write("songs.csv", "h\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        int count = 0;
        // Each merge reads the whole file and writes it back, so two that overlap could each drop
        // the other's row unless they are serialised. t * 100 + i never repeats, as i stays below
        // 20.
        MergeSongsCsvRows({"h", std::to_string(t * 100 + i) + ",x"}, count);
      }
    });
  for (auto& th : threads) th.join();
  const std::string csv = root.Read("songs.csv");
  // 8 threads with 20 rows each make 160 lines, and the header is the 161st. The search below
  // starts at a line break so that 5,x is not found inside 105,x.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 161);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 20; ++i) EXPECT_NE(csv.find("\n" + std::to_string(t * 100 + i) + ",x\n"), std::string::npos);
}

TEST_F(CatalogTest, ACatalogueThatCannotBeRewrittenIsReportedAndKept) {
  namespace fs = std::filesystem;
  using P = fs::perms;
  struct Case {
    const char* what;
    bool folder;
    P mode;             // of the songs.csv file
    bool written;
    const char* cause;  // in the log when not written
  } cases[] = {
      {"folder", true, P::none, false, "\xED\x8F\xB4\xEB\x8D\x94"},                                  // "폴더"
      {"read-only", false, P::owner_read | P::group_read | P::others_read, false, "\xEC\x9D\xBD\xEA\xB8\xB0 \xEC\xA0\x84\xEC\x9A\xA9"},  // "읽기 전용"
      {"owner only", false, P::owner_read | P::owner_write, true, ""},
      {"group writable", false, P::owner_read | P::owner_write | P::group_read | P::group_write, true, ""},
  };
  for (const Case& c : cases) {
    // Paths that begin with <root> now resolve to this newer folder, so the regeneration reads and
    // writes here and not in the fixture's own root.
    TempRoot fresh;
    fresh.Write("P0012.txt", U8(L"12\n열둘\n"));
    const fs::path csv = fresh.system("songs.csv");
    if (c.folder) {
      fs::create_directories(csv);
    } else {
      // The file has to exist before its mode can be set. It is empty, so a successful rebuild
      // holds nothing but the header and song 12.
      fresh.Write("songs.csv", "");
      fs::permissions(csv, c.mode, fs::perm_options::replace);
    }
    EXPECT_EQ(RegenerateSongsCsv({}, true), c.written) << c.what;
    const std::string log = fresh.Read("debug_log.txt");
    if (c.written) {
      EXPECT_EQ(fresh.Read("songs.csv"), std::string(kSongsCsvHeader) + "\n" + BuildSongsCsvRow(12) + "\n") << c.what;
      EXPECT_EQ(fs::status(csv).permissions(), c.mode) << c.what;
      EXPECT_NE(log.find(U8(L"txt 1개 스캔, 1곡 반영")), std::string::npos) << c.what;
    } else {
      // The failure line reads "1곡 만들었으나 반영 못함", which does not contain "곡 반영", so this search
      // finds only a claim of success.
      EXPECT_EQ(log.find(U8(L"곡 반영")), std::string::npos) << c.what;
      EXPECT_NE(log.find(U8(L"songs.csv 재생성 실패: txt 1개 스캔, 1곡 만들었으나 반영 못함 - ")), std::string::npos) << c.what;
      EXPECT_NE(log.find(c.cause), std::string::npos) << c.what;
      if (!c.folder) {
        EXPECT_EQ(fresh.Read("songs.csv"), "") << c.what;
        EXPECT_EQ(fs::status(csv).permissions(), c.mode) << c.what;
      }
    }
    // The next round has another P0012.txt under the same path, and its bytes must come from the
    // disk.
    ClearSongByteCache();
  }
}

TEST_F(CatalogTest, ACatalogueWithoutAReadableSongIsCopiedOnceBeforeItIsFirstChanged) {
  namespace fs = std::filesystem;
  auto copies = [this] { return KeptCatalogueCopies(root.system("")); };
  const std::string header(kSongsCsvHeader);
  int count = 0;

  // Rows cut to two columns: kept before the first merge, and not again when the program rewrites
  // its own result, which still holds no song.
  const std::string cut = "\xEF\xBB\xBF" + header + "\r\n3,old\r\n";
  root.Write("songs.csv", cut);
  EXPECT_TRUE(MergeSongsCsvRows({header, "4,new"}, count));
  EXPECT_TRUE(MergeSongsCsvRows({header, "5,newer"}, count));
  EXPECT_EQ(root.Read("songs.csv"), header + "\n3,old\n4,new\n5,newer\n");
  // The copy is the original byte for byte, with its mark and CRLF ends, whereas the merged file
  // has neither.
  EXPECT_EQ(root.Read("songs.csv.refused"), cut);
  EXPECT_EQ(copies(), 1);

  // A rewrite that leaves the bytes as they are keeps nothing; nor does one of a file of nothing
  // but the header, or of one whose songs are there but lack their MIDI files.
  for (const std::string& csv : {header + "\n3,old\n", header + "\n", std::string(), header + "\n" + FullCatalogueRow(3, "x") + "\n"}) {
    root.Write("songs.csv", csv);
    // Passing the header alone runs the whole rewrite without adding a row, which isolates the
    // decision to copy. The empty file is the one whose bytes change: it gains the header.
    EXPECT_TRUE(MergeSongsCsvRows({header}, count)) << csv;
    EXPECT_TRUE(RegenerateSongsCsv({99}, false)) << csv;  // song 99 has no text: no row is made
    EXPECT_EQ(root.Read("songs.csv"), csv.empty() ? header + "\n" : csv);
    EXPECT_EQ(copies(), 1) << csv;
  }

  // The operator puts another such file in place: it is kept under the next free name. When no
  // copy can be made, the file is not changed.
  root.Write("songs.csv", header + "\n6,other\n");
  EXPECT_TRUE(MergeSongsCsvRows({header, "7,x"}, count));
  EXPECT_EQ(root.Read("songs.csv.refused.2"), header + "\n6,other\n");
  // Folders occupy every remaining name up to 99, the last one tried, so no copy can be made and
  // the merge has to refuse.
  for (int copy = 3; copy <= 99; ++copy) fs::create_directories(root.system("songs.csv.refused." + std::to_string(copy)));
  root.Write("songs.csv", header + "\n8,last\n");
  std::wstring failure;
  EXPECT_FALSE(MergeSongsCsvRows({header, "9,x"}, count, &failure));
  EXPECT_EQ(failure, plat::ShownPath(kSongsCsvPath) + L" 에 읽을 수 있는 곡 줄이 없는데 복사해 두지 못해 바꾸지 않음");
  EXPECT_EQ(root.Read("songs.csv"), header + "\n8,last\n");
  EXPECT_NE(Log().find(U8(L"songs.csv 에 읽을 수 있는 곡 줄이 없어 고쳐 쓰기 전에 그대로 " +
                          plat::ShownPath(L"<root>/system/songs.csv.refused.2") + L" 에 복사해 둠")),
            std::string::npos);
}

TEST_F(CatalogTest, ARebuildSetsACatalogueWithoutAReadableSongAsideAndStartsANewOne) {
  namespace fs = std::filesystem;
  const std::string header(kSongsCsvHeader);
  // A fixed seed gives the same bytes on each run, so a failing case can be repeated.
  std::mt19937 random(20240102);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = char(random() & 0xFF);
  struct Case {
    std::string what;
    std::string csv;
    bool setAside;
  };
  std::vector<Case> cases;
  for (CatalogueForm& form : UnreadableCatalogueForms({header, FullCatalogueRow(5, "no text"), FullCatalogueRow(12, "stale")}))
    cases.push_back({form.what, std::move(form.bytes), true});
  cases.push_back({"1 MiB of random bytes", noise, true});
  // One song the list reads among junk lines: the file is merged into as it stands, junk and all.
  const std::string mixed = header + "\n" + FullCatalogueRow(3, "old") + "\n4,cut,columns\njunk line\n";
  // A row counts as readable by its columns alone: song 3 has no MIDI file here and is never
  // listed, yet its row keeps the file from being set aside.
  cases.push_back({"one readable row and junk", mixed, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot fresh;
    fresh.Write("P0012.txt", U8(L"12\n열둘\n"));
    // The song list takes in songs whose MIDI file is there, so 12 is the single number expected
    // below.
    fresh.Write("P0012.MID", "MThd");
    fresh.Write("songs.csv", c.csv);
    const std::string rebuilt = (c.setAside ? header + "\n" : mixed) + BuildSongsCsvRow(12) + "\n";
    // This start and the next one: the file is set aside once, and the song list reads the new
    // file whole, with no line left out.
    for (int start = 1; start <= 2; ++start) {
      // The second start meets the result of the first. It must produce the same bytes and no
      // further copy.
      EXPECT_TRUE(RegenerateSongsCsv({}, true)) << start;
      EXPECT_EQ(fresh.Read("songs.csv"), rebuilt) << start;
      EXPECT_EQ(KeptCatalogueCopies(fresh.system("")), c.setAside ? 1 : 0) << start;
      LoadSongDb();
      EXPECT_EQ(ListedSongNumbers(), (std::vector<int>{12})) << start;
    }
    const std::string log = fresh.Read("debug_log.txt");
    // The two short lines of the mixed file stay in the catalogue, so loading it reports dropped
    // lines. A catalogue started anew has none to report.
    EXPECT_EQ(log.find(U8(L"열이 모자라 뺀 줄")) == std::string::npos, c.setAside) << log.substr(0, 2000);
    if (c.setAside) {
      EXPECT_EQ(fresh.Read("songs.csv.refused"), c.csv);
      EXPECT_NE(log.find(U8(L"songs.csv 에 읽을 수 있는 곡 줄이 없어 고쳐 쓰기 전에 그대로 " +
                              plat::ShownPath(L"<root>/system/songs.csv.refused") + L" 에 복사해 둠")),
                std::string::npos);
    }
    ClearSongByteCache();
  }
}
