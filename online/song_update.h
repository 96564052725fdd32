#pragma once
// The song update: reads the song board, downloads each post not applied yet, decrypts and
// unpacks its package into the system folder, merges its catalogue rows and records the post.
// A full reinstall (SongUpdateFullFlag) fetches and checks every post's package first, stages
// their files and the new catalogue beside the library, and only then changes the library in one
// step that a crash cannot split (online/library_change.h): a run that cannot fetch or stage them
// leaves it as it was.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "online/board.h"
#include "online/https.h"
#include "online/library_change.h"

// The song update's state.
struct SongUpdateStateValues {
  // Set while a run goes on (taken by compare-and-exchange; the page refuses a start meanwhile).
  std::atomic<uint8_t> SongUpdateRunningFlag{0};
  // Set for a full reinstall's run: the stored last date and applied set are ignored.
  std::atomic<uint8_t> SongUpdateFullFlag{0};
};
extern SongUpdateStateValues SongUpdateState;

// The last run's result (LF-separated lines) and the song list refresh a manual run leaves for
// its caller (what PostSongListUpdate gave, for PostSongListRefresh; none when no song came); both
// read by the caller on the same thread after the run.
std::wstring SongUpdateResultText();
// The last run failed: it stopped before fetching (refused, not logged in, board not read), a
// full reinstall was not done, or a song or a catalogue row could not be written.
bool SongUpdateFailed();
std::optional<std::string> TakePendingSongListUpdate();

// One run. `automatic`: opens the page's dialog by itself when there is something to fetch and
// reports to it at the end. Refused (with its result text) while another run holds the flag.
void CheckAndApplySongUpdate(bool automatic);
// The same for a caller that already took SongUpdateRunningFlag and hands it to this run, which
// releases it however it ends.
void RunSongUpdateWithFlag(bool automatic);

// The ordinary run names its steps to the test hook of SetLibraryChangeStepHookForTest: "file"
// after each song file written (with the package's count so far), "merge" and "merged" around a
// package's rows (with the post), "batch" and "batched" around the rows of 200 or more waiting
// songs (with the post that filled the batch), "rest" and "rested" around the rest at the end.

void PostUpdateModalProgress(int percent, std::wstring_view status, int done, int total);
void ReportSongDownloadProgress(int id, int done, int total, uint64_t received, uint64_t announced);

// What one package brought.
struct PackageApplyResult {
  uint64_t entryCount = 0;
  int filesWritten = 0;
  bool writeFailed = false;               // a song file could not be written
  std::vector<std::string> catalogueRows;  // songs.csv lines of the package (header first)
  std::vector<int> songNumbers;           // numbers of the .mid and .txt files written
  std::vector<std::wstring> writtenNames;  // every file written, named as in the package
  // Entries not written for a reason of their own (each logged with it): a name that leaves the
  // system folder, a song file that is a link out of the install folder, a program or guarded file.
  std::vector<std::wstring> refusedEntries;
  // Staged (see WritePackageFile): each file written and the place it is meant for.
  std::vector<LibraryChangePlan::Put> staged;
  int writeError = 0;                 // the system's error number of the first write that failed
  std::filesystem::path writeErrorAt;  // the file it was writing
};
// Writes a decrypted package's entries below the system folder, through the folder links there.
// Entries refused (see refusedEntries) are logged. False when the archive could not be unpacked (nothing is written then).
bool WritePackageEntries(std::string_view zip, int id, PackageApplyResult& out);
// The same for an encrypted package file that CheckPackageFile found whole, decrypted again piece
// by piece as its entries are written. False (and `writeFailed` set) when it no longer reads as
// it did in the check; what was written by then stays.
// With `stageDir`, every file goes to that folder instead of its place, each listed in `staged`.
bool WritePackageFile(const std::filesystem::path& file, int id, PackageApplyResult& out,
                      const std::filesystem::path& stageDir = {});

// Rewrites song_new.csv with the rows of songs.csv whose song number is in the list.
void WriteSongNewCsv(const std::vector<int>& songNumbers);

// Reads the song board page by page (at most 500): all post numbers (highest first) and their
// list dates. False when page 1 could not be read; `firstPage` keeps page 1's answer.
bool ReadSongBoard(std::wstring_view cookieHeader, std::vector<int>& posts, BoardDateMap& dates,
                   HttpResult& firstPage, int& pagesRead, bool logPages);

// What a full reinstall brought: the names of the files it wrote in the system folder (lowercase,
// as named in the packages), the first fields of the catalogue rows its packages gave, and the
// songs whose rows it made from their song texts.
struct ReinstalledSongs {
  std::unordered_set<std::wstring> files;
  std::unordered_set<std::string> rowKeys;
  std::unordered_set<int> rebuiltSongs;
};
