/*
 * Converts between ticks and bar numbers counted from 0, and measures songs in milliseconds. The
 * conversions rely on BarTicks being sorted and use bars of a fixed length when it is empty; the
 * overloads without a song take the loaded one. Both length functions walk the events through
 * EventSpanMs and differ in the starting tempo and in how they treat a tempo event without a valid
 * value.
 */
#include "songs/bars.h"

#include <algorithm>
#include <cmath>



int TickToBar(const SongModel& song, uint32_t tick) {
  const auto& bars = song.BarTicks;
  if (bars.empty()) return static_cast<int>(tick / kTicksPerBarWithoutBars);
  // With bars at 0, 480 and 960, tick 480 belongs to bar 1 and tick 479 to bar 0. Ticks past the
  // last start count as the last bar.
  auto it = std::upper_bound(bars.begin(), bars.end(), tick);
  if (it == bars.begin()) return 0;
  return static_cast<int>(it - bars.begin()) - 1;
}

int TickToBar(uint32_t tick) { return TickToBar(*LoadedSong(), tick); }

uint32_t BarToTick(const SongModel& song, int bar) {
  if (bar < 0) bar = 0;
  const auto& bars = song.BarTicks;
  if (bars.empty()) return static_cast<uint32_t>(static_cast<uint64_t>(bar) * kTicksPerBarWithoutBars);
  if (static_cast<size_t>(bar) < bars.size()) return bars[bar];
  return bars.back();
}

uint32_t BarToTick(int bar) { return BarToTick(*LoadedSong(), bar); }

// True only when the first sounding note, drums included, comes at or after the second bar; on
// false *tick is left untouched.
bool FindLeadInBar(const SongModel& song, uint32_t* tick) {
  const auto& bars = song.BarTicks;
  if (bars.size() < 2 || song.SongEventList.empty() || bars[1] == 0) return false;
  for (const auto& e : song.SongEventList) {
    if (e.kind == kSongEventChannel && (e.status & 0xF0) == 0x90 && e.data2 > 0) {
      if (e.tick < bars[1]) return false;
      *tick = bars[1];
      return true;
    }
  }
  return false;
}

namespace {

// Milliseconds per quarter note at a tempo, never slower than 20 beats per minute.
double QuarterMs(double tempo) { return 60000000.0 / std::max(20.0, 60000000.0 / tempo) / 1000.0; }

// Milliseconds from tick 0 to the last event, `tempo` in force at the start; each tempo event
// changes it to what `tempoOf(event)` gives (0: no change). `last` gets the last event's tick.
template <class TempoOf>
double EventSpanMs(const std::vector<SongEvent>& events, int ppq, double tempo, TempoOf tempoOf, uint32_t& last) {
  double ms = 0;
  last = 0;
  for (const auto& e : events) {
    // The stretch up to an event is counted at the tempo before it, so a tempo event affects only
    // what follows: 480 ticks at 480 per quarter and 500,000 add 500 ms.
    if (e.tick > last) ms += static_cast<double>(e.tick - last) * QuarterMs(tempo) / ppq;
    if (e.kind == kSongEventTempo)
      if (const double t = tempoOf(e); t > 0) tempo = t;
    last = std::max(last, e.tick);
  }
  return ms;
}

}  // namespace

SongLength ComputeSongLength(const SongModel& song) {
  SongLength out;
  const auto& events = song.SongEventList;
  if (events.empty() || song.SongPpq <= 0) return out;
  // The first valid tempo applies from tick 0, even if its event comes later.
  double firstTempo = 500000;
  for (const auto& e : events)
    if (e.kind == kSongEventTempo && e.tempo > 0) {
      firstTempo = e.tempo;
      break;
    }
  const double ms = EventSpanMs(events, song.SongPpq, firstTempo, [](const SongEvent& e) { return double(e.tempo); },
                                out.lastTick);
  out.ms = std::llround(ms);
  out.msAtFirstTempo = std::llround(static_cast<double>(out.lastTick) * QuarterMs(firstTempo) / song.SongPpq);
  return out;
}

int64_t PlayedSongMs(const SongModel& song) {
  uint32_t last = 0;
  const int ppq = song.SongPpq > 0 ? song.SongPpq : 120;
  // Unlike ComputeSongLength, this starts at 500,000 whatever the first tempo event says, and an
  // event below 1 returns to 500,000 instead of keeping the tempo.
  return std::llround(EventSpanMs(song.SongEventList, ppq, 500000,
                                  [](const SongEvent& e) { return e.tempo < 1 ? 500000.0 : double(e.tempo); }, last));
}
