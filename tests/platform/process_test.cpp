/*
 * Starts real child processes through the platform layer and checks what the caller gets back: the
 * exit code, -1 when nothing could be started, or kStillActive when the wait runs out. Commands
 * come either as argument lists or as one Windows-style line that is split into UTF-8 arguments.
 * The children are mostly small sh scripts whose exit code, output or marker file shows how they
 * were run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

// A child ended by a signal reports 128 plus the signal number, so the shell that kills itself
// with 9 gives 137.
TEST(RunHiddenAndWait, ReturnsTheExitCode) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -9 $$"}, 128 + 9},
      {{"/no/such/program"}, -1},
      {{"no-such-program-anywhere"}, -1},
      {{}, -1},
  };
  // The last case has no argv[0], so the failure message must not index it.
  for (const auto& c : cases) EXPECT_EQ(plat::RunHiddenAndWait(c.argv, 10000), c.code) << (c.argv.empty() ? "" : c.argv[0]);
}

TEST(RunHiddenAndWait, AProcessOverItsLimitIsLeftRunningAndReportedStillActive) {
  std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("tavelo_run_" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  // The child sleeps 300 ms against a limit of 20 ms, so the marker can appear only if the child
  // outlives the wait.
  EXPECT_EQ(plat::RunHiddenAndWait(std::vector<std::string>{"sh", "-c", "sleep 0.3; touch '" + marker.string() + "'"}, 20),
            plat::kStillActive);
  // However long a busy machine takes to run it (the limit only ends a test that would hang).
  for (int i = 0; i < 24000 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the process was not left running";
  std::filesystem::remove(marker);
}

TEST(RunHiddenAndWait, RunsWithoutATerminalAndWithEmptyStandardStreams) {
  EXPECT_EQ(plat::RunHiddenAndWait(std::vector<std::string>{"sh", "-c", "test ! -t 0 && read x; test -z \"$x\""}, 10000), 0);
}

// Backslashes count only before a quote: two of them give one backslash and the quote still opens
// a quoted part, while one makes the quote a plain character. An empty pair of quotes is one empty
// argument; an empty line has none.
TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::string> args;
  } cases[] = {
      {L"schtasks.exe /Delete /TN \"Tavelo_AutoStart\" /F", {"schtasks.exe", "/Delete", "/TN", "Tavelo_AutoStart", "/F"}},
      {L"\"C:\\tavelo\\Tavelo.exe\" /delayedstart", {"C:\\tavelo\\Tavelo.exe", "/delayedstart"}},
      {L"  a   b  ", {"a", "b"}},
      {L"\"\"", {""}},
      {L"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {L"a\\\"b", {"a\"b"}},
      {L"노래 \"가 나\"", {"\xEB\x85\xB8\xEB\x9E\x98", "\xEA\xB0\x80 \xEB\x82\x98"}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::SplitCommandLine(c.line), c.args);
}

TEST(RunHiddenCommandCapture, OutputAndErrorThroughAFileThatIsAlwaysDeleted) {
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("tavelo_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  struct Case {
    std::wstring command;
    std::string output;
  } cases[] = {
      {L"sh -c \"echo out; echo err >&2\"", "out\nerr\n"},
      {L"sh -c \"printf 'MODE=Normal;RT=True'\"", "MODE=Normal;RT=True"},
      {L"powershell.exe -NoProfile -Command \"Get-MpComputerStatus\"", ""},  // no such program here
      {L"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::RunHiddenCommandCapture(c.command, 10000), c.output);
    // TMPDIR points to this private folder, so a capture file left behind would show here.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary file left";
  }
  // A command over its limit: what it wrote so far.
  EXPECT_EQ(plat::RunHiddenCommandCapture(L"sh -c \"echo early; sleep 2; echo late\"", 300), "early\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  ::unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}
