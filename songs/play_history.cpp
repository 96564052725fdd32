// Play history and favourites files.
#include "songs/play_history.h"

#include <algorithm>
#include <filesystem>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

// The mutex cannot be taken twice by one thread, so the functions here that lock it call only
// helpers that do not. RewriteLastEntry and ReadHistoryFile rely on their caller holding it.
SongHistoryState SongHistory;

namespace {

constexpr const wchar_t* kHistoryPath = L"<root>/system/history.log";
constexpr const wchar_t* kFavoritesPath = L"<root>/system/favorites.log";

// Every non-empty line, split at TAB, with one trailing CR cut.
template <typename Fn>
void ForEachFieldLine(std::string_view bytes, Fn fn) {
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      std::vector<std::wstring> fields = SplitWide(Utf8ToWide(line), L'\t');
      // The callbacks index fields 0 to 2 without a check and depend on this count; any later
      // field they have to test for themselves.
      if (fields.size() >= 3) fn(fields);
    }
    if (end == bytes.size()) break;
    start = end + 1;
  }
}

// A path that does not resolve and a failed read both give empty text, which parses to an empty
// list.
std::string ReadWhole(const wchar_t* installPath) {
  std::filesystem::path path = plat::RealPath(installPath);
  if (path.empty()) return {};
  return plat::ReadFileBytes(path).value_or(std::string());
}

// A failure is logged and returned, nothing more: what the caller has already changed in memory
// stays changed.
bool WriteWhole(const wchar_t* installPath, std::string_view bytes) {
  std::filesystem::path path = plat::RealPath(installPath);
  if (path.empty() || !plat::WriteFileAtomic(path, bytes)) {
    DebugLog(std::wstring(L"[SONG] 파일을 쓰지 못함: ") + installPath);
    return false;
  }
  return true;
}

// A field of a line never holds the line's own separators.
std::wstring OneLineField(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out)
    if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
  return out;
}

// The file text with lines added after its last line.
void AppendLine(std::string& text, const std::string& line) {
  // The break goes before the new line, not after it: "a" and "a\n" both become "a\nb", and empty
  // text gets no leading break.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
}

// Appends one object literal, such as {id:7,title:'A',time:'T',performers:['x','y'],insUsed:true}.
// Each string is escaped because a bare quote in a title or name would end the literal early.
void AppendEntryLiteral(std::wstring& out, const PlayHistoryEntry& e) {
  out += L"{id:" + std::to_wstring(e.id) + L",title:'";
  AppendEscapedForScript(out, e.title);
  out += L"',time:'";
  AppendEscapedForScript(out, e.time);
  out += L"',performers:[";
  for (size_t k = 0; k < e.performers.size(); ++k) {
    if (k) out += L',';
    out += L'\'';
    AppendEscapedForScript(out, e.performers[k]);
    out += L'\'';
  }
  out += L"],insUsed:";
  out += e.insUsed ? L"true}" : L"false}";
}

// The history text after its last entry changed from `was` to the list's last: its last non-empty
// line replaced when that line is the one `was` was read from, else the whole list written anew.
void RewriteLastEntry(const PlayHistoryEntry& was) {
  std::string& text = SongHistory.historyText;
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  // Trailing breaks are left outside the range, so they survive the replacement: in "a\nb\n" the
  // end is 3, the break before the line is at 1, and only "b" at offset 2 is replaced.
  const size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const size_t start = nl == std::string::npos ? 0 : nl + 1;
  // Comparing the parsed line instead of its text accepts any spelling that reads as the same
  // entry. A line the parser skips gives an empty list and so never matches.
  if (end > 0 && ParsePlayHistory(std::string_view(text).substr(start, end - start)) == std::vector{was}) {
    text.replace(start, end - start, HistoryLine(SongHistory.history.back()));
    return;
  }
  // The text is rebuilt from the parsed entries alone, so lines the parser skipped are not carried
  // over.
  text.clear();
  for (const PlayHistoryEntry& e : SongHistory.history) AppendLine(text, HistoryLine(e));
}

// The history text with each line's performer field holding only the names the program keeps;
// a line whose names all stand is left exactly as it is.
std::wstring WithKeptPerformerNames(std::wstring_view text, size_t& dropped) {
  std::wstring out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find(L'\n', start), text.size());
    std::wstring_view line = text.substr(start, end - start);
    const bool cr = !line.empty() && line.back() == L'\r';
    if (cr) line.remove_suffix(1);
    std::vector<std::wstring> fields = SplitWide(line, L'\t');
    size_t left = 0;
    bool same = true;
    std::vector<std::wstring> kept;
    if (fields.size() > 3) {
      kept = KeptPerformerNames(fields[3], &left);
      // The names as sent; a name the check trimmed is written as it is kept.
      std::vector<std::wstring> sent;
      for (std::wstring& piece : SplitWide(fields[3], L';'))
        if (!piece.empty()) sent.push_back(std::move(piece));
      // Empty pieces are left out on both sides, so "a;;b" counts as unchanged and keeps its
      // double separator, while " a;b" differs from the kept "a" and "b" and is rewritten as
      // "a;b".
      same = sent == kept;
    }
    if (same) {
      out += text.substr(start, end - start);
    } else {
      // Counting only here misses nothing: when the two lists are equal, no name was left out.
      dropped += left;
      std::wstring names;
      for (const std::wstring& n : kept) names += (names.empty() ? L"" : L";") + n;
      fields[3] = names;
      for (size_t k = 0; k < fields.size(); ++k) out += (k ? L"\t" : L"") + fields[k];
      if (cr) out += L'\r';
    }
    // Text ending in LF leads to one last empty line that adds nothing, so the result has a final
    // break exactly when the input had one.
    if (end == text.size()) break;
    out += L'\n';
    start = end + 1;
  }
  return out;
}

// history.log into the list, with the lock held.
void ReadHistoryFile() {
  SongHistory.historyText = ReadWhole(kHistoryPath);
  SongHistory.history = ParsePlayHistory(SongHistory.historyText);
  SongHistory.historyRead = true;
}

}  // namespace

// Builds the five fields that ParsePlayHistory reads back. Separators inside a name are removed,
// while those in the title and time become blanks; a name with nothing left is skipped so that no
// empty piece is written. Names "x" and "y" with the mark set give "7\tA\tT\tx;y\t1".
std::string HistoryLine(const PlayHistoryEntry& e) {
  std::string names;
  for (const std::wstring& n : e.performers) {
    std::wstring clean;
    for (wchar_t c : n)
      if (c != L';' && c != L'\t' && c != L'\r' && c != L'\n') clean += c;
    if (clean.empty()) continue;
    if (!names.empty()) names += ';';
    names += WideToUtf8(clean);
  }
  return std::to_string(e.id) + '\t' + WideToUtf8(OneLineField(e.title)) + '\t' + WideToUtf8(OneLineField(e.time)) +
         '\t' + names + '\t' + (e.insUsed ? '1' : '0');
}

std::wstring HistoryTimeText(int year, int month, int day, int hour, int minute) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return buf;
}

std::vector<PlayHistoryEntry> ParsePlayHistory(std::string_view bytes) {
  std::vector<PlayHistoryEntry> out;
  ForEachFieldLine(bytes, [&](const std::vector<std::wstring>& f) {
    PlayHistoryEntry e;
    e.id = LeadingInt(f[0]);
    e.title = f[1];
    e.time = f[2];
    // The fourth and fifth fields are optional: a line of three gives no names and a clear mark.
    // Names pass the same check as on saving, so a file changed by other means cannot bring in
    // names the program refuses.
    if (f.size() > 3) e.performers = KeptPerformerNames(f[3]);
    if (f.size() > 4) e.insUsed = f[4] == L"1";
    out.push_back(std::move(e));
  });
  return out;
}

std::vector<FavoriteEntry> ParseFavorites(std::string_view bytes) {
  std::vector<FavoriteEntry> out;
  ForEachFieldLine(bytes, [&](const std::vector<std::wstring>& f) {
    FavoriteEntry e;
    e.name = f[0];
    e.id = LeadingInt(f[1]);
    e.title = f[2];
    // Absent trailing fields keep the defaults of the struct, so a line of three fields has t 0, p
    // 0 and km -1.
    if (f.size() > 3) e.t = LeadingInt(f[3]);
    if (f.size() > 4) e.p = LeadingInt(f[4]);
    if (f.size() > 5) e.km = LeadingInt(f[5]);
    out.push_back(std::move(e));
  });
  return out;
}

std::optional<std::string> MarkEndOfRun(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  // Searches backwards for the last line that is not empty; a line holding only a CR counts as
  // empty. The other lines are joined again as they were.
  for (size_t i = lines.size(); i-- > 0;) {
    std::string line = lines[i];
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    if (line.empty()) continue;
    size_t tabs = 0;
    for (char c : line) tabs += c == '\t';
    // The mark is the fifth field, so it follows the fourth tab. "7\tA\tT\tx\t0" loses its "0" and
    // gets "1"; "7\tA\tT" has two tabs, gets two more and then "1", which leaves the performer
    // field empty.
    if (tabs >= 4) {
      line.erase(line.rfind('\t') + 1);
    } else {
      line.append(4 - tabs, '\t');
    }
    line += '1';
    if (cr) line += '\r';
    lines[i] = std::move(line);
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += lines[k];
    }
    return out;
  }
  return std::nullopt;
}

void LoadPlayHistory() {
  std::lock_guard lock(SongHistory.mutex);
  ReadHistoryFile();
}

void LoadFavorites() {
  std::lock_guard lock(SongHistory.mutex);
  SongHistory.favorites = ParseFavorites(ReadWhole(kFavoritesPath));
}

// The file and the list change under one lock, so a load and a save never cross. The names are
// the program's to check whichever way they come: a line holding one it refuses is written with
// the names it keeps, and every other line as the page sent it.
bool SavePlayHistory(std::wstring_view text) {
  size_t dropped = 0;
  std::string bytes = WideToUtf8(WithKeptPerformerNames(text, dropped));
  if (dropped > 0)
    DebugLog(L"[SONG] 연주 기록 저장: 쓸 수 없거나 한도를 넘은 부른 사람 이름 " + std::to_wstring(dropped) + L"개를 뺌");
  std::lock_guard lock(SongHistory.mutex);
  // The page's text is parsed before the unheld entries are added, and each of those then goes
  // into both the text and the list, which keeps the two in step.
  SongHistory.history = ParsePlayHistory(bytes);
  // Entries are not removed from unheld here, only by NotePageHoldsHistory, so every save that
  // comes before the page's word adds them again.
  for (const auto& [serial, entry] : SongHistory.unheld) {
    AppendLine(bytes, HistoryLine(entry));
    SongHistory.history.push_back(entry);
  }
  SongHistory.historyText = std::move(bytes);
  // Without this, RecordSingingAt would read the file over the list just saved, and that file may
  // be older if the write below fails.
  SongHistory.historyRead = true;
  return WriteWhole(kHistoryPath, SongHistory.historyText);
}

bool SaveFavorites(std::wstring_view text) {
  const std::string bytes = WideToUtf8(text);
  std::lock_guard lock(SongHistory.mutex);
  SongHistory.favorites = ParseFavorites(bytes);
  return WriteWhole(kFavoritesPath, bytes);
}

// Works on the bytes in the file and leaves the list and historyText as they are. When the file
// cannot be read or has no line to mark, nothing is written.
void MarkLastHistoryInsUsed() {
  std::filesystem::path path = plat::RealPath(kHistoryPath);
  if (path.empty()) return;
  std::optional<std::string> bytes = plat::ReadFileBytes(path);
  if (!bytes) return;
  std::optional<std::string> marked = MarkEndOfRun(*bytes);
  if (marked) WriteWhole(kHistoryPath, *marked);
}

std::wstring BuildHistoryPayload() {
  std::lock_guard lock(SongHistory.mutex);
  std::wstring out = L"[";
  for (size_t i = 0; i < SongHistory.history.size(); ++i) {
    if (i) out += L',';
    AppendEntryLiteral(out, SongHistory.history[i]);
  }
  return out + L"]";
}

std::wstring BuildFavoritesPayload() {
  std::lock_guard lock(SongHistory.mutex);
  std::wstring out = L"[";
  for (size_t i = 0; i < SongHistory.favorites.size(); ++i) {
    const FavoriteEntry& e = SongHistory.favorites[i];
    if (i) out += L',';
    out += L"{name:'";
    AppendEscapedForScript(out, e.name);
    out += L"',id:" + std::to_wstring(e.id) + L",title:'";
    AppendEscapedForScript(out, e.title);
    out += L"',t:" + std::to_wstring(e.t) + L",p:" + std::to_wstring(e.p) + L",km:" + std::to_wstring(e.km) + L"}";
  }
  return out + L"]";
}

uint32_t NewestMadeSinging() {
  std::lock_guard lock(SongHistory.mutex);
  return SongHistory.madeSerial;
}

uint32_t BeginSinging(int id, std::wstring_view title, uint32_t entryTick) {
  std::lock_guard lock(SongHistory.mutex);
  SingingState& s = SongHistory.singing;
  // The title as its line in the file will hold it, so that the page's list and the file agree.
  s = SingingState{};
  // Counting up before use makes the first serial 1, since 0 stands for no song. The fresh state
  // above has already cleared the names and entry status of the singing before.
  s.serial = ++SongHistory.lastSerial;
  s.id = id;
  s.title = OneLineField(title);
  s.entryTick = entryTick;
  SongHistory.singingOnScreen = s.serial;
  return s.serial;
}

// Clears only the singing on screen. The history and the unheld entries stay, and a late name or
// tick report with the old serial no longer matches anything.
void EndSinging() {
  std::lock_guard lock(SongHistory.mutex);
  SongHistory.singing = SingingState{};
  SongHistory.singingOnScreen = 0;
}

std::optional<std::wstring> RecordSingingAt(uint32_t serial, uint32_t tick) {
  std::lock_guard lock(SongHistory.mutex);
  SingingState& s = SongHistory.singing;
  // Serial 0 is refused explicitly because the idle state also holds 0 and would match. The
  // kNotYet test is what makes the entry once only, as tick reports go on arriving after the bar
  // has begun; a tick equal to entryTick already counts.
  if (serial == 0 || s.serial != serial || s.entry != SingingEntry::kNotYet || s.id <= 0 ||
      s.entryTick == kNoSeventhBar || tick < s.entryTick)
    return std::nullopt;
  // An entry made before the start-up load read the file goes after what the file holds.
  if (!SongHistory.historyRead) ReadHistoryFile();
  const plat::LocalTime now = plat::LocalNow();
  // The names entered before this bar, whether or not a page was there to keep them.
  PlayHistoryEntry e{s.id, s.title, HistoryTimeText(now.year, now.month, now.day, now.hour, now.minute),
                     s.performers, !s.performers.empty()};
  s.entry = SingingEntry::kMade;
  // Kept so that AddSingingName can recognise this entry later by number, title and time.
  s.entryTime = e.time;
  SongHistory.madeSerial = serial;
  SongHistory.history.push_back(e);
  AppendLine(SongHistory.historyText, HistoryLine(e));
  SongHistory.unheld.emplace_back(serial, e);
  DebugLog(L"[SONG] 연주곡 기록: " + std::to_wstring(s.id) + L" " + s.title + L" (일곱째 마디)");
  // The page call is returned even if this write fails; the entry is by then in the list, in
  // historyText and in unheld, so a later write can still carry it.
  WriteWhole(kHistoryPath, SongHistory.historyText);
  std::wstring literal;
  AppendEntryLiteral(literal, e);
  return PageCall(L"takeSongHistoryEntry", serial, ScriptLiteral{literal});
}

std::wstring CheckedPerformerName(std::wstring_view name, std::wstring& why) {
  // Blanks are the plain, the ideographic and the no-break space. They are trimmed before the
  // length test, so outer blanks do not use up the limit, and blanks inside a name stay.
  auto space = [](wchar_t c) { return c == L' ' || c == L'\u3000' || c == L'\u00A0'; };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  if (name.empty()) {
    why = L"빈 이름";
    return {};
  }
  if (name.size() > kMaxPerformerName) {
    why = L"이름이 너무 김 (" + std::to_wstring(name.size()) + L"자, 한도 " + std::to_wstring(kMaxPerformerName) + L"자)";
    return {};
  }
  for (wchar_t c : name) {
    // Tested ahead of the other characters so that undecodable text gets its own reason.
    if (c == L'\uFFFD') {
      why = L"UTF-8이 아닌 글자";
      return {};
    }
    // Refuses control characters, the name separator, surrogates and values beyond Unicode. Tab,
    // CR and LF fall under the controls, so an accepted name cannot break a history line. Where
    // wchar_t is 16 bits, a character above U+FFFF is refused as well, being a pair of surrogates.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == L';' || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      why = L"이름에 쓸 수 없는 글자 (U+" + std::to_wstring(static_cast<uint32_t>(c)) + L")";
      return {};
    }
  }
  return std::wstring(name);
}

std::vector<std::wstring> KeptPerformerNames(std::wstring_view field, size_t* dropped) {
  std::vector<std::wstring> kept;
  size_t left = 0;
  for (const std::wstring& piece : SplitWide(field, L';')) {
    if (piece.empty()) continue;
    std::wstring why;
    std::wstring name = CheckedPerformerName(piece, why);
    // Once the list is full, good names count as left out too: 66 valid names give 64 kept and 2
    // dropped.
    if (name.empty() || kept.size() >= kMaxSingingNames) {
      ++left;
      continue;
    }
    kept.push_back(std::move(name));
  }
  // Adds to the caller's count and does not reset it, so the caller has to start it at zero.
  if (dropped) *dropped += left;
  return kept;
}

SingingNameKept AddSingingName(uint32_t serial, std::wstring_view name) {
  std::lock_guard lock(SongHistory.mutex);
  SingingState& s = SongHistory.singing;
  if (serial == 0 || s.serial != serial) return SingingNameKept::kNotOnScreen;
  if (s.performers.size() >= kMaxSingingNames) return SingingNameKept::kTooMany;
  // The name is stored with the singing before the entry is looked at, so it is kept even when the
  // result is kEntryGone. Duplicates are not filtered.
  s.performers.emplace_back(name);
  if (s.entry == SingingEntry::kNotYet) return SingingNameKept::kForEntry;
  if (s.entry == SingingEntry::kTakenOut || SongHistory.history.empty()) return SingingNameKept::kEntryGone;
  // The entry is the history's last while its song is on screen, unless the operator took it out;
  // the page's save that follows the name holds the same list.
  PlayHistoryEntry& last = SongHistory.history.back();
  // A save from the page may have replaced the list since the entry was made, so the last entry is
  // compared before it is changed.
  if (last.id != s.id || last.title != s.title || last.time != s.entryTime) return SingingNameKept::kEntryGone;
  // The copy must be taken before the change, because RewriteLastEntry finds the old line in the
  // text by it.
  const PlayHistoryEntry was = last;
  last.performers = s.performers;
  last.insUsed = true;
  // The unheld copy has to follow, or the next save from the page could append the entry without
  // this name.
  if (!SongHistory.unheld.empty() && SongHistory.unheld.back().first == serial) SongHistory.unheld.back().second = last;
  RewriteLastEntry(was);
  WriteWhole(kHistoryPath, SongHistory.historyText);
  return SingingNameKept::kInEntry;
}

void NotePageHoldsHistory(uint32_t serial) {
  std::lock_guard lock(SongHistory.mutex);
  // Serials only grow, so one number covers all earlier entries: with 3 and 5 unheld, serial 4
  // removes 3 and leaves 5.
  std::erase_if(SongHistory.unheld, [&](const auto& u) { return u.first <= serial; });
}

void NoteSingingEntryTakenOut(uint32_t serial) {
  std::lock_guard lock(SongHistory.mutex);
  SingingState& s = SongHistory.singing;
  // Only an entry that was made can be taken out. From then on RecordSingingAt makes no second
  // one, and AddSingingName leaves the file alone.
  if (serial != 0 && s.serial == serial && s.entry == SingingEntry::kMade) s.entry = SingingEntry::kTakenOut;
}

SingingState SingingOnScreen() {
  std::lock_guard lock(SongHistory.mutex);
  // Returns a copy made under the lock, so the caller can read it while the singing goes on
  // changing.
  return SongHistory.singing;
}
