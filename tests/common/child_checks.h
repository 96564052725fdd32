#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

// The checks of a test that runs in a fresh copy of the program (gtest's "threadsafe" death-test
// style): each failure is written to standard error, and the copy ends with exit code 0 when all
// held.
class ChildChecks {
 public:
  explicit ChildChecks(std::string prefix = "") : prefix_(std::move(prefix)) {}
  void operator()(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "%sfailed: %s\n", prefix_.c_str(), what.c_str());
    ++failures_;
  }
  bool Failed() const { return failures_ > 0; }
  [[noreturn]] void Exit() {
    std::fflush(stderr);
    std::_Exit(failures_ == 0 ? 0 : 1);
  }

 private:
  std::string prefix_;
  int failures_ = 0;
};
