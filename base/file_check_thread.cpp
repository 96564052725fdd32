#include "base/file_check_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/debug_log.h"
#include "platform/message_loop.h"

namespace {

std::atomic<int> pending{0};

// Counts a check until its answer has run on the window thread or was dropped with the queued
// messages of an ended loop.
struct PendingCheck {
  PendingCheck() { ++pending; }
  ~PendingCheck() { --pending; }
  PendingCheck(const PendingCheck&) = delete;
  PendingCheck& operator=(const PendingCheck&) = delete;
};

struct Job {
  std::function<void()> work;
  std::function<void(bool)> done;
  std::shared_ptr<PendingCheck> counted;
};

// The check thread's queue; the thread starts with the first check and lives as long as the process.
struct CheckQueue {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool started = false;
};
CheckQueue& Queue() {
  static auto* queue = new CheckQueue;  // never destroyed: the thread may still wait on it at exit
  return *queue;
}

void Answer(Job& job, bool finished) {
  auto done = std::move(job.done);
  auto counted = std::move(job.counted);
  plat::PostWindowTask([done = std::move(done), counted = std::move(counted), finished] { done(finished); });
}

void CheckThread() {
  CheckQueue& q = Queue();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(q.mu);
      q.wake.wait(lock, [&] { return !q.jobs.empty(); });
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    bool finished = true;
    try {
      job.work();
    } catch (const std::exception&) {
      finished = false;
    }
    Answer(job, finished);
  }
}

}  // namespace

void RunFileCheck(std::function<void()> work, std::function<void(bool finished)> done) {
  Job job{std::move(work), std::move(done), std::make_shared<PendingCheck>()};
  CheckQueue& q = Queue();
  std::lock_guard lock(q.mu);
  if (!q.started) {
    try {
      std::thread(CheckThread).detach();
      q.started = true;
    } catch (const std::system_error&) {
      DebugLog(L"[파일 검사] 검사 스레드를 시작하지 못함 - 파일을 쓰지 않습니다");
      Answer(job, false);
      return;
    }
  }
  q.jobs.push_back(std::move(job));
  q.wake.notify_one();
}

void RunBesideWindowThread(std::function<void()> work, std::function<void(bool finished)> done) {
  auto job = std::make_shared<Job>(Job{std::move(work), std::move(done), std::make_shared<PendingCheck>()});
  try {
    std::thread([job] {
      bool finished = true;
      try {
        job->work();
      } catch (const std::exception&) {
        finished = false;
      }
      Answer(*job, finished);
    }).detach();
  } catch (const std::system_error&) {
    DebugLog(L"[창] 스레드를 시작하지 못함 - 창을 띄우지 않습니다");
    Answer(*job, false);
  }
}

int FileChecksPending() { return pending.load(); }
