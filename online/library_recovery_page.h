#pragma once
// What the page shows while a start finishes or puts back a library change a crash cut short: the
// work and how far it has got. It may take minutes, and the page may load, or load again, at any
// moment of it: a new page gets the word as it then stands.
#include <string>

#include "online/library_change.h"

// The recovery's reporter (its thread): posts the page's `showLibraryRecovery(word)` at most every
// 200 ms, and at once for a new stage or the last file, and keeps the latest word.
void ShowLibraryRecoveryProgress(const LibraryRecoveryProgress& progress);
// The recovery has ended: the page takes its word away (the outcome follows as the program's alert).
void EndLibraryRecoveryProgress();
// For a page that has just loaded: `showLibraryRecovery(word)` while a recovery runs, else empty.
std::wstring StandingLibraryRecoveryScript();
