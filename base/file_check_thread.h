#pragma once
// Checks of files the operator hands the pages (pictures, videos, fonts) run on one thread of their
// own, one after the other: the window thread answers the next command while a large file is read
// and decoded, and only one check holds a file's memory at a time. Each result comes back to the
// window thread, where its caller checks that its cause still stands before it uses it.
#include <functional>
#include <memory>
#include <optional>

// Runs `work` on the file-check thread, then `done` on the window thread (in the order the checks
// were asked for). `done` never runs once the window's loop has ended; a `work` that throws (no
// memory for the file) gets `done` with false.
void RunFileCheck(std::function<void()> work, std::function<void(bool finished)> done);

// Runs `work` on a thread of its own, then `done` on the window thread, counted among the pending
// checks the same way: for work that waits on a person (a window of the program's own), which
// must hold neither the window thread nor the checks queued behind it.
void RunBesideWindowThread(std::function<void()> work, std::function<void(bool finished)> done);

// The same with a result: `done` gets nothing when the check could not finish.
template <class R, class Check, class Done>
void CheckOffWindowThread(Check check, Done done) {
  auto result = std::make_shared<std::optional<R>>();
  RunFileCheck([check = std::move(check), result] { result->emplace(check()); },
               [done = std::move(done), result](bool finished) { done(finished ? std::move(*result) : std::nullopt); });
}

// Checks asked for whose `done` has not run or been dropped yet (for tests, which wait for them).
int FileChecksPending();
