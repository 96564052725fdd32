#pragma once
// The in-memory song catalogue: one SongRecord per row of songs.csv whose MIDI file is present,
// in file order, and the page payloads built from it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "songs/compact_text.h"

// The texts are CompactText: a catalogue at the size limit lists millions of records.
struct SongRecord {
  int id = 0;
  CompactText nat;  // origin code; "p" marks a foreign pop song
  CompactText keys;
  CompactText genre;
  CompactText title;
  CompactText subtitle;
  CompactText singer;
  CompactText line1;  // first lyric line
  int tempo = 0;      // beats per minute, 0 when none
  CompactText chosung;
  CompactText singerChosung;
  CompactText koTitle;  // Korean title and singer of a pop song (pop-song index)
  CompactText koSinger;
  bool operator==(const SongRecord&) const = default;
};

// The song library's state. LoadSongDb replaces the song list whole under an exclusive lock of
// SongListMutex; every reader holds a shared lock while it walks the list, and the index passes
// that change fields of its records hold an exclusive lock.
struct SongLibraryState {
  std::vector<SongRecord> SongList;
  std::shared_mutex SongListMutex;
  // Set once when the program closes: a load under way stops reading and leaves the list as it is.
  std::atomic<bool> StopLoading{false};
};
extern SongLibraryState SongLibrary;

// Refills the song list from songs.csv, keeping the rows whose MIDI file is present; one log line,
// and one more naming the lines of rows with too few columns. A songs.csv over the limit is refused
// with a page notice and leaves the list empty; one that is not a regular file (a FIFO, a device,
// a folder) counts as missing: an empty list, nothing logged. `complete`, when given, runs on the
// new list before any reader sees it (the index passes of a reload: ReloadSongDbWithIndexes).
void LoadSongDb(const std::function<void(std::vector<SongRecord>&)>& complete = nullptr);

int GetSongCount();

// Song numbers of the files "<root>/system/P*.MID".
std::unordered_set<int> CollectMidiSongNumbers();

// Adds to `numbers` the first digit run of the name of every file matching `installPattern`
// ("<root>/system/P*.MID"); names without digits, or whose digits overflow, add nothing.
void CollectFileNumbers(std::wstring_view installPattern, std::unordered_set<int>& numbers);

// Ascending song numbers that have a MIDI file but no record (empty while the list is empty).
std::vector<int> FindUnlistedSongNumbers();

// The page's song array ("[{id:12,title:'...',...},...]") of every record, in list order. It is
// the largest text the page receives (about 13 MB for 60,000 songs), so it is built directly in
// the UTF-8 that the page channel carries rather than as wide text converted afterwards.
std::string BuildSongListPayload();
// The same for the records whose id is in `numbers`, in list order.
std::string BuildSongListPayloadFor(const std::vector<int>& numbers);
// Every song of the list as data: the UTF-8 JSON table {"keys":["id","title",...,"koTitle","koSinger"],
// "rows":[[12,"...",...],...]} that the page parses itself and turns into the same song objects
// (a row is one song in list order; a missing or null cell leaves its key out). Parsing this is
// far less work for the page than running the script array, and it is a third smaller.
std::string BuildSongListTable();
// One song object of the array.
void AppendSongObject(std::string& out, const SongRecord& song);

// What refreshes the page's song list after songs were added: the merge script (UTF-8) of up to
// 3000 songs; empty when the whole list goes again (none, or more than 3000), which is sent as a
// table by the window thread (PostSongListToPages): as script text, a catalogue at the cap would
// not fit the program's memory. The caller posts it with PostSongListRefresh.
std::string PostSongListUpdate(const std::vector<int>& addedNumbers);
// Posts what PostSongListUpdate gave to both pages: the merge script, or the whole list when empty.
void PostSongListRefresh(const std::string& update);
