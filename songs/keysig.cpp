/*
 * Supplies key signatures for the score and transpositions for the singers. LoadKeySigTable parses
 * the table file into a shared map under a mutex, and KeySigEntriesFor hands out copies from it.
 * BuildPageKeySignatures finds the song by the digits in its MIDI file name and falls back to the
 * signatures in the song itself. Separately, ComputeSingerKeys derives both singer shifts from the
 * key roots and the melody's range, and ApplyStoredSingerKeys puts stored values over them.
 */
#include "songs/keysig.h"

#include <algorithm>
#include <mutex>

#include "base/debug_log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/bars.h"

namespace {

constexpr size_t kMaxReportedProblems = 20;

std::mutex KeySigTableMutex;
// Never destroyed: the refresh and the song preparation read it on detached threads.
std::map<int, std::vector<KeySigEntry>>& KeySigTable = *new std::map<int, std::vector<KeySigEntry>>;  // guarded by KeySigTableMutex
// Write time of the file behind the current table; like KeySigLoadedOnce, touched under
// KeySigTableMutex.
int64_t KeySigFileTime = 0;
bool KeySigLoadedOnce = false;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Leading blanks, an optional sign, then digits up to the first other character; 0 without
// digits. Saturates instead of overflowing.
int64_t ReadLeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Further digits are dropped once v reaches 10^12, far above the int limit the callers test,
    // so an overlong number is still rejected as out of range.
    if (v < 1000000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return negative ? -v : v;
}

std::string_view TrimKeyText(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

int KeyValueOf(int root, bool minor) {
  static constexpr int kKeyOfMajorRoot[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
  // A minor key's relative major lies three semitones up: E minor is (4 + 3) % 12 = 7, G major,
  // one sharp.
  int major = ((root + (minor ? 3 : 0)) % 12 + 12) % 12;
  return kKeyOfMajorRoot[major];
}

// One line per song, "number=bar:key,bar:key": "12=1:G,33:Bb" gives song 12 the entries (1, 1) and
// (33, -2). Blank lines and lines starting with ';' or "//" are skipped; a bad line or item is
// reported and the rest still counts.
KeySigParse ParseKeySigText(std::string_view bytes) {
  KeySigParse out;
  size_t problemCount = 0;
  auto problem = [&](int lineNo, const wchar_t* reason, std::string_view line) {
    ++problemCount;
    if (out.problems.size() < kMaxReportedProblems)
      out.problems.push_back(std::to_wstring(lineNo) + L"번째 줄(" + reason + L"): " + Utf8ToWide(line));
  };
  int lineNo = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size()) continue;
    std::string_view body = line.substr(first);
    if (body[0] == ';' || body.starts_with("//")) continue;

    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problem(lineNo, L"'=' 가 없음", line);
      continue;
    }
    int64_t song = ReadLeadingInt(line.substr(0, eq));
    if (song <= 0 || song > 0x7FFFFFFF) {
      problem(lineNo, L"곡번호를 못 읽음", line);
      continue;
    }
    std::vector<KeySigEntry> entries;
    bool someBad = false;
    std::string_view rest = line.substr(eq + 1);
    for (;;) {
      size_t comma = rest.find(',');
      // Without a further comma, substr takes the whole remainder as the last item.
      std::string_view item = rest.substr(0, comma);
      if (TrimKeyText(item).empty()) {
        // Blank items are skipped without complaint.
      } else if (size_t colon = item.find(':'); colon == std::string_view::npos) {
        someBad = true;
      } else {
        int64_t bar = ReadLeadingInt(item.substr(0, colon));
        std::string_view keyText = TrimKeyText(item.substr(colon + 1));
        // The letter is tested here because ParseChordName reads unknown text as C, which would
        // pass for a real key. The unsigned cast keeps bytes of multi-byte characters from turning
        // negative.
        if (bar < 1 || bar > 0x7FFFFFFF || keyText.empty() || !IsNoteLetter(static_cast<unsigned char>(keyText[0]))) {
          someBad = true;
        } else {
          ChordName key = ParseChordName(Utf8ToWide(keyText));
          entries.push_back({static_cast<int>(bar), KeyValueOf(key.root, key.minor)});
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Leaves before the table is touched, so an unusable line does not wipe an earlier good one
    // for the same song.
    if (entries.empty()) {
      problem(lineNo, L"쓸 수 있는 '마디:조' 가 하나도 없음", line);
      continue;
    }
    if (someBad) problem(lineNo, L"일부 항목을 못 읽어 그것만 뺐음", line);
    // Entries of the same bar keep their order in the line, which decides the one
    // BuildPageKeySignatures keeps.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const KeySigEntry& a, const KeySigEntry& b) { return a.bar < b.bar; });
    // A later line for the same song replaces the earlier one.
    out.table[static_cast<int>(song)] = std::move(entries);
    ++out.songsCounted;
  }
  return out;
}

void LoadKeySigTable() {
  const auto path = plat::RealPath(kKeySigTablePath);
  bool exists = false;
  int64_t writeTime = 0;
  if (!path.empty()) {
    if (auto stamp = plat::StatFile(path)) {
      exists = true;
      writeTime = stamp->mtimeNs;
    }
  }
  // Held through reading and parsing, so a reader waits for the new table and does not see a
  // half-filled one.
  std::lock_guard lock(KeySigTableMutex);
  if (KeySigLoadedOnce && exists && writeTime == KeySigFileTime) return;
  // Cleared before the read, so a file that has gone leaves no old entries behind.
  KeySigTable.clear();
  KeySigLoadedOnce = true;
  KeySigFileTime = writeTime;
  if (!exists) return;
  auto bytes = plat::ReadFileBytes(path);
  if (!bytes) return;
  KeySigParse parsed = ParseKeySigText(*bytes);
  KeySigTable = std::move(parsed.table);
  std::wstring summary = L"조표 표(keysig.txt) 읽음 - " + std::to_wstring(parsed.songsCounted) + L"곡";
  if (!parsed.problems.empty()) summary += L", 이상한 줄 " + std::to_wstring(parsed.problems.size()) + L"개";
  DebugLog(summary);
  for (const auto& p : parsed.problems) DebugLog(L"  [keysig.txt] " + p);
}

std::vector<KeySigEntry> KeySigEntriesFor(int songNumber) {
  std::lock_guard lock(KeySigTableMutex);
  auto it = KeySigTable.find(songNumber);
  return it == KeySigTable.end() ? std::vector<KeySigEntry>{} : it->second;
}

// Digits in folder names are ignored, but those in the name are joined across other characters:
// "P012-3.mid" gives 123.
int SongNumberFromMidiPath(std::wstring_view midiPath) {
  size_t slash = midiPath.find_last_of(L"/\\");
  std::wstring_view name = slash == std::wstring_view::npos ? midiPath : midiPath.substr(slash + 1);
  int64_t number = 0;
  for (wchar_t c : name) {
    if (c < L'0' || c > L'9') continue;
    number = number * 10 + (c - L'0');
    if (number > 0x7FFFFFFF) return 0;  // a digit run beyond an int names no song
  }
  return static_cast<int>(number);
}

std::vector<std::pair<int, int>> BuildPageKeySignatures(const SongModel& song, std::wstring_view midiPath) {
  std::vector<std::pair<int, int>> list;
  // Drops a second signature for a bar already listed, such as two MIDI key events within one bar.
  auto add = [&](int barIndex, int key) {
    for (const auto& [bar, k] : list)
      if (bar == barIndex) return;
    list.emplace_back(barIndex, key);
  };
  const int number = SongNumberFromMidiPath(midiPath);
  // Number 0 means the name has no usable number, so the table is not asked.
  std::vector<KeySigEntry> table = number >= 1 ? KeySigEntriesFor(number) : std::vector<KeySigEntry>{};
  if (!table.empty()) {
    // One table entry is enough to leave out all of the MIDI file's own signatures. Table bars
    // count from 1, the page's from 0.
    for (const auto& e : table) add(e.bar - 1, e.key);
    DebugLog(L"[전조] 곡 " + std::to_wstring(number) + L" - 조표 표에서 " + std::to_wstring(table.size()) +
             L"구간 적용");
  } else {
    for (const auto& k : song.SongKeySignatures) add(TickToBar(song, k.tick), k.sharpsOrFlats);
  }
  return list;
}

// Writes both shifts each time, 0 where a root is missing (negative), so ApplyStoredSingerKeys has
// to come afterwards.
void ComputeSingerKeys(SongModel& song) {
  int male = 0, female = 0;
  const auto& roots = song.SongKeyRoots;
  int lowest = -1, highest = -1, middle = -1;
  if (!song.MelodyNotes.empty()) {
    lowest = 127;
    highest = 0;
    for (const auto& n : song.MelodyNotes) {
      lowest = std::min(lowest, n.note);
      highest = std::max(highest, n.note);
    }
    middle = (lowest + highest) / 2;
  }
  if (roots.originalRoot >= 0) {
    auto shift = [&](int target, int upper, int lower) {
      if (target < 0) return 0;
      // Takes the shorter way round the octave: from root 0 to root 7, d is 7 and the shift is -5;
      // to root 5 it is +5.
      int d = ((target - roots.originalRoot) % 12 + 12) % 12;
      if (d <= 5) return d;
      if (d >= 7) return d - 12;
      // Six semitones are equally far both ways, so the melody's middle decides. For the male
      // targets 63 and 51, a middle of 60 is nearer 63 and goes down 6, while 55 goes up 6.
      // Without a melody the shift is -6.
      bool nearerUpper = middle >= 0 && std::abs(middle - upper) < std::abs(middle - lower);
      return (middle < 0 || nearerUpper) ? -6 : 6;
    };
    male = shift(roots.maleRoot, 63, 51);
    female = shift(roots.femaleRoot, 70, 58);
    DebugLog(L"[KEY] 근음 원=" + std::to_wstring(roots.originalRoot) + L" 남=" + std::to_wstring(roots.maleRoot) +
             L" 여=" + std::to_wstring(roots.femaleRoot) + L" -> 이조 남 " + std::to_wstring(male) + L" / 여 " +
             std::to_wstring(female) + L" 반음" + L"   멜로디 " + std::to_wstring(lowest) + L"~" +
             std::to_wstring(highest) + L"(가운데 " + std::to_wstring(middle) + L")");
  }
  song.SingerTransposition.male = male;
  song.SingerTransposition.female = female;
}

// 99 has to pass through untouched, or clamping would turn "no key" into a shift of 12.
int ClampSingerKey(int key) { return key == kNoSingerKey ? key : std::clamp(key, -12, 12); }

void ApplyStoredSingerKeys(const SongModel& song, int male, int female) {
  if (male != kNoSingerKey) song.SingerTransposition.male = ClampSingerKey(male);
  if (female != kNoSingerKey) song.SingerTransposition.female = ClampSingerKey(female);
}
