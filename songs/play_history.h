#pragma once
// Play history and favourite sets: the two files under the system folder that outlive the
// program. The page edits both lists while it runs and sends the whole text after every change;
// the program hands them to the page at every page load and writes what it receives over the files.
// The entry of a song that reaches its seventh bar is the program's to make, once per singing,
// whether a page is there or not: it is appended, written and then handed to the page.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PlayHistoryEntry {
  int id = 0;                           // song number
  std::wstring title;                   // as the page recorded it
  std::wstring time;                    // "year-month-day hour:minute", as the page wrote it
  std::vector<std::wstring> performers; // names entered for the song
  bool insUsed = false;                 // a performer was entered, or the entry ends a program run
  bool operator==(const PlayHistoryEntry&) const = default;
};

struct FavoriteEntry {
  std::wstring name;   // set name
  int id = 0;          // song number
  std::wstring title;  // title with subtitle, as the page wrote it
  int t = 0;           // tempo offset
  int p = 0;           // pitch offset in semitones
  int km = -1;         // key mode: -1 default, 0 original, 1 male, 2 female
  bool operator==(const FavoriteEntry&) const = default;
};

// What became of the history entry of the singing on screen.
enum class SingingEntry : uint8_t {
  kNotYet = 0,    // its seventh bar has not begun
  kMade = 1,      // made, and still the history's last entry
  kTakenOut = 2,  // made, and taken out by the operator: it stays out
};

// One singing: every song start, also of the song sung just before, is a singing of its own,
// numbered in the run from 1.
struct SingingState {
  uint32_t serial = 0;     // 0: no song on screen
  int id = 0;              // song number; a song without one gets no entry
  std::wstring title;      // history title
  uint32_t entryTick = 0;  // where its seventh bar begins (kNoSeventhBar: it has none)
  SingingEntry entry = SingingEntry::kNotYet;
  // The names the operator entered for it, in order, as the page sent them the moment they were
  // entered: its entry carries them whatever became of the page or its browser meanwhile.
  std::vector<std::wstring> performers;
  std::wstring entryTime;  // the time its entry was made with (kMade), to find that entry again
};
inline constexpr uint32_t kNoSeventhBar = UINT32_MAX;

// The lists as the page last saved them (read from the files at start). Filled by the start-up
// load thread, replaced by every save of the page on the window thread, read by each page boot:
// a page loaded again in the same run (a reload, a renderer crash) gets what the page before it
// saved, never the lists of the start, which its next save would write back over the files.
struct SongHistoryState {
  std::mutex mutex;                       // guards everything below but the atomic
  std::vector<PlayHistoryEntry> history;  // oldest first
  std::string historyText;                // history.log as last written (or read)
  bool historyRead = false;               // history.log was read (or written whole) in this run
  std::vector<FavoriteEntry> favorites;   // in file order
  SingingState singing;                   // the song on screen
  uint32_t lastSerial = 0;                // the newest singing begun
  uint32_t madeSerial = 0;                // the newest singing whose entry the program made
  // Entries the program made that no page has said it holds yet: a page's save composed before
  // the entry reached it gets the entry appended again, so that the save never drops it.
  std::vector<std::pair<uint32_t, PlayHistoryEntry>> unheld;
  // The singing on screen, for the player's tick reports (0 none).
  std::atomic<uint32_t> singingOnScreen{0};
};
extern SongHistoryState SongHistory;

// File text to records: lines split at LF (one CR cut), empty lines and lines of fewer than
// three TAB fields skipped.
std::vector<PlayHistoryEntry> ParsePlayHistory(std::string_view bytes);
std::vector<FavoriteEntry> ParseFavorites(std::string_view bytes);
// The history text with its last non-empty line marked as the end of a run; nothing when there
// is no such line.
std::optional<std::string> MarkEndOfRun(std::string_view bytes);

// Start-up load thread: fill the lists from history.log and favorites.log (empty when missing).
void LoadPlayHistory();
void LoadFavorites();
// Window thread, page commands: the text is the whole new list, written over the file, with the
// entries the program made that the page did not hold yet after it. The list held for the next
// page boot is this one even when the file cannot be written (the page keeps it too, and its next
// save tries the file again). False when the file was not written.
bool SavePlayHistory(std::wstring_view text);
bool SaveFavorites(std::wstring_view text);
// Window thread, at destroy: marks the last history line as the end of this run.
void MarkLastHistoryInsUsed();
// The array literals handed to the page's initPlayedHistory and initFavorites.
std::wstring BuildHistoryPayload();
std::wstring BuildFavoritesPayload();
// The newest singing whose entry the program made: every entry it made up to that one is in the
// history payload (or was taken out by a page that held it).
uint32_t NewestMadeSinging();

// A song's screen comes (song prep): a new singing of song `id` with its history title, whose
// seventh bar begins at `entryTick`. Returns its serial.
uint32_t BeginSinging(int id, std::wstring_view title, uint32_t entryTick);
// The home screen comes: no song is on screen.
void EndSinging();
// Window thread, at every tick report of singing `serial`: when it is the singing on screen and
// its seventh bar has begun, its entry (time now, the names entered so far) is appended and the file written,
// once. Returns the page call that hands the entry to the page: takeSongHistoryEntry(serial, entry).
std::optional<std::wstring> RecordSingingAt(uint32_t serial, uint32_t tick);
// A performer name as the page may send it: trimmed, 1 to kMaxPerformerName characters, none of
// them a control character, the name separator ';' or a character the page's text did not hold
// (U+FFFD). Empty when it is not one, with `why` saying what is wrong.
inline constexpr size_t kMaxPerformerName = 32;
std::wstring CheckedPerformerName(std::wstring_view name, std::wstring& why);
// Names a singing keeps at most: far above a room's singers, and it bounds what a page can pile up.
inline constexpr size_t kMaxSingingNames = 64;
// The names of a history line's performer field (names joined by ';') as the program keeps them:
// each as CheckedPerformerName gives it, the ones it refuses left out, at most kMaxSingingNames.
// `dropped` (when given) counts the names left out; empty pieces are no names and are not counted.
std::vector<std::wstring> KeptPerformerNames(std::wstring_view field, size_t* dropped = nullptr);
// What became of a name entered for a singing.
enum class SingingNameKept : uint8_t {
  kNotOnScreen,  // that singing is not the one on screen: nothing kept
  kTooMany,      // it has kMaxSingingNames already: nothing kept
  kForEntry,     // kept for the entry its seventh bar makes
  kInEntry,      // kept, and added to its entry, written to the file
  kEntryGone,    // kept with the singing; its entry was taken out (or not found), so the file stays
};
// "SINGING_NAME:" serial ":" name, name as CheckedPerformerName gives it: a name the operator
// entered for singing `serial`. Kept with the singing on screen and marks it as named; when its
// entry is already made and still the history's last, the entry gets the name too.
SingingNameKept AddSingingName(uint32_t serial, std::wstring_view name);
// "HISTORY_HOLDS:" serial: the page's list holds every entry the program made up to that singing.
void NotePageHoldsHistory(uint32_t serial);
// "HISTORY_TOOK_OUT:" serial: the operator took out the entry of that singing.
void NoteSingingEntryTakenOut(uint32_t serial);
// The singing on screen and what became of its entry, for a page loaded while it plays.
SingingState SingingOnScreen();
// A history line as the file holds it: number, title, time, names joined by ";", the mark.
std::string HistoryLine(const PlayHistoryEntry& e);
// "year-month-day hour:minute" of a local time.
std::wstring HistoryTimeText(int year, int month, int day, int hour, int minute);
