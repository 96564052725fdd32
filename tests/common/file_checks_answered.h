#pragma once
// Tests that run the window's loop after a command: the loop ends once every file check the
// command started (and any it led to) has come back and been answered on the window thread.
#include <chrono>
#include <thread>

#include "base/file_check_thread.h"
#include "platform/message_loop.h"

inline void QuitOnceFileChecksAnswered() {
  plat::PostWindowTask([] {
    // Behind what the last answer posted, so that it is handled first.
    if (FileChecksPending() == 0) return static_cast<void>(plat::PostWindowTask([] { plat::PostQuit(0); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QuitOnceFileChecksAnswered();
  });
}
