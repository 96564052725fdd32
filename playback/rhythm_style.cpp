// Style files: reading one part, loading a whole style into the pending set, the swap into the
// active set, and the style choices.
#include "playback/rhythm_style.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "base/debug_log.h"
#include "base/message_box.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playback/services.h"
#include "songs/song_model.h"
#include "sound/rhythm_parts.h"
#include "sound/tone_table.h"

// Turns a style's MIDI files into event lists sorted by tick, in the song's own ticks, and hands
// them to playback in two stages. A load parses every part first, then moves the finished set into
// `pending` and raises PendingStyleReady, so a load that fails leaves both sets as they were. A
// commit swaps `pending` into `active`, clears the flag and publishes the name copies that other
// code reads under NameMutex. Picking a style checks its files, then loads on a detached thread
// without committing. A song with another ppq forces a new load, because stored ticks fit only the
// ppq they were scaled for.
RhythmStyleStateValues RhythmStyles;

namespace {

constexpr std::wstring_view kStyleFolder = L"<root>/pxr/";

// Bounds-checked reading of big-endian numbers and variable-length quantities.
class ByteReader {
 public:
  // Needs pos <= end <= bytes.size(): left() subtracts unsigned values and would wrap to a huge
  // count otherwise.
  ByteReader(std::string_view bytes, size_t pos, size_t end) : bytes_(bytes), pos_(pos), end_(end) {}
  size_t pos() const { return pos_; }
  size_t left() const { return end_ - pos_; }
  std::optional<uint8_t> Byte() {
    if (pos_ >= end_) return std::nullopt;
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  // Moves nothing when fewer than n bytes are left. The bytes 00 00 01 E0 read with n = 4 give
  // 480.
  std::optional<uint32_t> Be(int n) {
    if (left() < static_cast<size_t>(n)) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(bytes_[pos_++]);
    return v;
  }
  // At most four bytes, as a MIDI file allows; a longer one is a stream error.
  std::optional<uint32_t> Vlq() {
    // Seven bits per byte, high bit set while more follow: 83 60 gives (3 << 7) | 0x60 = 480. A
    // failed read does not restore the position, so callers give up on the stream.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      auto b = Byte();
      if (!b) return std::nullopt;
      v = (v << 7) | (*b & 0x7Fu);
      if (!(*b & 0x80)) return v;
    }
    return std::nullopt;
  }
  // All or nothing: a length beyond the end leaves the position where it was.
  bool Skip(uint32_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  // Valid only right after a Byte() that returned a value.
  void Back() { --pos_; }

 private:
  std::string_view bytes_;
  size_t pos_, end_;
};

// Rounds to the nearest tick, halves upward: tick 482 at x = 0.25 is 120.5 and becomes 121. Both
// ends are clamped before the cast, since converting an out-of-range double to an integer is
// undefined; the negated test also catches NaN.
uint32_t ScaleTick(uint64_t tick, double x) {
  const double v = std::floor(static_cast<double>(tick) * x + 0.5);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Engine channel for a file (port, channel), or -1 when the reader drops it.
int EngineChannel(int port, int channel, uint8_t* follow) {
  *follow = 0;
  // Port 0 keeps channels 8 to 13; port 1 keeps 13 and 14 and moves its channel 0 to engine
  // channel 6. Only engine channels 8 and 6 are flagged to follow the chord.
  if (port == 0) {
    if (channel == 8) {
      *follow = 1;
      return 8;
    }
    if (channel >= 9 && channel <= 13) return channel;
  } else if (port == 1) {
    if (channel == 0) {
      *follow = 1;
      return 6;
    }
    if (channel == 13 || channel == 14) return channel;
  }
  return -1;
}

// Order of events that share a tick. Offs come first so that a note struck again is not silenced
// by the off of its predecessor; bank controllers precede the program change that makes them take
// effect, and the program precedes the notes that use it.
int KindRank(uint8_t kind) {
  switch (kind) {
    case kStyleNoteOff: return 0;
    case kStyleController: return 1;
    case kStyleProgram: return 2;
    default: return 3;
  }
}

// A finished note, with start and length already in song ticks and the channel already the
// engine's.
struct NoteRecord {
  uint32_t start, length;
  uint8_t channel, note, velocity, follow;
};

// One track's events; stops quietly at the first stream error.
void ReadTrack(ByteReader r, double x, std::vector<StyleEvent>& plain, std::vector<NoteRecord>& notes, uint64_t& g) {
  // A note that has begun and waits for its off; `start` stays in file ticks so that the length is
  // measured before scaling.
  struct Slot {
    bool on = false;
    uint64_t start = 0;
    uint8_t velocity = 0;
  };
  // Indexed by the file's channel, not the engine's, as channel * 128 + note.
  std::vector<Slot> table(16 * 128);
  uint64_t t = 0;
  // -1 means no running status; events belong to port 0 until a port meta event says otherwise.
  int running = -1, port = 0;
  while (r.left() > 0) {
    auto delta = r.Vlq();
    if (!delta) return;
    t += *delta;
    auto first = r.Byte();
    if (!first) return;
    int status = *first;
    if (status & 0x80) {
      running = status;
    } else {
      // A data byte with no status to reuse cannot be interpreted, so the track ends here with
      // what it has gathered.
      if (running < 0) return;
      // The byte was already the first data byte; it goes back so that the code below reads it as
      // d1.
      r.Back();
      status = running;
    }
    if (status == 0xFF) {
      // Meta and system exclusive events cancel running status, so the next channel event must
      // bring its own status byte.
      running = -1;
      auto type = r.Byte();
      auto len = type ? r.Vlq() : std::nullopt;
      // Checking the whole body here is what lets the port byte be dereferenced and the skips go
      // unchecked below.
      if (!len || r.left() < *len) return;
      // Meta type 0x21 is the MIDI port prefix; it holds for the events after it in this track.
      if (*type == 0x21 && *len >= 1) {
        port = *r.Byte();
        r.Skip(*len - 1);
      } else {
        r.Skip(*len);
      }
      continue;
    }
    if (status >= 0xF0) {
      running = -1;
      auto len = r.Vlq();
      if (!len || !r.Skip(*len)) return;
      continue;
    }
    const int type = status & 0xF0, channel = status & 0x0F;
    auto d1 = r.Byte();
    if (!d1 || (*d1 & 0x80)) return;
    uint8_t d2 = 0;
    // Program change and channel pressure carry one data byte, the other channel messages two.
    if (type != 0xC0 && type != 0xD0) {
      auto b = r.Byte();
      if (!b || (*b & 0x80)) return;
      d2 = *b;
    }
    uint8_t follow = 0;
    const int engine = EngineChannel(port, channel, &follow);
    // Dropped only after its data bytes were consumed, so the stream stays in step.
    if (engine < 0) continue;
    const uint32_t at = ScaleTick(t, x);
    if (type == 0xB0) {
      // Only bank select is kept, controller 0 (high part) and 32 (low part).
      if (*d1 != 0 && *d1 != 32) continue;
      plain.push_back({at, static_cast<uint8_t>(engine), kStyleController, *d1, d2, 0});
      // `g` is the furthest tick reached over all tracks; the pattern length is derived from it.
      g = std::max<uint64_t>(g, at);
    } else if (type == 0xC0) {
      plain.push_back({at, static_cast<uint8_t>(engine), kStyleProgram, *d1, 0, 0});
      g = std::max<uint64_t>(g, at);
    } else if (type == 0x90 && d2 > 0) {
      // A second note-on before the off overwrites the slot, giving one note that starts at the
      // later tick.
      Slot& s = table[channel * 128 + *d1];
      s = {true, t, d2};
    } else if (type == 0x80 || type == 0x90) {
      // A note-on with velocity 0 also arrives here, as MIDI treats it as an off. Offs without an
      // open note are ignored, and a note still open when the track ends is never emitted.
      Slot& s = table[channel * 128 + *d1];
      if (!s.on) continue;
      const uint32_t start = ScaleTick(s.start, x);
      // At least one tick both before and after scaling, so that a very short hit keeps its off
      // behind its on.
      const uint32_t length = std::max<uint32_t>(1, ScaleTick(std::max<uint64_t>(1, t - s.start), x));
      notes.push_back({start, length, static_cast<uint8_t>(engine), *d1, s.velocity, follow});
      // Keep the note order among the plain events: a marker in `plain` points at the note.
      plain.push_back({start, 0xFF, 0xFF, 0, 0, 0});
      g = std::max<uint64_t>(g, uint64_t{start} + length);
      s.on = false;
    }
  }
}

void TraceStylePattern(std::wstring_view path, const StylePattern& p) {
  std::array<unsigned, 16> counts{};
  for (const StyleEvent& e : p.events)
    if (e.kind == kStyleNoteOn && e.channel < 16) ++counts[e.channel];
  std::wstring perChannel;
  for (int c = 0; c < 16; ++c)
    if (counts[c]) perChannel += L" ch" + std::to_wstring(c) + L"=" + std::to_wstring(counts[c]);
  TraceLog(L"[STY] %ls  이벤트 %u개  길이 %u틱 %ls\n", std::wstring(path).c_str(), static_cast<unsigned>(p.events.size()),
           p.length, perChannel.c_str());
  for (const StyleEvent& e : p.events) {
    if (e.kind == kStyleController)
      TraceLog(L"[STY]   tick%4u ch%-2u CC%-2u = %u\n", e.tick, unsigned{e.channel}, unsigned{e.data1}, unsigned{e.data2});
    else if (e.kind == kStyleProgram)
      TraceLog(L"[STY]   tick%4u ch%-2u PROG = %u\n", e.tick, unsigned{e.channel}, unsigned{e.data1});
  }
}

bool ChannelHasNoteOn(const std::vector<StyleEvent>& events, int channel) {
  return std::any_of(events.begin(), events.end(),
                     [&](const StyleEvent& e) { return e.channel == channel && e.kind == kStyleNoteOn; });
}

// The caller holds SetMutex, because `active` is read here; the lock order is therefore SetMutex,
// then NameMutex.
void PublishActiveName() {
  std::lock_guard lock(RhythmStyles.NameMutex);
  RhythmStyles.activeName = RhythmStyles.active.name;
  RhythmStyles.activeVariation = RhythmStyles.active.variation;
  RhythmStyles.activeHasMain = !RhythmStyles.active.main.events.empty();
  RhythmStyles.activeHasEnding = !RhythmStyles.active.ending.events.empty();
}

}  // namespace

// Number 6 is taken by SG1, so DS6 is never produced. Numbers outside 1 to 9 give an empty name.
std::wstring StyleNameFromNumber(int n) {
  if (n == 6) return L"SG1";
  if (n >= 1 && n <= 9) return L"DS" + std::to_wstring(n);
  return {};
}

std::wstring StylePartPath(std::wstring_view style, std::wstring_view part) {
  return std::wstring(kStyleFolder) + std::wstring(style) + L"-" + std::wstring(part) + L".MID";
}

bool FileExists(std::wstring_view installPath) {
  const auto real = plat::RealPath(installPath);
  return !real.empty() && plat::StatFile(real).has_value();
}

// Returns an empty string when the part can be played. The cheaper checks come first, and each
// later one relies on those before it.
std::wstring StyleFileProblem(std::wstring_view installPath) {
  const auto real = plat::RealPath(installPath);
  const plat::PathKind kind = real.empty() ? plat::PathKind::kMissing : plat::KindOfPath(real);
  if (kind == plat::PathKind::kMissing) return L"파일이 없습니다.";
  if (kind != plat::PathKind::kRegular) return NotPlainFileText(kind);
  uint64_t size = 0;
  const auto bytes = plat::ReadFileBytesUpTo(real, kStyleFileMaxBytes, size);
  // `size` tells a file over the limit from one that could not be read, as both come back without
  // bytes.
  if (!bytes && size > kStyleFileMaxBytes)
    return L"파일이 너무 큽니다 (" + std::to_wstring(size) + L"바이트). 리듬 스타일 파일이 아닙니다.";
  if (!bytes) return L"파일을 읽을 수 없습니다 (읽기 권한을 확인하세요).";
  if (bytes->empty()) return L"파일이 비어 있습니다 (0바이트).";
  if (!bytes->starts_with("MThd")) return L"MIDI 파일이 아닙니다.";
  // Must come before the parse, which accepts a cut file and plays whatever precedes the cut.
  if (std::wstring cut = MidiChunksCutProblem(*bytes); !cut.empty()) return cut;
  // Only whether events exist matters here, so a fixed ppq and no bass gate will do.
  if (ParseStylePattern(*bytes, 120, 0).events.empty())
    return L"연주할 내용이 없습니다 (파일이 중간에 끊겼거나 손상되었습니다).";
  return {};
}

std::wstring MidiChunksCutProblem(std::string_view bytes) {
  ByteReader head(bytes, 0, bytes.size());
  if (bytes.substr(0, 4) != "MThd" || !head.Skip(4)) return L"MIDI 파일이 아닙니다.";
  const auto headerLength = head.Be(4);
  if (!headerLength || *headerLength < 6 || head.left() < *headerLength)
    return L"파일이 중간에 끊겼습니다 (MIDI 머리 부분이 온전하지 않습니다).";
  // Taken from the declared length, so a header longer than six bytes is stepped over whole.
  const size_t afterHeader = head.pos() + *headerLength;
  head.Be(2);  // format
  // Cannot fail: at least six header bytes were confirmed above.
  const uint32_t trackCount = *head.Be(2);
  ByteReader chunks(bytes, afterHeader, bytes.size());
  for (uint32_t i = 0; i < trackCount; ++i) {
    const std::wstring which = std::to_wstring(i + 1) + L"번째 트랙";
    // A chunk starts with a 4-byte id and a 4-byte length; with fewer than 8 bytes left, exactly
    // `i` chunks were whole.
    if (chunks.left() < 8)
      return L"파일이 중간에 끊겼습니다 (트랙 " + std::to_wstring(trackCount) + L"개 중 " + std::to_wstring(i) + L"개만 있습니다).";
    chunks.Skip(4);
    const uint32_t length = *chunks.Be(4);
    if (chunks.left() < length)
      return L"파일이 중간에 끊겼습니다 (" + which + L"이 적힌 길이 " + std::to_wstring(length) + L"바이트보다 짧은 " +
             std::to_wstring(chunks.left()) + L"바이트입니다).";
    chunks.Skip(length);
  }
  return {};
}

std::vector<std::wstring> ListStyleCodes() {
  std::vector<std::wstring> codes;
  const auto folder = plat::RealPath(kStyleFolder);
  if (folder.empty()) return codes;
  for (const std::string& name : plat::ListFileNames(folder)) {
    // Seven is the length of "-P1.MID"; a name no longer than that has no style code in front.
    if (name.size() <= 7) continue;
    std::string tail = name.substr(name.size() - 7);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::toupper(c); });
    if (tail != "-P1.MID") continue;
    std::wstring code = Utf8ToWide(name.substr(0, name.size() - 7));
    // The tail is compared without regard to case, so two files differing only there would yield
    // the same code twice.
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
  }
  // Plain text order: DS10 sorts before DS2.
  std::sort(codes.begin(), codes.end());
  return codes;
}

// A bad header gives an empty pattern with length 0; a damaged or cut track still contributes the
// events before the damage.
StylePattern ParseStylePattern(std::string_view bytes, int songPpq, int bassGatePct) {
  StylePattern out;
  ByteReader head(bytes, 0, bytes.size());
  if (bytes.substr(0, 4) != "MThd" || !head.Skip(4)) return out;
  auto headerLength = head.Be(4);
  if (!headerLength || *headerLength < 6 || head.left() < *headerLength) return out;
  const size_t afterHeader = head.pos() + *headerLength;
  head.Be(2);  // format
  const uint32_t trackCount = *head.Be(2);
  const uint32_t division = *head.Be(2);
  const int ppq = std::max(0, songPpq);
  // Song ticks per file tick: a song ppq of 120 and a file division of 480 give 0.25. A division
  // of 0 leaves ticks unscaled.
  const double x = division == 0 ? 1.0 : static_cast<double>(ppq) / division;

  std::vector<StyleEvent> plain;
  std::vector<NoteRecord> notes;
  uint64_t g = 0;
  ByteReader chunks(bytes, afterHeader, bytes.size());
  for (uint32_t i = 0; i < trackCount && chunks.left() >= 8; ++i) {
    const size_t idAt = chunks.pos();
    chunks.Skip(4);
    const uint32_t length = *chunks.Be(4);
    const size_t bodyAt = chunks.pos();
    // A chunk that claims more than the file holds is read up to the last byte, and the loop then
    // stops.
    const size_t end = bodyAt + std::min<size_t>(length, chunks.left());
    // Chunks of other kinds are passed over but still use up one of the declared track count.
    if (bytes.substr(idAt, 4) == "MTrk") ReadTrack(ByteReader(bytes, bodyAt, end), x, plain, notes, g);
    if (!chunks.Skip(static_cast<uint32_t>(end - bodyAt)) || end - bodyAt < length) break;
  }

  if (ppq > 0) {
    const uint64_t bar = 4ull * ppq;
    // Rounds up to whole bars of four beats, at least one. At ppq 120 a bar is 480 ticks: a
    // furthest tick of 480 gives one bar, 500 gives two, so 960.
    const uint64_t bars = std::max<uint64_t>(1, (g + bar - 1) / bar);
    out.length = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX / bar * bar, bars * bar));
  }
  const bool gate = bassGatePct >= 1 && bassGatePct <= 99;
  // Markers and notes were appended in pairs, so the n-th marker belongs to the n-th note, across
  // tracks too.
  size_t nextNote = 0;
  out.events.reserve(plain.size() + notes.size());
  for (const StyleEvent& e : plain) {
    if (e.kind != 0xFF) {
      out.events.push_back(e);
      continue;
    }
    const NoteRecord& n = notes[nextNote++];
    out.events.push_back({n.start, n.channel, kStyleNoteOn, n.note, n.velocity, n.follow});
    uint64_t duration = n.length;
    // Shortens only engine channel 8: 60 ticks at 50 percent become 30, never less than 1.
    if (n.channel == 8 && gate) duration = std::max<uint64_t>(1, uint64_t{n.length} * bassGatePct / 100);
    uint64_t off = n.start + duration;
    // An off on the pattern end moves to the last tick inside it: start 400 and length 80 in a
    // 480-tick pattern end at 479. A one-tick note at 479 keeps 480, since an off at 479 would
    // sort ahead of its own on.
    if (out.length != 0 && off >= out.length && uint64_t{n.start} + 1 < off) off = out.length - 1;
    out.events.push_back({static_cast<uint32_t>(std::min<uint64_t>(off, UINT32_MAX)), n.channel, kStyleNoteOff, n.note, 0,
                          n.follow});
  }
  // Merges the tracks, which were appended one after another. Stability keeps file order among
  // equals, such as the two bank select controllers.
  std::stable_sort(out.events.begin(), out.events.end(), [](const StyleEvent& a, const StyleEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return KindRank(a.kind) < KindRank(b.kind);
  });
  return out;
}

int StyleSongPpq() {
  const auto song = LoadedSong();
  return song && song->SongPpq > 0 ? song->SongPpq : 120;
}

// Both outputs are cleared first, so a file that is missing or unreadable yields no events and
// length 0, not the caller's old contents.
void LoadStylePattern(std::wstring_view path, std::vector<StyleEvent>& events, uint32_t& length) {
  events.clear();
  length = 0;
  const auto real = plat::RealPath(path);
  if (real.empty()) return;
  const auto bytes = plat::ReadFileBytes(real, kStyleFileMaxBytes);
  if (!bytes) return;
  StylePattern p = ParseStylePattern(*bytes, StyleSongPpq(), Settings.cvtBassGatePct);
  TraceStylePattern(path, p);
  events = std::move(p.events);
  length = p.length;
}

bool LoadStyleSet(std::wstring_view styleName, int variation) {
  // Held for the whole load so that loads run one at a time. SetMutex is taken only for the final
  // moves, so reading files does not hold up a commit.
  std::lock_guard load(RhythmStyles.LoadMutex);
  if (styleName.empty()) return false;
  const std::wstring style(styleName);
  const int ppq = StyleSongPpq();
  // Any variation but 2 counts as 1, and 2 falls back to P1 when P2 does not exist. `chosen`
  // records what was really loaded.
  int chosen = variation == 2 ? 2 : 1;
  std::wstring mainPath = StylePartPath(style, chosen == 2 ? L"P2" : L"P1");
  if (!FileExists(mainPath) && chosen == 2) {
    chosen = 1;
    mainPath = StylePartPath(style, L"P1");
  }
  if (!FileExists(mainPath)) return false;
  StylePattern main;
  LoadStylePattern(mainPath, main.events, main.length);
  if (main.events.empty()) return false;

  std::vector<StyleEvent> defaultFill;
  uint32_t ignored = 0;
  const std::wstring ownF1 = StylePartPath(style, L"F1");
  if (FileExists(ownF1)) LoadStylePattern(ownF1, defaultFill, ignored);

  // Styles beginning with DS borrow missing fills from DS1. With no DS3-F2, the order is DS1-F2,
  // then DS3-F1, then an empty fill; other styles go straight to their own F1.
  std::wstring fallback;
  if (style.size() >= 2 && (style[0] == L'D' || style[0] == L'd') && (style[1] == L'S' || style[1] == L's'))
    fallback = L"DS1";
  std::array<StyleFill, 4> fills;
  std::wstring logLine = L"[FILL] " + style + L" A/S/D/F = ";
  for (int k = 1; k <= 4; ++k) {
    const std::wstring part = L"F" + std::to_wstring(k);
    std::wstring path = StylePartPath(style, part);
    if (!FileExists(path)) {
      path.clear();
      if (!fallback.empty() && style != fallback && FileExists(StylePartPath(fallback, part)))
        path = StylePartPath(fallback, part);
      else if (FileExists(ownF1))
        path = ownF1;
    }
    std::wstring shown = path.empty() ? L"(없음)" : path;
    if (!path.empty()) {
      StyleFill& fill = fills[k - 1];
      LoadStylePattern(path, fill.events, ignored);
      // Fills may use channels 13 and 14 only if they name a tone for them; otherwise the notes
      // would sound in whatever tone the channel had last.
      for (int channel : {13, 14}) {
        if (!ChannelHasNoteOn(fill.events, channel)) continue;
        const bool hasProgram = std::any_of(fill.events.begin(), fill.events.end(), [&](const StyleEvent& e) {
          return e.channel == channel && e.kind == kStyleProgram;
        });
        if (hasProgram) {
          // Copies tone changes with their bank controllers in sorted order, leaving the originals
          // among the fill's events.
          for (const StyleEvent& e : fill.events)
            if (e.channel == channel && (e.kind == kStyleProgram || e.kind == kStyleController))
              fill.programs.push_back(e);
        } else {
          // Takes out everything on the channel, controllers included, not just the notes.
          std::erase_if(fill.events, [&](const StyleEvent& e) { return e.channel == channel; });
          shown += L"(ch" + std::to_wstring(channel) + L" 음색없음->제외)";
        }
      }
    }
    logLine += (k > 1 ? L" / " : L"") + shown;
  }
  DebugLog(logLine);

  StylePattern ending;
  const std::wstring edPath = StylePartPath(style, L"ED");
  if (FileExists(edPath)) LoadStylePattern(edPath, ending.events, ending.length);

  // Nothing can fail from here on, so `pending` is replaced as a whole or not at all.
  std::lock_guard set(RhythmStyles.SetMutex);
  StyleSet& p = RhythmStyles.pending;
  p.main = std::move(main);
  p.defaultFill = std::move(defaultFill);
  p.fills = std::move(fills);
  p.ending = std::move(ending);
  p.name = style;
  p.variation = chosen;
  RhythmStyles.PendingStyleReady = 1;
  RhythmStyles.StyleLoadPpq = ppq;
  return true;
}

bool CommitPendingStyle() {
  // A check without the lock keeps the call cheap when nothing waits; it is repeated under the
  // lock because another commit may take the set in between.
  if (!RhythmStyles.PendingStyleReady.load()) return false;
  {
    std::lock_guard set(RhythmStyles.SetMutex);
    if (!RhythmStyles.PendingStyleReady.load()) return false;
    StyleSet& a = RhythmStyles.active;
    StyleSet& p = RhythmStyles.pending;
    // Swapping avoids copying event lists under the lock; the old ones stay in `pending` until the
    // next load overwrites them.
    std::swap(a.main, p.main);
    // A style without its own F1 keeps the default fill that was active before it.
    if (!p.defaultFill.empty()) std::swap(a.defaultFill, p.defaultFill);
    std::swap(a.fills, p.fills);
    std::swap(a.ending, p.ending);
    a.name = p.name;
    a.variation = p.variation;
    PublishActiveName();
    // Takes the waiting tempo so that it is applied once. -1 means none waits, while 0 is a value
    // and is passed on.
    const int bpm = RhythmStyles.PendingStyleBpm.exchange(-1);
    if (bpm >= 0) RhythmStyles.ActiveStyleBpm = bpm;
    else RhythmStyles.PendingStyleBpm = bpm;
    RhythmStyles.PendingStyleReady = 0;
  }
  // Done after the lock is released, so the page update does not extend the time SetMutex is held.
  PushRhythmUi();
  return true;
}

// Loads on the calling thread and swaps at once. On false the active style is unchanged.
bool LoadAndCommitStyle(std::wstring_view styleName, int variation) {
  if (!LoadStyleSet(styleName, variation)) return false;
  CommitPendingStyle();
  PushRhythmUi();
  return true;
}

// Tempos from 1 to 99 get SG1; 100 and above, and zero or negative values, get DS1.
std::wstring DefaultStyleForSong(int bpm) { return bpm >= 1 && bpm <= 99 ? L"SG1" : L"DS1"; }

std::wstring ActiveStyleName() {
  std::lock_guard lock(RhythmStyles.NameMutex);
  return RhythmStyles.activeName;
}

// The name comes by value because the thread is detached and may outlive its caller's strings.
// Success only leaves a pending set; the commit is a separate step.
void LoadStyleSetThreadEntry(std::wstring style, int variation) {
  if (LoadStyleSet(style, variation)) return;
  // The style that plays stays; the fill that was to mark the change has nothing to mark.
  RhythmStyles.StyleChangeFillPending = 0;
  DebugLog(L"[STY] 리듬 스타일을 읽지 못해 지금 스타일을 그대로 씀: " + style);
}

namespace {

// The first part of the style, of those its load reads, that cannot be played whole: its main part
// (as LoadStyleSet chooses it) and its own fills and ending where they exist (missing ones have
// their fallbacks). Empty `path` when every one can.
struct StylePartProblem {
  std::wstring path, why;
};
StylePartProblem FindStylePartProblem(const std::wstring& style, int variation) {
  std::wstring main = StylePartPath(style, L"P2");
  // P2 is examined only when it is a regular file; otherwise P1 stands in, and if P1 is missing
  // too, that is the problem reported.
  if (variation != 2 || plat::KindOfPath(plat::RealPath(main)) != plat::PathKind::kRegular) main = StylePartPath(style, L"P1");
  if (std::wstring why = StyleFileProblem(main); !why.empty()) return {main, why};
  for (const wchar_t* part : {L"F1", L"F2", L"F3", L"F4", L"ED"}) {
    const std::wstring path = StylePartPath(style, part);
    if (!FileExists(path)) continue;
    if (std::wstring why = StyleFileProblem(path); !why.empty()) return {path, why};
  }
  return {};
}

// The operator's word for a style that is not taken; the style that plays stays.
void RefuseStyle(const std::wstring& name, const StylePartProblem& problem) {
  DebugLog(L"[STY] 리듬 스타일 " + name + L"을(를) 쓰지 않음 - " + plat::ShownPath(problem.path) + L" - " + problem.why);
  PostAlertToPage(L"리듬 스타일 " + name + L"을(를) 쓸 수 없습니다. 지금 리듬을 그대로 둡니다.\n\n" +
                  plat::ShownPath(problem.path) + L"\n\n" + problem.why);
}

}  // namespace

// 0 switches the active style to its other variation, 1 to 9 pick a style, and other numbers do
// nothing. False means a part was refused; missing main files raise an alert but still return
// true.
bool SelectRhythmStyle(int n) {
  const int variation = RhythmStyles.activeVariation.load();
  if (n == 0) {
    const std::wstring active = ActiveStyleName();
    const int other = variation == 1 ? 2 : 1;
    if (const StylePartProblem problem = FindStylePartProblem(active, other); !problem.path.empty()) {
      RefuseStyle(active, problem);
      return false;
    }
    std::thread(LoadStyleSetThreadEntry, active, other).detach();
    return true;
  }
  const std::wstring name = StyleNameFromNumber(n);
  if (name.empty()) return true;
  RhythmStyles.UserPickedStyle = 1;
  // Waits for the commit to take it over. SG1 brings its configured tempo, with negatives raised
  // to 0; the other styles hand over 0.
  RhythmStyles.PendingStyleBpm = name == L"SG1" ? std::max(0, static_cast<int>(Settings.sg1FixedBpm)) : 0;
  const std::wstring p1 = StylePartPath(name, L"P1"), p2 = StylePartPath(name, L"P2");
  const plat::PathKind kind1 = plat::KindOfPath(plat::RealPath(p1)), kind2 = plat::KindOfPath(plat::RealPath(p2));
  // Only when both main parts are missing; if just one is, the check below decides with the
  // fallback to P1.
  if (kind1 == plat::PathKind::kMissing && kind2 == plat::PathKind::kMissing) {
    PostAlertToPage(L"리듬 파일이 없습니다: " + (variation == 2 ? p2 : p1));
    return true;
  }
  // The parts the load takes must play whole before the pick counts.
  if (const StylePartProblem problem = FindStylePartProblem(name, variation); !problem.path.empty()) {
    RefuseStyle(name, problem);
    return false;
  }
  std::thread(LoadStyleSetThreadEntry, name, variation).detach();
  // The fill marks a change that can be heard, so it is requested only while the rhythm runs.
  if (CvtState.rhythm.load()) RhythmStyles.StyleChangeFillPending = 1;
  return true;
}

// Reads the active set, so it belongs after a commit. In each record element 0 says whether a
// program was found and element 4 holds it.
void CaptureStyleInitialPrograms() {
  auto& records = RhythmStyles.StyleInitialPrograms;
  for (auto& r : records) r.fill(0);
  for (const StyleEvent& e : RhythmStyles.active.main.events) {
    // Events are sorted by tick, so the first program met on a channel is its earliest; later ones
    // are skipped through the element 0 flag.
    if (e.kind != kStyleProgram || e.channel > 15 || records[e.channel][0]) continue;
    records[e.channel] = {1, 0, 0, 0, e.data1};
  }
  // The same first programs are the style's own tones a "Default" rhythm-part choice falls back to.
  ClearInitialTones(1);
  for (int ch = 0; ch < 16; ++ch)
    if (records[ch][0]) SetInitialTone(1, 0, ch, false, 0, 0, records[ch][4]);
}

std::wstring RhythmUiScript() {
  return PageCall(L"setRhythmUi", ActiveStyleName(), RhythmStyles.activeVariation.load(), CvtState.rhythm.load() != 0,
                  RhythmParts.SnareSubKitOn.load() != 0, RhythmParts.SnareSubClapOn.load() != 0,
                  RhythmParts.SnareSubShakerOn.load() != 0);
}

void PushRhythmUi() { PostScriptToPage(RhythmUiScript()); }

void PrepareRhythmStyleForSong(const SongModel& song) {
  if (!RhythmStyles.StylesLoadedOnce.load()) {
    // Before the first load a style picked by the operator wins over the one suggested by the
    // song's tempo.
    const std::wstring name = RhythmStyles.UserPickedStyle.load() ? ActiveStyleName() : DefaultStyleForSong(song.SongBaseBpm);
    LoadAndCommitStyle(name, RhythmStyles.activeVariation.load());
    // Must follow the commit above, because it reads the programs from the active set.
    CaptureStyleInitialPrograms();
    RhythmStyles.StylesLoadedOnce = 1;
    return;
  }
  const int old = RhythmStyles.StyleLoadPpq.load();
  // Patterns are stored in song ticks: a bar of 480 ticks made for ppq 120 would last one beat in
  // a song with ppq 480. An unknown ppq of 0 or less keeps the present patterns.
  if (song.SongPpq <= 0 || song.SongPpq == old) return;
  TraceLog(L"[STY] tpq 변경 %d -> %d - 스타일 재파싱\n", old, song.SongPpq);
  // While the rhythm runs the new set only waits in `pending`, so the pattern being played is not
  // exchanged here; when it is stopped the swap is immediate.
  if (CvtState.rhythm.load()) LoadStyleSet(ActiveStyleName(), RhythmStyles.activeVariation.load());
  else LoadAndCommitStyle(ActiveStyleName(), RhythmStyles.activeVariation.load());
}
