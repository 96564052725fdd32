// SIGTERM to the program asks it to close; SIGTERM to a child it forked that has not yet started
// its own program (a browser ended just as it starts) ends only that child.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/signals.h"

namespace {

// Waits up to two seconds for `flag`.
bool Within2s(const std::atomic<bool>& flag) {
  for (int i = 0; i < 200 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load();
}

}  // namespace

// In a fresh copy of this program (the handlers are installed once per process): a forked child
// is sent SIGTERM before it execs, then the program itself is.
TEST(TerminationSignalsDeathTest, AForkedChildsSignalIsItsOwnEndAndTheProgramsOwnStillCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto tryIt = [] {
    static std::atomic<bool> asked{false};
    if (!plat::OnTerminationSignals([] { asked.store(true); })) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) {
      ::kill(::getpid(), SIGTERM);  // as EndBrowserProcess's signal can come between fork and exec
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return 4;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) return 5;  // the child ends by it
    if (Within2s(asked)) return 6;                                        // and the program is not asked to close
    ::kill(::getpid(), SIGTERM);
    return Within2s(asked) ? 0 : 7;
  };
  EXPECT_EXIT(std::_Exit(tryIt()), ::testing::ExitedWithCode(0), "");
}
