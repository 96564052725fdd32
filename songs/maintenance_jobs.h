#pragma once
// The hand-placed song sync of the settings panel: adding the song files without a songs.csv row
// (MIDI files copied in by hand) to songs.csv and the list, on its own detached thread at
// below-normal priority, one sync at a time. (The panel's other job, the pop index rebuild, is
// with that index in song_indexes.h.)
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
// Starts the sync on a detached thread, showing `startedBadge` (when given) before the job runs.
// False, with no thread started and no badge, while a sync runs (or when no thread could be
// started).
bool StartManualSongSync(std::wstring_view startedBadge = {});
