// The reservation queue the page sends after every change: reading its text, what is left out of
// bad text, and the payload handed back to a page loaded later.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "songs/reservation_queue.h"
#include "songs/song_catalog.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"
#include "temp_root.h"

namespace {

ReservationEntry E(int id, int t, int p, int km, std::wstring title) { return {id, t, p, km, std::move(title)}; }

std::wstring Log(const TempRoot& root) { return Utf8ToWide(root.Read("debug_log.txt")); }

TEST(ReservationQueue, ReadsThePagesTextAndLeavesOutWhatIsNotAnEntry) {
  struct Case {
    std::wstring text;
    std::vector<ReservationEntry> want;
    int unreadable;
  };
  const std::vector<Case> cases = {
      {L"", {}, 0},
      {L"1005\t2\t-1\t1\t사랑\n1007\t0\t0\t-1\t", {E(1005, 2, -1, 1, L"사랑"), E(1007, 0, 0, -1, L"")}, 0},
      // A title may be missing, a line may end in CR, the text may end in LF.
      {L"1003\t-3\t0\t2\r\n", {E(1003, -3, 0, 2, L"")}, 0},
      // Out of range: the pitch is clamped, an unknown key mode is the default.
      {L"12\t5\t40\t7\tA\n13\t0\t-99\t-5\tB", {E(12, 5, 12, -1, L"A"), E(13, 0, -12, -1, L"B")}, 0},
      // Not entries: no number, number 0 or negative, letters, blanks, too few fields, too many
      // digits, an empty line; the lines around them stay.
      {L"x\t0\t0\t-1\n0\t0\t0\t-1\n-4\t0\t0\t-1\n7\t1a\t0\t-1\n 8\t0\t0\t-1\n9\t0\t0\n"
       L"1234567890\t0\t0\t-1\n5\t0\t0\t-1\t\t\n\n6\t9999999999\t0\t-1\n3\t+1\t0\t0\tok",
       {E(5, 0, 0, -1, L""), E(3, 1, 0, 0, L"ok")}, 9},
      // A song the catalogue may not hold (a medley's song) keeps its number and title.
      {L"99999\t0\t0\t-1\t목록에 없는 곡", {E(99999, 0, 0, -1, L"목록에 없는 곡")}, 0},
  };
  for (const Case& c : cases) {
    const ReservationQueueText got = ParseReservationQueue(c.text);
    EXPECT_FALSE(got.refused);
    EXPECT_EQ(got.entries, c.want) << WideToUtf8(c.text);
    EXPECT_EQ(got.unreadable, c.unreadable) << WideToUtf8(c.text);
  }
}

TEST(ReservationQueue, KeepsLongTitlesAndLongQueuesWithinTheirLimits) {
  const ReservationQueueText title = ParseReservationQueue(L"1\t0\t0\t-1\t" + std::wstring(5000, L'가'));
  ASSERT_EQ(title.entries.size(), 1u);
  EXPECT_EQ(title.entries[0].title, std::wstring(kMaxReservationTitle, L'가'));

  std::wstring text;
  for (size_t i = 1; i <= kMaxReservations + 5; ++i) text += std::to_wstring(i) + L"\t0\t0\t-1\tT\n";
  const ReservationQueueText many = ParseReservationQueue(text);
  ASSERT_EQ(many.entries.size(), kMaxReservations);
  EXPECT_EQ(many.entries.front().id, 1);
  EXPECT_EQ(many.entries.back().id, static_cast<int>(kMaxReservations));
  EXPECT_EQ(many.beyondLimit, 5);

  EXPECT_TRUE(ParseReservationQueue(std::wstring(kMaxReservationText + 1, L'1')).refused);
}

TEST(ReservationQueue, ASaveReplacesTheHeldQueueAndARefusalKeepsIt) {
  TempRoot root;
  ASSERT_TRUE(SaveReservationQueue(L"1005\t2\t-1\t1\t사랑\n1007\t0\t0\t-1\t"));
  const std::wstring held = L"[{id:1005,t:2,p:-1,km:1,title:'사랑'},{id:1007,t:0,p:0,km:-1,title:''}]";
  EXPECT_EQ(BuildReservationQueuePayload(), held);

  // Too large as a whole: refused, said in the log, the queue held before stays.
  EXPECT_FALSE(SaveReservationQueue(std::wstring(kMaxReservationText + 1, L'x')));
  EXPECT_EQ(BuildReservationQueuePayload(), held);
  EXPECT_NE(Log(root).find(L"[RESV] 화면이 보낸 예약 목록이 너무 커서 받지 않음"), std::wstring::npos);

  // Bad lines are left out and said; the good ones replace the queue. A title that would end the
  // literal early reaches the page escaped.
  EXPECT_TRUE(SaveReservationQueue(L"garbage\n1001\t0\t0\t-1\tit's \\ \"q\"\n"));
  EXPECT_EQ(BuildReservationQueuePayload(), L"[{id:1001,t:0,p:0,km:-1,title:'it\\'s \\\\ \\\"q\\\"'}]");
  EXPECT_NE(Log(root).find(L"[RESV] 예약 목록에서 알아볼 수 없는 줄 1개를 뺌"), std::wstring::npos);

  EXPECT_TRUE(SaveReservationQueue(L""));
  EXPECT_EQ(BuildReservationQueuePayload(), L"[]");
}

TEST(ReservationQueue, AReloadTakesOutTheSongsWhoseFilesWentAndOnlyThose) {
  // Songs 1 to 4 listed and reserved with a medley song the catalogue lacks. Then song 2's files go
  // and song 3's row goes (its MIDI file stays: it can still be sung).
  TempRoot root;
  const std::string row = ",KR,M,C,1,120,가요,t,,,,,s,l,,,,,,,\n";
  std::string csv = std::string(kSongsCsvHeader) + "\n";
  for (int id = 1; id <= 4; ++id) {
    root.Write("P000" + std::to_string(id) + ".MID", "MThd");
    csv += std::to_string(id) + row;
  }
  root.Write("songs.csv", csv);
  LoadSongDb();
  ASSERT_EQ(GetSongCount(), 4);
  ASSERT_TRUE(SaveReservationQueue(L"2\t0\t0\t-1\tb\n77\t0\t0\t-1\t메들리\n3\t1\t0\t-1\tc\n1\t0\t0\t-1\ta\n2\t0\t1\t-1\tb"));
  std::filesystem::remove(root.system("P0002.MID"));
  root.Write("songs.csv", std::string(kSongsCsvHeader) + "\n1" + row + "2" + row + "4" + row);
  EXPECT_TRUE(ReloadSongDbWithIndexes());
  EXPECT_EQ(BuildReservationQueuePayload(),
            L"[{id:77,t:0,p:0,km:-1,title:'메들리'},{id:3,t:1,p:0,km:-1,title:'c'},{id:1,t:0,p:0,km:-1,title:'a'}]");
  EXPECT_NE(Log(root).find(L"[RESV] 곡 목록에서 빠진 곡 2개를 예약 목록에서 뺌: 2 2"), std::wstring::npos);
  SaveReservationQueue(L"");
}

}  // namespace
