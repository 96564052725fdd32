#include "songs/song_list.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <mutex>
#include <optional>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "songs/file_listing.h"
#include "songs/song_catalog.h"


SongLibraryState SongLibrary;

namespace {

// A text column into its field: strict UTF-8 taken as it is, anything else as Utf8ToWide reads it.
// `scratch` is reused from row to row.
void AssignTextColumn(CompactText& field, std::string_view utf8, std::wstring& scratch) {
  if (utf8.find('\0') == std::string_view::npos && plat::DecodeUtf8StrictInto(utf8, scratch))
    field = CompactText::FromUtf8(utf8);
  else
    field = CompactText(Utf8ToWide(utf8));
}

// The columns of one row. Most rows hold no quote and are cut at their commas as views; a row
// with quotes goes through the full CSV splitter.
void SplitRow(std::string_view line, std::vector<std::string>& owned, std::vector<std::string_view>& columns) {
  columns.clear();
  if (line.find('"') == std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      const size_t comma = line.find(',', start);
      if (comma == std::string_view::npos) {
        columns.push_back(line.substr(start));
        return;
      }
      columns.push_back(line.substr(start, comma - start));
      start = comma + 1;
    }
  }
  SplitCsvLineInto(line, owned);
  for (const std::string& f : owned) columns.emplace_back(f);
}

void AppendInt(std::string& out, int value) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A text of a record (UTF-8 as WideToUtf8 writes it) escaped as AppendEscapedUtf8 escapes the
// wide text: bytes below 0x20 dropped, a backslash before " and \ (and ' with `escapeApostrophe`).
// No byte of a multi-byte character is below 0x80, so the bytes are escaped one by one.
void AppendEscapedText(std::string& out, const CompactText& text, bool escapeApostrophe) {
  const std::string_view bytes = text.utf8();
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool escaped = c == '"' || c == '\\' || (escapeApostrophe && c == '\'');
    if (c >= 0x20 && !escaped) continue;
    out.append(bytes.data() + run, i - run);
    if (escaped) out += '\\';
    run = c >= 0x20 ? i : i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

void AppendTextKey(std::string& out, std::string_view key, const CompactText& value) {
  out += key;
  AppendEscapedText(out, value, true);
  out += '\'';
}

// A JSON string of the text, holding the same characters as the script form: characters below
// U+0020 dropped, a backslash before " and \ (JSON needs none before an apostrophe).
void AppendJsonString(std::string& out, const CompactText& text) {
  out += '"';
  AppendEscapedText(out, text, false);
  out += '"';
}

// The bytes of a record's texts; escaped they take at most twice as many.
size_t TextBytes(const SongRecord& s) {
  size_t bytes = 0;
  for (const CompactText* text : {&s.title, &s.subtitle, &s.singer, &s.genre, &s.keys, &s.chosung,
                                  &s.singerChosung, &s.line1, &s.koTitle, &s.koSinger})
    bytes += text->utf8().size();
  return bytes;
}

}  // namespace

void CollectFileNumbers(std::wstring_view installPattern, std::unordered_set<int>& numbers) {
  for (const std::string& name : ListMatchingFiles(installPattern)) {
    const size_t first = name.find_first_of("0123456789");
    if (first == std::string::npos) continue;
    size_t end = name.find_first_not_of("0123456789", first);
    if (end == std::string::npos) end = name.size();
    // A digit run too long for a song number names no song.
    if (std::optional<int> n = ParseDigitRun(std::string_view(name).substr(first, end - first))) numbers.insert(*n);
  }
}

std::unordered_set<int> CollectMidiSongNumbers() {
  std::unordered_set<int> numbers;
  CollectFileNumbers(L"<root>/system/P*.MID", numbers);
  return numbers;
}

namespace {

// One log line naming the catalogue lines that were left out (the first 200 of them).
void LogDroppedRows(const std::vector<size_t>& lineNumbers) {
  constexpr size_t kNamed = 200;
  std::wstring text = L"LoadSongDb: songs.csv 열이 모자라 뺀 줄 " + std::to_wstring(lineNumbers.size()) + L"개 - 줄 번호 ";
  for (size_t i = 0; i < lineNumbers.size() && i < kNamed; ++i) {
    if (i) text += L", ";
    text += std::to_wstring(lineNumbers[i]);
  }
  if (lineNumbers.size() > kNamed) text += L" 외 " + std::to_wstring(lineNumbers.size() - kNamed) + L"줄";
  DebugLog(text);
}

}  // namespace

void LoadSongDb(const std::function<void(std::vector<SongRecord>&)>& complete) {
  // The MIDI folder is listed on its own thread while songs.csv is read.
  std::future<std::unordered_set<int>> midiListing;
  try {
    midiListing = std::async(std::launch::async, CollectMidiSongNumbers);
  } catch (const std::system_error&) {
    midiListing = std::async(std::launch::deferred, CollectMidiSongNumbers);
  }

  const std::filesystem::path csvPath = plat::RealPath(kSongsCsvPath);
  if (const SongsCsvSize size = StatSongsCsv(); size.TooLarge()) {
    ShowPageNotice(L"곡 목록을 읽을 수 없습니다: " + SongsCsvTooLargeText(size.bytes));
    midiListing.wait();
    std::unique_lock lock(SongLibrary.SongListMutex);
    SongLibrary.SongList.clear();
    return;
  }
  std::vector<SongRecord> list;
  // The file lock keeps a rewrite of songs.csv from landing between the two passes below.
  std::unique_lock fileLock(SongsCsvFileMutex());
  // A first quick pass counts the lines, so the list is allocated once at its size (a list of
  // tens of thousands of records is costly to grow and to over-allocate).
  size_t lines = 0;
  auto stopped = [] { return SongLibrary.StopLoading.load(std::memory_order_relaxed); };
  const uint64_t maxBytes = SongsCsvMaxBytes();
  if (!csvPath.empty()) plat::ReadFileLines(csvPath, maxBytes, [&](std::string_view) { lines += !stopped(); });
  // Only songs that can play are offered. Once the listing is in, a row is made a record only
  // when its MIDI file is there, so rows of missing songs cost no memory; the rows read before
  // it came are made records and sorted out at the end.
  std::optional<std::unordered_set<int>> midi;
  auto listingIn = [&] {
    if (!midi && midiListing.wait_for(std::chrono::seconds(0)) == std::future_status::ready) midi = midiListing.get();
  };
  // Room for every line; the part no listed row fills is never touched.
  list.reserve(lines);
  plat::AdviseLargePages(list.data(), list.capacity() * sizeof(SongRecord));
  std::vector<std::string> owned;
  std::vector<std::string_view> fields;
  std::wstring scratch;
  bool first = true, header = true;
  size_t rows = 0, excluded = 0, lineNumber = 0;
  std::vector<size_t> dropped;  // line numbers of rows with too few columns
  const bool read = !csvPath.empty() && plat::ReadFileLines(csvPath, maxBytes, [&](std::string_view line) {
    ++lineNumber;
    if (stopped()) return;
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (header) {
      header = false;
      return;
    }
    SplitRow(line, owned, fields);
    if (fields.size() < size_t(kSongsCsvColumns)) {
      dropped.push_back(lineNumber);
      return;
    }
    if (rows++ % 1024 == 0) listingIn();
    const int id = LeadingInt(fields[0], true);
    if (midi && !midi->contains(id)) {
      ++excluded;
      return;
    }
    SongRecord& song = list.emplace_back();
    song.id = id;
    AssignTextColumn(song.nat, fields[1], scratch);
    AssignTextColumn(song.keys, fields[3], scratch);
    AssignTextColumn(song.genre, fields[6], scratch);
    AssignTextColumn(song.title, fields[7], scratch);
    AssignTextColumn(song.subtitle, fields[9], scratch);
    AssignTextColumn(song.singer, fields[12], scratch);
    AssignTextColumn(song.line1, fields[13], scratch);
    song.tempo = LeadingInt(fields[5], true);
    AssignTextColumn(song.chosung, fields[19], scratch);
    AssignTextColumn(song.singerChosung, fields[20], scratch);
  });
  fileLock.unlock();
  if (!midi) midi = midiListing.get();
  if (stopped()) return;  // the program is closing: the list is not needed any more
  if (!dropped.empty()) LogDroppedRows(dropped);
  if (!read) {
    std::unique_lock lock(SongLibrary.SongListMutex);
    SongLibrary.SongList.clear();
    return;
  }
  excluded += std::erase_if(list, [&](const SongRecord& song) { return !midi->contains(song.id); });
  DebugLog(L"LoadSongDb: songs.csv " + std::to_wstring(rows) + L"행, 실제 MID 있는 곡 " + std::to_wstring(midi->size()) +
           L"개 -> 목록 반영 " + std::to_wstring(list.size()) + L"곡 (MID 없어 제외 " + std::to_wstring(excluded) + L")");
  if (complete) complete(list);
  std::unique_lock lock(SongLibrary.SongListMutex);
  SongLibrary.SongList.swap(list);
}

int GetSongCount() {
  std::shared_lock lock(SongLibrary.SongListMutex);
  return int(SongLibrary.SongList.size());
}

std::vector<int> FindUnlistedSongNumbers() {
  std::unordered_set<int> listed;
  {
    std::shared_lock lock(SongLibrary.SongListMutex);
    if (SongLibrary.SongList.empty()) return {};
    for (const SongRecord& song : SongLibrary.SongList) listed.insert(song.id);
  }
  std::vector<int> result;
  for (int n : CollectMidiSongNumbers())
    if (!listed.contains(n)) result.push_back(n);
  std::sort(result.begin(), result.end());
  return result;
}

void AppendSongObject(std::string& out, const SongRecord& song) {
  out += "{id:";
  AppendInt(out, song.id);
  AppendTextKey(out, ",title:'", song.title);
  AppendTextKey(out, ",subtitle:'", song.subtitle);
  AppendTextKey(out, ",singer:'", song.singer);
  out += ",tempo:";
  AppendInt(out, song.tempo);
  AppendTextKey(out, ",genre:'", song.genre);
  AppendTextKey(out, ",keys:'", song.keys);
  AppendTextKey(out, ",chosung:'", song.chosung);
  AppendTextKey(out, ",singerChosung:'", song.singerChosung);
  AppendTextKey(out, ",line1:'", song.line1);
  if (!song.koTitle.empty()) AppendTextKey(out, ",koTitle:'", song.koTitle);
  if (!song.koSinger.empty()) AppendTextKey(out, ",koSinger:'", song.koSinger);
  out += '}';
}

namespace {

template <typename Keep>
std::string BuildPayload(bool whole, Keep keep) {
  std::shared_lock lock(SongLibrary.SongListMutex);
  std::string out;
  if (whole) {
    // One allocation for the whole array: it holds every song of the catalogue. Only the pages
    // written are ever touched.
    size_t estimate = 2;
    for (const SongRecord& s : SongLibrary.SongList) estimate += 120 + 2 * TextBytes(s);
    out.reserve(estimate);
    plat::AdviseLargePages(out.data(), out.capacity());
  }
  out += '[';
  bool first = true;
  for (const SongRecord& song : SongLibrary.SongList) {
    if (!keep(song)) continue;
    if (!first) out += ',';
    first = false;
    AppendSongObject(out, song);
  }
  out += ']';
  return out;
}

}  // namespace

std::string BuildSongListTable() {
  std::shared_lock lock(SongLibrary.SongListMutex);
  std::string out;
  size_t estimate = 160;
  for (const SongRecord& s : SongLibrary.SongList) estimate += 48 + 2 * TextBytes(s);
  out.reserve(estimate);
  plat::AdviseLargePages(out.data(), out.capacity());
  out += "{\"keys\":[\"id\",\"title\",\"subtitle\",\"singer\",\"tempo\",\"genre\",\"keys\",\"chosung\","
         "\"singerChosung\",\"line1\",\"koTitle\",\"koSinger\"],\"rows\":[";
  bool first = true;
  for (const SongRecord& song : SongLibrary.SongList) {
    if (!first) out += ',';
    first = false;
    out += '[';
    AppendInt(out, song.id);
    for (const CompactText* text : {&song.title, &song.subtitle, &song.singer}) {
      out += ',';
      AppendJsonString(out, *text);
    }
    out += ',';
    AppendInt(out, song.tempo);
    for (const CompactText* text : {&song.genre, &song.keys, &song.chosung, &song.singerChosung, &song.line1}) {
      out += ',';
      AppendJsonString(out, *text);
    }
    // The Korean texts of a pop song are keys only when present: null leaves one out, and a row
    // without them simply ends early.
    if (!song.koTitle.empty() || !song.koSinger.empty()) {
      out += ',';
      if (song.koTitle.empty()) out += "null";
      else AppendJsonString(out, song.koTitle);
      if (!song.koSinger.empty()) {
        out += ',';
        AppendJsonString(out, song.koSinger);
      }
    }
    out += ']';
  }
  out += "]}";
  return out;
}

std::string BuildSongListPayload() {
  return BuildPayload(true, [](const SongRecord&) { return true; });
}

std::string BuildSongListPayloadFor(const std::vector<int>& numbers) {
  const std::unordered_set<int> wanted(numbers.begin(), numbers.end());
  return BuildPayload(false, [&](const SongRecord& song) { return wanted.contains(song.id); });
}

namespace {
// Redraws the search results with the new list, when the page has them.
constexpr const wchar_t* kRenderSearchResults =
    L"; if(typeof renderSearchResults==='function') renderSearchResults();";
}  // namespace

std::string PostSongListUpdate(const std::vector<int>& addedNumbers) {
  std::vector<int> numbers = addedNumbers;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.empty() || numbers.size() > 3000) {
    DebugLog(L"화면 곡목록 갱신: 전체 " + std::to_wstring(GetSongCount()) + L"곡 다시 심음");
    return {};
  }
  DebugLog(L"화면 곡목록 갱신: 새 곡 " + std::to_wstring(numbers.size()) + L"곡만 반영(부분 갱신 - 빠름)");
  return WideToUtf8(GuardedScript(
      PageCallText(L"mergeSongDb", ScriptLiteral{Utf8ToWide(BuildSongListPayloadFor(numbers))}) + kRenderSearchResults,
      L"mergeSongDb"));
}

void PostSongListRefresh(const std::string& update) {
  if (update.empty()) PostSongListToPages();
  else PostSongListChangeToPages(Utf8ToWide(update));
}
