#pragma once
// The two song-list maintenance jobs of the settings panel: adding the hand-placed song files
// (MIDI files without a songs.csv row) to songs.csv and the list, and rebuilding the pop-song
// Korean index from every Korean text file. Each runs on its own detached thread at below-normal
// priority, and only one of each kind runs at a time (the pop index also with the start-up jobs of
// that index).
#include <string_view>
#include <vector>

// Adds the first 200 unlisted songs now (rows, reload, both indexes, page update) and hands the
// rest to a background thread; the number added now.
int AddHandPlacedSongs();
// The songs after the first 200: waits, adds them, updates the page.
void AddRemainingHandPlacedSongsThread(const std::vector<int>& numbers);
// Body of the sync job (its caller has set the sync flag): logs, adds, reports the count in the
// badge; the flag is cleared when the last batch is in.
void RunManualSongSync();
// Body of the rebuild job: the index from every Korean text file, the songs.csv patch, the badge
// and the list refresh.
void RebuildPopKoIndex();

// Starts the sync on a detached thread, showing `startedBadge` (when given) before the job runs.
// False, with no thread started and no badge, while a sync runs (or when no thread could be
// started).
bool StartManualSongSync(std::wstring_view startedBadge = {});

enum class PopKoRebuildStart {
  kNow,              // its thread runs
  kAfterRunningJob,  // a pop index job runs: the rebuild follows it
  kNotStarted,       // no thread could be started (the page is told)
};
// Asks for a rebuild, which shows the badge "팝송 한글검색 색인을 다시 만드는 중..." as it starts.
// While another pop index job runs, the rebuild follows once that job ends, so the list ends as new
// as the files at the press; presses meanwhile come to one rebuild (a rebuild that starts serves
// every press before it).
PopKoRebuildStart StartPopKoIndexRebuild();
// Called as a pop index job ends, holding SongIndexes.popKoJobBusy: a rebuild asked for meanwhile
// then takes the flag over on a thread of its own (with its badge); else the flag is released.
void EndPopKoJob();
