/*
 * Checks the debug log by what ends up on disk: a test makes a temporary root, logs directly or
 * through the queue, and reads system/debug_log.txt back as bytes. Direct calls cover the line
 * format, appending, a missing folder and many threads at once. The queue tests hold the
 * background writer when they need to decide themselves when lines leave the queue, and flush
 * before they read. The writer hold and the size limit outlive a single test, so a test that
 * changes one puts it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "platform/files.h"
#include "common/temp_root.h"

namespace {

// A failed read counts as an empty log, so a test may poll before the first line has created the
// file.
std::string LogBytes(const TempRoot& root) {
  return plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
}

// The file split at CR LF; every line must end with one.
std::vector<std::string> LogLines(const TempRoot& root) {
  std::string bytes = LogBytes(root);
  std::vector<std::string> lines;
  size_t start = 0;
  // start sits just past the last CR LF found. For "a\r\nb\r\n" it goes 0, 3, 6 and ends equal to
  // the size; an unfinished tail leaves it short of the size, and the check below reports that.
  for (size_t crlf; (crlf = bytes.find("\r\n", start)) != std::string::npos; start = crlf + 2)
    lines.push_back(bytes.substr(start, crlf - start));
  EXPECT_EQ(start, bytes.size()) << "text after the last CR LF";
  return lines;
}

// The stamp is 15 characters, as in "[12:34:56.789] ", which is why the tests cut the text out
// with substr(15).
const std::regex kStamp(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )");

}  // namespace

TEST(DebugLog, LineIsStampThenTextThenCrLf) {
  TempRoot root;
  struct Case {
    std::wstring text;
    std::string utf8;
  } cases[] = {
      {L"[BOOT] 시작", "[BOOT] \xEC\x8B\x9C\xEC\x9E\x91"},
      {L"", ""},                                          // the stamp alone
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xEF\xBF\xBD" "b"},  // lone surrogate
      {L"🎤", "\xF0\x9F\x8E\xA4"},
  };
  for (const auto& c : cases) DebugLog(c.text);
  auto lines = LogLines(root);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, kStamp)) << lines[i];
    // Sizes are in UTF-8 bytes: the first case has 7 ASCII bytes and two Hangul syllables of 3
    // bytes each, so 15 + 13 = 28.
    EXPECT_EQ(lines[i].size(), 15u + cases[i].utf8.size());
    EXPECT_EQ(lines[i].substr(15), cases[i].utf8);
  }
}

TEST(DebugLog, StampIsLocalTimeWithMilliseconds) {
  std::wstring stamp = LogTimestamp();
  // The fixed width puts hours at 1, minutes at 4, seconds at 7, milliseconds at 10 and the
  // closing bracket at 13, so the size must hold before the pieces are cut out.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp.front(), L'[');
  EXPECT_EQ(stamp.substr(13), L"] ");
  int h = std::stoi(stamp.substr(1, 2)), m = std::stoi(stamp.substr(4, 2)),
      s = std::stoi(stamp.substr(7, 2)), ms = std::stoi(stamp.substr(10, 3));
  EXPECT_TRUE(h < 24 && m < 60 && s < 61 && ms < 1000);
}

TEST(DebugLog, AppendsAcrossRunsAndLosesLinesWithoutAFolder) {
  TempRoot root;
  // Stands for the log of an earlier run. It ends in CR LF, so the appended line starts a line of
  // its own.
  plat::WriteFileAtomic(root.path() / "system" / "debug_log.txt", "old\r\n");
  DebugLog(L"new");
  EXPECT_EQ(LogLines(root).front(), "old");
  EXPECT_EQ(LogLines(root).size(), 2u);
  std::filesystem::remove_all(root.path() / "system");
  DebugLog(L"lost");  // no folder: the line is lost, nothing else happens
  EXPECT_FALSE(std::filesystem::exists(root.path() / "system"));
}

TEST(DebugLog, LinesOfManyThreadsStayWhole) {
  TempRoot root;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        DebugLog(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" 노래방");
    });
  for (auto& th : threads) th.join();
  auto lines = LogLines(root);
  ASSERT_EQ(lines.size(), 1600u);
  // In a raw string the \x escapes reach the regex engine, which reads each as one byte.
  // regex_match must cover the entire line, so two lines mixed together cannot pass.
  const std::regex whole(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] thread \d line \d+ \xEB\x85\xB8\xEB\x9E\x98\xEB\xB0\xA9$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(DebugLogAsync, QueueKeepsTheFirst20000LinesOfOnePause) {
  TempRoot root;
  // With the background writer held, nothing drains the queue while 25000 lines go in, so the 5000
  // lines past the limit are the newest ones and are dropped.
  HoldDebugLogWriter(true);
  FlushDebugLogQueue();  // lines of earlier tests, if any
  std::filesystem::remove(root.path() / "system" / "debug_log.txt");
  for (int i = 0; i < 25000; ++i) DebugLogAsync(L"q" + std::to_wstring(i));
  FlushDebugLogQueue();
  HoldDebugLogWriter(false);
  auto lines = LogLines(root);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.front().substr(15), "q0");
  EXPECT_EQ(lines.back().substr(15), "q19999");
  // A stride of 997 samples 21 lines, from 0 to 19940, enough to show a gap or a swap between the
  // two ends.
  for (size_t i = 0; i < lines.size(); i += 997) EXPECT_EQ(lines[i].substr(15), "q" + std::to_string(i));
}

TEST(DebugLogAsync, BackgroundWriterWritesQueuedLinesInOrder) {
  TempRoot root;
  for (int i = 0; i < 50; ++i) DebugLogAsync(L"async " + std::to_wstring(i));
  // The writer passes every 100 ms; wait for it without a time limit on the result.
  std::vector<std::string> lines;
  // Gives up after 200 waits of 20 ms, about four seconds; the size check below then fails. Each
  // poll also repeats the CR LF check of LogLines.
  for (int tries = 0; tries < 200 && lines.size() < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = LogLines(root);
  }
  ASSERT_EQ(lines.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], kStamp));
    EXPECT_EQ(lines[i].substr(15), "async " + std::to_string(i));
  }
}

// Another pass (the background writer, a second flush) may have taken a line and not yet written
// it: a flush still returns only once the line is in the file, as the end of the program needs.
TEST(DebugLogAsync, AFlushWaitsForAPassStillWritingWhatItTook) {
  TempRoot root;
  std::atomic<bool> stop{false};
  std::vector<std::thread> passes;
  // Three threads flush without pause, so a line queued below is often taken by one of them rather
  // than by the flush of this thread.
  for (int t = 0; t < 3; ++t)
    passes.emplace_back([&stop] {
      while (!stop.load()) FlushDebugLogQueue();
    });
  for (int i = 0; i < 300; ++i) {
    const std::string text = "flushed " + std::to_string(i);
    DebugLogAsync(std::wstring(text.begin(), text.end()));
    FlushDebugLogQueue();
    const std::string bytes = LogBytes(root);
    // The CR LF is part of the search: without it "flushed 1" would also be found inside "flushed
    // 10".
    ASSERT_NE(bytes.find(text + "\r\n"), std::string::npos) << "line " << i << " not yet in the file";
  }
  stop.store(true);
  for (auto& th : passes) th.join();
}

TEST(DebugLog, AFullLogIsMovedAsideAndANewOneStarted) {
  TempRoot root;
  SetDebugLogMaxBytes(1000);
  for (int i = 0; i < 100; ++i) DebugLog(L"[TEST] line " + std::to_wstring(i));
  // The last 50 lines go through the queue, so both ways of logging have to respect the limit.
  HoldDebugLogWriter(true);
  for (int i = 100; i < 150; ++i) DebugLogAsync(L"[TEST] line " + std::to_wstring(i));
  FlushDebugLogQueue();
  HoldDebugLogWriter(false);
  // Put back before the checks, because a failing ASSERT leaves the test at once and later tests
  // would keep the small limit.
  SetDebugLogMaxBytes(kDebugLogDefaultMaxBytes);

  const std::vector<std::string> current = LogLines(root);
  const std::string old = plat::ReadFileBytes(root.path() / "system" / "debug_log.old.txt").value_or("");
  EXPECT_LE(LogBytes(root).size(), 1000u);
  EXPECT_LE(old.size(), 1000u);
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(current.empty());
  // The lines keep their form, and the newest lines follow on from the moved ones.
  for (const std::string& line : current) EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
  EXPECT_EQ(current.back().substr(15), "[TEST] line 149");
  const size_t lastOld = old.rfind("[TEST] line ");
  const int lastOldNumber = std::stoi(old.substr(lastOld + 12));
  EXPECT_EQ(current.front().substr(15), "[TEST] line " + std::to_string(lastOldNumber + 1));
  EXPECT_EQ(old.substr(old.size() - 2), "\r\n");
}
