// The tests' main: runs the tests, then lets a synthesizer start that a test set going end before
// the process's globals are destroyed (the loader thread reads the settings and the SoundFont
// folders; the program itself ends with _Exit and never destroys them).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sound/builtin_synth.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  while (BuiltInSynthStarting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return failed;
}
