#pragma once
// A window manager for a test's X server: started in a process group of its own, which the test
// ends as a whole (a session bus started with it goes too), and killed with the test's process.
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts `argv` (a full program path first) on the display of DISPLAY; its error output is dropped.
inline pid_t StartWindowManagerProcess(const std::vector<const char*>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Ends a window manager started above, with its group.
inline void EndWindowManagerProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
