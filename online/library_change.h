#pragma once
// A change of the song library (a full reinstall, a base package) made in one step that a crash
// cannot split. Everything new is staged whole first; then a journal beside the install root
// lists what goes, what comes in and the songs whose catalogue rows are rebuilt, and only then
// is the library touched: files that go, or that new ones replace, are kept in a trash folder
// (a rename back undoes them), the new files are moved in, songs.csv among them last. A start
// that finds the journal finishes the change when everything it lists is still in hand, else
// puts back what was there; either way it says which.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class LibraryChangeKind { kFullReinstall, kBasePackage };

// One planned change.
struct LibraryChangePlan {
  LibraryChangeKind kind = LibraryChangeKind::kFullReinstall;
  struct Put {
    std::filesystem::path staged, place;
    bool existed = false;  // something stood at `place` before the change (set when it is recorded)
    // `place` as the install names it, before its links are followed, when the caller knows it: a
    // folder link on the way that the change does not follow is named to the operator. Not recorded.
    std::filesystem::path installPath = {};
  };
  std::vector<std::filesystem::path> removes;  // files that go
  std::vector<Put> puts;                       // moved in in this order (songs.csv last)
  std::vector<int> rebuiltSongs;               // songs whose rows are made from their texts once in place
  std::filesystem::path trash;                 // where what goes is kept until the change is done
  std::vector<std::filesystem::path> cleared;  // folders removed once the change is done or undone
};

// Records that a change of `kind` is being prepared (before its download): a start that finds
// this record clears what the change staged and says that nothing was changed.
bool BeginLibraryChange(LibraryChangeKind kind, const std::vector<std::filesystem::path>& cleared);
// The change is given up before it touched the library: its staging and its record go.
void AbandonLibraryChange(const std::vector<std::filesystem::path>& cleared);

// The outcome of a change, or of the recovery of one.
struct LibraryChangeOutcome {
  bool done = false;  // the library is what the change makes it; else it is what it was
  int error = 0;      // the system's error number of the step that failed (ENOSPC for a full disk)
  std::filesystem::path failedAt;  // the file that step was writing
  bool leftForNextStart = false;   // not done and not wholly put back: the next start ends it
  // What stopped the change before anything moved: a link at or below the program's work folders
  // (nothing is moved through one), or a folder link three or more levels below the install root
  // that leads where the change does not write (a layout the program does not support).
  std::filesystem::path workFolderLink, unsupportedLink;
};

// The first link at or below the program's work folders (the download folder, the staging) on the
// way to each of `paths`, each part checked without following it; empty when there is none. An
// install downloads, unpacks and moves nothing through one.
std::filesystem::path WorkFolderLink(const std::vector<std::filesystem::path>& paths);
// The operator's word for such a link.
std::wstring WorkFolderLinkWord(const std::filesystem::path& link);

// The operator's word for a change that was not done: what failed, and what became of the library
// (`keptWord` when it is what it was, else that the next start ends the change).
std::wstring NotDoneWord(const LibraryChangeOutcome& outcome, std::wstring_view keptWord);

// Carries the change out: journal, trash, moves, catalogue, rebuilt rows, clean-up. A step that
// fails puts back what was there at once.
LibraryChangeOutcome CommitLibraryChange(const LibraryChangePlan& plan);

// What a start found: no record, or a change that it finished or undid, with the operator's word.
struct LibraryRecovery {
  bool found = false;
  bool finished = false;
  LibraryChangeKind kind = LibraryChangeKind::kFullReinstall;
  std::wstring word;
};
// How far a start's recovery has got: reading the record, then finishing the change or putting it
// back, file by file (`done` of the `total` files the record lists).
struct LibraryRecoveryProgress {
  enum class Stage { kReading, kFinishing, kPuttingBack };
  Stage stage = Stage::kReading;
  LibraryChangeKind kind = LibraryChangeKind::kFullReinstall;
  size_t done = 0, total = 0;
};
// The operator's word for it, e.g. "중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (1234 / 30000) ...".
std::wstring RecoveryProgressWord(const LibraryRecoveryProgress& progress);
// At start, before the library is read: finishes or undoes a change a crash cut short, says which
// in the log and as the program's alert on the page (it stays until the operator closes it), then
// empties the download folder and the staging (no install runs yet). May take long (tens of
// thousands of renames): never on the window thread. `progress`, when set, is told of every file
// on the recovery's thread.
LibraryRecovery RecoverLibraryChange(const std::function<void(const LibraryRecoveryProgress&)>& progress = {});

// Set at start before the recovery's thread starts; the recovery clears it. An install waits
// (WaitForLibraryRecovery) until the library it changes is whole again.
void MarkLibraryRecoveryPending();
void WaitForLibraryRecovery();
// Whether the start's recovery has not yet ended (any thread).
bool LibraryRecoveryPending();

// The operator's word for a file the system refused to write: a full disk names the folder.
// Empty when `error` is 0.
std::wstring WriteFailureWord(int error, const std::filesystem::path& at);

// Tests only: called at each named step ("download", "check", "remove", "move", "catalogue") with
// its count so far; a test ends the process there to stand for a kill.
void SetLibraryChangeStepHookForTest(std::function<void(std::string_view step, int index)> hook);
void LibraryChangeStep(std::string_view step, int index = 0);
