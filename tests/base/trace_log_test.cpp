#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trace_lines.h"
#include "platform/clock.h"
#include "platform/files.h"

TEST_F(TraceLogTest, LinesAreCutTo255CharactersAndLineFeedsBecomeCrLf) {
  TraceLog(L"%ls\n", std::wstring(300, L'가').c_str());
  TraceLog(L"\n[ALTZ] x %d\n", 5);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string cut;
  for (int i = 0; i < 255; ++i) cut += "\xEA\xB0\x80";
  EXPECT_EQ(lines[0], cut);  // cut before its own line feed; the next line's opening one ends it
  EXPECT_EQ(lines[1], "[ALTZ] x 5");
}

TEST_F(TraceLogTest, TheQueueHoldsAtMost40000Lines) {
  for (int i = 0; i < 40010; ++i) QueueTraceLine(L"l" + std::to_wstring(i) + L"\n");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 40000u);
  EXPECT_EQ(lines.back(), "l39999");
}

TEST_F(TraceLogTest, StopwatchLines) {
  TraceStopwatchStart(L"곡 변경");
  TraceStopwatchLap(L"prepare");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[ALTZ] ===== start (\xEA\xB3\xA1 \xEB\xB3\x80\xEA\xB2\xBD) =====");
  EXPECT_EQ(lines[2].substr(0, 32), "[ALTZ] prepare           +   0 m");
}


TEST_F(TraceLogTest, AFullLogIsMovedAsideBetweenLinesAndANewOneStarted) {
  SetTraceLogMaxBytes(1000);
  // Every third line is queued in two pieces, the way a caller may finish a line in a second call;
  // the lines come in two writer passes.
  for (int i = 0; i < 300; ++i) {
    const std::wstring text = L"[T] line " + std::to_wstring(i);
    if (i % 3 == 0) {
      QueueTraceLine(text);
      QueueTraceLine(L" end\n");
    } else {
      QueueTraceLine(text + L" end\n");
    }
    if (i == 150) FlushTraceLog();
  }
  const std::vector<std::string> current = Lines();
  SetTraceLogMaxBytes(kTraceLogDefaultMaxBytes);
  const std::string old = plat::ReadFileBytes(root.path() / "system" / "altz_log.old.txt").value_or("");
  const std::string bytes = plat::ReadFileBytes(root.path() / "system" / "altz_log.txt").value_or("");

  // Past the limit at most by the rest of a line begun before it was reached.
  EXPECT_LE(bytes.size(), 1000u + 6);
  EXPECT_LE(old.size(), 1000u + 6);
  ASSERT_FALSE(current.empty());
  ASSERT_GE(old.size(), 2u);
  EXPECT_EQ(old.substr(old.size() - 2), "\r\n");
  // Whole lines, the newest last, following on from the moved ones without a gap.
  const size_t lastOld = old.rfind("[T] line ");
  ASSERT_NE(lastOld, std::string::npos);
  int expected = std::stoi(old.substr(lastOld + 9)) + 1;
  for (const std::string& line : current)
    EXPECT_EQ(line, "[T] line " + std::to_string(expected++) + " end");
  EXPECT_EQ(current.back(), "[T] line 299 end");
}
