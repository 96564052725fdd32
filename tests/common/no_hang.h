#pragma once
// Runs a call that must never wait on a FIFO, a link loop or a device: on a thread of its own,
// with a wait far longer than the call needs on the busiest machine. When the wait runs out the
// call is stuck (in the open of a FIFO): each FIFO named is opened for writing and closed, which
// frees such an open, and the answer is false, so the test fails instead of hanging. A call still
// stuck after that ends the test program with a message.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

inline bool EndsWithoutWaiting(const std::string& what, std::function<void()> call,
                               const std::vector<std::filesystem::path>& fifos,
                               std::chrono::seconds wait = std::chrono::seconds(120)) {
  std::packaged_task<void()> task(std::move(call));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(wait) == std::future_status::ready) {
    runner.join();
    done.get();  // an exception of the call reaches the test
    return true;
  }
  std::fprintf(stderr, "%s: still waiting after %lld s; freeing its FIFOs\n", what.c_str(),
               static_cast<long long>(wait.count()));
  for (const auto& fifo : fifos) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (done.wait_for(wait) != std::future_status::ready) {
    std::fprintf(stderr, "%s: stuck for good\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  return false;
}
