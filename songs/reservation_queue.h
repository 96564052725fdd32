#pragma once
// The reservation queue as the page last gave it. The page owns the queue (the songs to sing
// next, each with its tempo, pitch and key choice) and sends the whole of it after every change;
// the program keeps that copy only so that a page loaded again in the same run (a reload, a
// renderer crash, a lost stream) gets the queue back instead of an empty one. Nothing is stored
// in a file: the queue lives as long as the run.
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct ReservationEntry {
  int id = 0;           // song number, above 0
  int tempo = 0;        // tempo offset in beats per minute
  int pitch = 0;        // pitch offset in semitones, -12..12
  int keyMode = -1;     // -1 default, 0 original, 1 male, 2 female
  std::wstring title;   // the title the page showed (for a song the catalogue does not hold)
  bool operator==(const ReservationEntry&) const = default;
};

// What one text from the page gave: the entries kept and what was left out of it.
struct ReservationQueueText {
  bool refused = false;             // the whole text was refused (too large): the held queue stays
  std::vector<ReservationEntry> entries;
  int unreadable = 0;               // lines left out that were not entries
  int beyondLimit = 0;              // entries left out past kMaxReservations
};

inline constexpr size_t kMaxReservationText = 1 << 20;  // characters of one text from the page
inline constexpr size_t kMaxReservations = 1000;        // entries kept, from the head
inline constexpr size_t kMaxReservationTitle = 200;     // characters of a title kept

// The held queue. The page command and the page boot both run on the window thread; the lock
// keeps a reader on another thread (a test, a later caller) from seeing half a list.
struct ReservationQueueState {
  std::mutex mutex;
  std::vector<ReservationEntry> entries;  // head first
};
extern ReservationQueueState ReservationQueue;

// The page's text: one line per reservation, head first, joined by LF (one CR cut): song number,
// TAB, tempo offset, TAB, pitch offset, TAB, key mode, TAB, title (the title may be missing). An
// empty text is an empty queue. A line without a song number above 0 or without whole numbers in
// its three adjustments is left out; a pitch offset is clamped into -12..12 and a key mode outside
// -1..2 becomes the default -1; a title is cut to its first kMaxReservationTitle characters.
ReservationQueueText ParseReservationQueue(std::wstring_view text);
// Window thread: the page's "RESV_SAVE:" text replaces the held queue; what is left out is logged.
// False when the whole text was refused, the held queue then stays as it was.
bool SaveReservationQueue(std::wstring_view text);
// The array literal handed to the page's initReservedQueue: [{id:..,t:..,p:..,km:..,title:'..'},..].
std::wstring BuildReservationQueuePayload();
// Any thread, after a reload of the song list: the reservations of songs removed from the install
// (a reinstall or the operator took their files away) leave the held queue, and the pages are told
// to take them out of theirs and name them. The entries taken out of the held queue, head first.
std::vector<ReservationEntry> DropGoneSongReservations(const std::unordered_set<int>& goneSongs);
