#pragma once
// The song screen script: everything the page draws of a prepared song (title, score staves,
// lyrics and their timing, chords, bars, key signatures, drum hits, jump marks, length, keys and
// tempo) in one page script, kept for the customer page and posted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "songs/lyric_timing.h"  // FindJumpMarkTick
#include "songs/play_history.h"  // kNoSeventhBar
#include "songs/song_model.h"

// The values of the preparation that the script shows besides the song model.
struct SongScreenValues {
  std::wstring midiPath;
  int songNumber = 0;
  int catalogueTempo = 0;  // the catalogue's tempo of the song, used when the file has none
  int tempoOffset = 0;
  int currentKey = 0;
  int scoreKeyMode = 0;
  int male = 0, female = 0;
  int64_t userMarkJ = -1, userMarkK = -1, userMarkV3 = -1;  // the operator's marks, -1 unset
  int scoreOct[4] = {0, 0, 0, 0};                       // tU, tL, oU, oL
  uint32_t lastChordTick = 0;
  std::vector<std::pair<int, int>> keySignatures;      // [0-based bar, key]
};

// Lane of a drum note on the page's drum display.
int DrumNoteLane(int channel, int note);
// "[[a,b,c],...]" of note spans (a signed, b and c unsigned).
std::wstring FormatIntTriples(const std::vector<NoteSpan>& list);
// The first note-on at or after the mark within `beats` quarter notes, else the mark itself.
uint32_t SnapMarkToFirstNote(const SongModel& song, uint32_t markTick, double beats);

// The song's bars as the score is given them: those up to 16 quarter notes past the end of its
// notes, lyrics and chords (the last chord at `lastChordTick`).
std::vector<uint32_t> ScreenBarTicks(const SongModel& song, uint32_t lastChordTick);
// Start tick of 0-based bar `bar` as the page's score counts the bars (a long gap between two
// bars holds bars of four quarter notes); kNoSeventhBar when the score has fewer bars.
uint32_t ScreenBarStart(const std::vector<uint32_t>& bars, int ppq, size_t bar);
// The title the history gives the song.
std::wstring HistoryTitle(const SongModel& song);
// The whole script.
std::wstring BuildSongScreenScript(const SongModel& song, const SongScreenValues& values);
// Builds the script of the loaded song with the preparation's values, caches it for the customer
// page and posts it.
void PostSongScreenScript(const SongModel& song, const SongScreenValues& values);
// Where the copy for a page loaded later is kept (the page host installs it at start).
void SetSongScreenCache(void (*store)(const std::wstring& script));
// The song screen ends: the kept copy is emptied, so that a page loaded from now on shows the home
// screen rather than the song that ended, and the pages' resetToHomeScreen is posted.
void PostHomeScreen();
// The question of what comes next that the page has not answered yet
// (PlaybackState.SongEndUnanswered): none, the song's own end, or the end of a medley's section
// while the song still plays.
inline constexpr uint8_t kSongEndNone = 0;
inline constexpr uint8_t kSongEndNatural = 1;
inline constexpr uint8_t kSongEndMedleySection = 2;
// The song ended (or the operator skipped to its end): the page is asked what comes next (the
// next reservation, a random pick, the home screen). Until its answer comes, the question stands
// for a page loaded in the meantime.
void PostSongEndToPage();
// The same for the end of a medley's section: the page is asked for the medley's next song (or
// ends the medley when it has none).
void PostMedleyEndToPage();
// The page's answer came: the next song, the end, or a song start of its own.
void SongEndAnswered();
