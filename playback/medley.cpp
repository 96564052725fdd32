/*
 * Keeps a list of song sections, each with its key and tempo, and hands them to the player one
 * song at a time. Items come from marks set while a song plays or from a saved text file, and are
 * then moved, edited or deleted by index. StartMedley copies the list into RunningMedleyList, so
 * later edits do not touch a medley under way. CheckMedleyNextSong walks that copy, with
 * PlaybackState.MedleyItemIndex as the position and -1 for no medley. Of the editing functions,
 * only MarkMedleyBar posts the new list to the page itself.
 */
#include "playback/medley.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "playback/song_start.h"
#include "songs/bars.h"
#include "songs/song_list.h"

MedleyState Medley;

namespace {

// At up to 4 UTF-8 bytes a character, 60 characters and the extension take 244 bytes, under the
// usual 255-byte limit for a file name.
constexpr size_t kMaxNameChars = 60;
constexpr std::wstring_view kExtension = L".mdl";

std::wstring Num(int v) { return std::to_wstring(v); }

std::filesystem::path MedleyFilePath(const std::wstring& sanitized) {
  return plat::RealPath(GetMedleyFolder() + sanitized + std::wstring(kExtension));
}

void PostMedleyScript() { PostScriptToPage(BuildInitMedleyScript()); }

// The Korean title of the song's catalogue record, else its title, else "곡 " + id.
std::wstring SongDisplayName(int id) {
  {
    // Held until the title has been copied into the returned string, as the list may change once
    // it is released.
    std::shared_lock lock(SongLibrary.SongListMutex);
    for (const SongRecord& r : SongLibrary.SongList) {
      if (r.id != id) continue;
      if (!r.koTitle.empty()) return r.koTitle.wide();
      if (!r.title.empty()) return r.title.wide();
      // Ids are taken as unique: a record without either title ends the search and the id is
      // shown.
      break;
    }
  }
  return L"곡 " + Num(id);
}

// The item's section, key and tempo for the next song start; `last` plays to the song's end.
void SetNextSongFrom(const MedleyItem& item, bool last) {
  PlaybackState.NextSongStartBar = item.start;
  PlaybackState.NextSongEndBar = last ? -1 : item.end;
  PlaybackState.NextSongKeyMode = item.keyMode;
  PlaybackState.NextSongKeyOffset = item.keyOffset;
  PlaybackState.NextSongTempoOffset = item.tempo;
}

// Bars are stored from 0 and shown from 1, so start 4 and end 11 read as 5~12.
std::wstring Section(const MedleyItem& item) { return Num(item.start + 1) + L"~" + Num(item.end + 1) + L"마디"; }

bool IsMedleyFileName(const std::string& name) {
  // A file named just ".mdl" has no medley name and does not count.
  if (name.size() <= kExtension.size()) return false;
  for (size_t i = 0; i < kExtension.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - kExtension.size() + i])) != kExtension[i]) return false;
  return true;
}

// The file of a saved medley as the list finds it: "<name>.mdl", else the name with ".mdl" in
// other letter case; empty when the folder holds no such file.
std::filesystem::path ListedMedleyFile(const std::wstring& sanitized) {
  const std::filesystem::path exact = MedleyFilePath(sanitized);
  std::error_code ec;
  if (std::filesystem::exists(exact, ec) && !std::filesystem::is_directory(exact, ec)) return exact;
  const std::string stem = WideToUtf8(sanitized);
  for (const std::string& file : plat::ListFileNames(exact.parent_path())) {
    // The size test makes the extension the only part that may follow the stem, so "abc" does not
    // find "abcd.mdl".
    if (file.size() == stem.size() + kExtension.size() && file.starts_with(stem) && IsMedleyFileName(file) &&
        !std::filesystem::is_directory(exact.parent_path() / file, ec))
      return exact.parent_path() / file;
  }
  return {};
}

}  // namespace

std::wstring GetMedleyFolder() { return L"<root>/medley/"; }

std::vector<std::wstring> ListMedleyFiles() {
  const std::filesystem::path folder = plat::RealPath(L"<root>/medley");
  std::error_code ec;
  // Lets the first listing find an empty folder; a failure is ignored and simply leaves nothing to
  // list.
  std::filesystem::create_directories(folder, ec);
  std::vector<std::wstring> names;
  for (const std::string& file : plat::ListFileNames(folder)) {
    if (!IsMedleyFileName(file)) continue;
    const std::wstring wide = Utf8ToWide(file);
    // The extension is ASCII, so its length is the same in bytes and in wide characters.
    names.push_back(wide.substr(0, wide.size() - kExtension.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Drops path separators among other characters, so the result stays a single file name: "a/b: c. "
// becomes "ab c". The result can be empty, which callers must test before they build a path from
// it.
std::wstring SanitizeMedleyName(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name) {
    // The page shows and sends names without apostrophes, so a saved name never holds one.
    if (c < 0x20 || std::wstring_view(L"\"*/:<>?\\|'").find(c) != std::wstring_view::npos) continue;
    out += c;
  }
  while (!out.empty() && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
  if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);
  return out;
}

// Writes a byte order mark, a header line and one CRLF line per item, for example
// "item=1234|4|11|0|2|-5|1|Name". The order is id, start, end, key mode, key offset, tempo, fill,
// name, and ParseMedleyFile reads by position, so both must change together.
std::string FormatMedleyFile(const std::vector<MedleyItem>& items) {
  std::string out = "\xEF\xBB\xBF#MDL1\r\n";
  for (const MedleyItem& i : items) {
    out += "item=" + std::to_string(i.id) + "|" + std::to_string(i.start) + "|" + std::to_string(i.end) + "|" +
           std::to_string(i.keyMode) + "|" + std::to_string(i.keyOffset) + "|" + std::to_string(i.tempo) + "|" +
           std::to_string(i.fill) + "|" + WideToUtf8(i.name) + "\r\n";
  }
  return out;
}

std::vector<MedleyItem> ParseMedleyFile(std::string_view bytes) {
  std::vector<MedleyItem> items;
  ForEachTextLine(bytes, [&](std::string_view line) {
    // Other lines are passed over, the header included, so the header is not required here.
    if (line.substr(0, 5) != "item=") return;
    const std::wstring rest = Utf8ToWide(line.substr(5));
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
      const size_t bar = rest.find(L'|', start);
      fields.push_back(rest.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
    // The seven numbers are required; the name may be missing.
    if (fields.size() < 7) return;
    // The braces fill MedleyItem in declaration order, which therefore has to match the order of
    // the fields in the file.
    MedleyItem item{LeadingInt(fields[0]), LeadingInt(fields[1]), LeadingInt(fields[2]), LeadingInt(fields[3]),
                    LeadingInt(fields[4]),  LeadingInt(fields[5]), LeadingInt(fields[6]) != 0 ? 1 : 0,
                    fields.size() > 7 ? fields[7] : std::wstring()};
    if (item.id > 0 && item.end >= item.start) items.push_back(std::move(item));
  });
  return items;
}

bool SaveMedleyFile(std::wstring_view name) {
  const std::wstring clean = SanitizeMedleyName(name);
  // An empty list is refused, as LoadMedleyFile would reject a file without items.
  if (clean.empty() || Medley.MedleyList.empty()) return false;
  if (!plat::WriteFileAtomic(MedleyFilePath(clean), FormatMedleyFile(Medley.MedleyList))) return false;
  // The medley takes the new name only once the file has been written.
  Medley.MedleyName = clean;
  DebugLog(L"[메들리] 저장: " + std::wstring(name) + L" (" + Num(int(Medley.MedleyList.size())) + L"곡)");
  return true;
}

// Returns the first problem as text for the operator, or an empty string for a usable file. The
// size is checked first, then each line, and last whether at least one item survives parsing.
std::wstring MedleyFileProblem(std::string_view bytes) {
  if (bytes.empty()) return L"파일이 비어 있습니다 (0바이트).";
  if (bytes.size() > kMedleyFileMaxBytes)
    return L"파일이 너무 큽니다 (" + std::to_wstring(bytes.size()) + L"바이트). 메들리 파일이 아닙니다.";
  const bool endsWithLine = bytes.back() == '\n';
  std::wstring problem;
  // Counting the lines beforehand lets the callback recognise the last one: "a\nb" and "a\nb\n"
  // both hold two, but only in the first can the last line have been cut short.
  size_t number = 0, lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + (endsWithLine ? 0 : 1);
  ForEachTextLine(bytes, [&](std::string_view line) {
    ++number;
    // The callback has no way to stop the walk, so later lines are skipped to keep the first
    // problem found.
    if (!problem.empty()) return;
    const bool last = number == lines && !endsWithLine;
    const LineText text = CheckLineText(line);
    if (text == LineText::kNeither) {
      problem = L"메들리 파일이 아닙니다 (" + Num(int(number)) + L"번째 줄이 글자가 아닙니다).";
    } else if (text == LineText::kCutInCharacter) {
      problem = last ? L"파일이 중간에 끊겼습니다 (마지막 줄이 글자 중간에서 끝납니다)."
                     : L"메들리 파일이 아닙니다 (" + Num(int(number)) + L"번째 줄이 글자 중간에서 끝납니다).";
    } else if (last && std::string_view("item=").starts_with(line.substr(0, 5)) && !line.empty()) {
      // A last line without its line end is whole when its seven numbers stand there.
      std::string_view rest = line.substr(std::min<size_t>(5, line.size()));
      int numbers = 0;
      while (numbers < 7) {
        const size_t bar = rest.find('|');
        const std::string_view field = rest.substr(0, bar);
        // Counts leading fields that hold a digit: "item=12|0|7|0" stops at 4 and is reported as
        // cut, while "item=12|0|7|0|0|0|1" reaches 7 and passes without a name.
        if (field.find_first_of("0123456789") == std::string_view::npos) break;
        ++numbers;
        if (bar == std::string_view::npos) break;
        rest = rest.substr(bar + 1);
      }
      if (line.size() < 5 || numbers < 7) problem = L"파일이 중간에 끊겼습니다 (마지막 곡 줄이 온전하지 않습니다).";
    }
  });
  if (!problem.empty()) return problem;
  if (ParseMedleyFile(bytes).empty()) return L"메들리 파일이 아닙니다 (담긴 곡이 하나도 없습니다).";
  return {};
}

// Replaces the current list and name only after every check has passed, so a failed load leaves
// the medley as it was. `why` may be null; it is written only on failure.
bool LoadMedleyFile(std::wstring_view name, std::wstring* why) {
  const auto fail = [why](std::wstring text) {
    if (why) *why = std::move(text);
    return false;
  };
  const std::wstring clean = SanitizeMedleyName(name);
  if (clean.empty()) return fail(L"메들리 이름이 비어 있습니다.");
  const std::filesystem::path file = ListedMedleyFile(clean);
  if (file.empty()) return fail(L"파일이 없습니다.");
  uint64_t size = 0;
  const auto bytes = plat::ReadFileBytesUpTo(file, kMedleyFileMaxBytes, size);
  if (!bytes) {
    // The size reported by the read tells a file over the limit from one that could not be read.
    if (size > kMedleyFileMaxBytes)
      return fail(L"파일이 너무 큽니다 (" + std::to_wstring(size) + L"바이트). 메들리 파일이 아닙니다.");
    return fail(L"파일을 읽을 수 없습니다.");
  }
  if (std::wstring problem = MedleyFileProblem(*bytes); !problem.empty()) return fail(std::move(problem));
  Medley.MedleyList = ParseMedleyFile(*bytes);
  Medley.MedleyName = clean;
  DebugLog(L"[메들리] 불러옴: " + std::wstring(name) + L" (" + Num(int(Medley.MedleyList.size())) + L"곡)");
  return true;
}

// The cleaned name is returned in every case. The result keeps its initial value when the name is
// empty or no file matches.
MedleyDeletion DeleteMedleyFile(std::wstring_view name) {
  MedleyDeletion out{SanitizeMedleyName(name)};
  const std::filesystem::path file = out.name.empty() ? std::filesystem::path() : ListedMedleyFile(out.name);
  if (file.empty()) return out;
  std::error_code ec;
  if (std::filesystem::remove(file, ec)) {
    out.result = MedleyDeletion::Result::kDeleted;
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    out.result = MedleyDeletion::Result::kFailed;
    out.error = ec.value();
  }
  return out;
}

std::wstring BuildInitMedleyScript() {
  // The items as object literals; each name goes through the script builder's text escaping.
  std::wstring items = L"[";
  for (size_t i = 0; i < Medley.MedleyList.size(); ++i) {
    const MedleyItem& m = Medley.MedleyList[i];
    if (i) items += L',';
    items += L"{id:" + Num(m.id) + L",s:" + Num(m.start) + L",e:" + Num(m.end) + L",k:" + Num(m.keyMode) +
             L",p:" + Num(m.keyOffset) + L",t:" + Num(m.tempo) + L",f:" + Num(m.fill) + L",n:";
    page_script_detail::AppendArg(items, m.name);
    items += L'}';
  }
  items += L']';
  // The order of these arguments is a contract with the page's initMedley function.
  return PageCall(L"initMedley", ScriptLiteral{items}, ListMedleyFiles(), Medley.MedleyName, Medley.MedleyMarkBar);
}

// Works as a pair of calls: the first stores the start bar, the second appends the section from
// there to the current bar. Each refusal shows a badge and changes nothing.
void MarkMedleyBar(bool isEnd) {
  if (!PlaybackState.isPlaying.load()) {
    ShowPageBadge(L"곡을 재생하면서 찍어주세요");
    return;
  }
  // Held at 0 or above because a negative MedleyMarkBar means that no start is set.
  const int bar = std::max(0, TickToBar(PlaybackState.SongTick.load()));
  if (!isEnd) {
    Medley.MedleyMarkBar = bar;
    ShowPageBadge(L"여기부터 - " + Num(bar + 1) + L"마디  (끝은 ALT+] 로 찍으세요)");
    DebugLog(L"[메들리] 시작 마디 찍음: " + Num(bar + 1));
    PostMedleyScript();
    return;
  }
  if (Medley.MedleyMarkBar < 0) {
    ShowPageBadge(L"먼저 ALT+[ 로 시작 지점을 찍어주세요");
    return;
  }
  // An end on the start bar is accepted and gives a one-bar section. After a refusal the start
  // mark stays, so only the end has to be marked again.
  if (bar < Medley.MedleyMarkBar) {
    ShowPageBadge(L"끝이 시작보다 앞입니다 - 다시 찍어주세요");
    return;
  }
  const int id = PlaybackState.CurrentSongId.load();
  if (id <= 0) {
    ShowPageBadge(L"지금 곡 번호를 알 수 없습니다");
    return;
  }
  // Takes the key and tempo offset in force at the moment of the end mark, with key mode 0 and
  // fill 1.
  MedleyItem item{id, Medley.MedleyMarkBar, bar, 0, PlaybackState.CurrentKey.load(),
                  PlaybackState.TempoOffsetBpm.load(), 1, SongDisplayName(id)};
  Medley.MedleyList.push_back(item);
  // The next section needs a start mark of its own.
  Medley.MedleyMarkBar = -1;
  ShowPageBadge(L"담았습니다 - " + item.name + L" " + Section(item) + L" (모두 " + Num(int(Medley.MedleyList.size())) +
                L"곡) · ALT+D 로 확인");
  DebugLog(L"[메들리] 담음: " + Num(id) + L" " + Section(item) + L" 키" + Num(item.keyOffset) + L" 템포" +
           Num(item.tempo));
  PostMedleyScript();
}

void DeleteMedleyItem(int index) {
  if (index >= 0 && index < int(Medley.MedleyList.size())) Medley.MedleyList.erase(Medley.MedleyList.begin() + index);
}

void MoveMedleyItem(int index, int step) {
  const int count = int(Medley.MedleyList.size());
  // The wider type keeps a large step from overflowing before the range test.
  const long long to = static_cast<long long>(index) + step;
  // Swaps two items rather than shifting those between: step 2 from index 0 turns A B C into C B
  // A.
  if (index >= 0 && index < count && to >= 0 && to < count) std::swap(Medley.MedleyList[index], Medley.MedleyList[to]);
}

void SetMedleyItemField(int index, wchar_t field, int value) {
  if (index < 0 || index >= int(Medley.MedleyList.size())) return;
  MedleyItem& m = Medley.MedleyList[index];
  switch (field) {
    case L's':
      m.start = std::max(0, value);
      // A start moved past the end takes the end along: bars 4 to 11 with start 20 become 20 to
      // 20. ParseMedleyFile drops items that end before they start, so this order must hold.
      m.end = std::max(m.end, m.start);
      break;
    case L'e': m.end = std::max(value, m.start); break;
    // An unknown mode falls back to 0, whereas key offset and tempo go to the nearest limit.
    case L'k': m.keyMode = value >= 0 && value <= 2 ? value : 0; break;
    case L'p': m.keyOffset = std::clamp(value, -12, 12); break;
    case L't': m.tempo = std::clamp(value, -60, 60); break;
    case L'f': m.fill = value != 0 ? 1 : 0; break;
    default: break;
  }
}

// Leaves RunningMedleyList and the position alone, so a medley that is playing carries on.
void ClearMedley() {
  Medley.MedleyList.clear();
  Medley.MedleyName.clear();
  Medley.MedleyMarkBar = -1;
}

bool StartMedley() {
  if (Medley.MedleyList.empty()) {
    ShowPageBadge(L"담긴 곡이 없습니다");
    return false;
  }
  Medley.RunningMedleyList = Medley.MedleyList;
  PlaybackState.MedleyItemIndex.exchange(0);
  const MedleyItem& first = Medley.RunningMedleyList.front();
  // Must come before LoadAndPlay, since these values apply to the next song start. A medley of one
  // item is also its last, so it plays to the song's end.
  SetNextSongFrom(first, Medley.RunningMedleyList.size() < 2);
  DebugLog(L"[메들리] 재생 시작 - 모두 " + Num(int(Medley.RunningMedleyList.size())) + L"곡, 1번째 곡 " +
           Num(first.id) + L" " + Section(first));
  LoadAndPlay(SongMidiPath(first.id), SongTextPath(first.id));
  return true;
}

// Moves to the next item when `n`, the id of the coming song, matches it. The medley ends when the
// items run out or another song comes instead.
void CheckMedleyNextSong(int n) {
  const int i = PlaybackState.MedleyItemIndex.load();
  if (i < 0) return;
  const int count = int(Medley.RunningMedleyList.size());
  if (i + 1 >= count) {
    PlaybackState.MedleyItemIndex.exchange(-1);
    return;
  }
  const MedleyItem& next = Medley.RunningMedleyList[i + 1];
  if (n != next.id) {
    PlaybackState.MedleyItemIndex.exchange(-1);
    DebugLog(L"[메들리] 다음 곡이 목록과 달라 메들리를 끝냅니다");
    return;
  }
  PlaybackState.MedleyItemIndex.exchange(i + 1);
  // Here i + 1 is the item about to play: of 3 items, i = 0 gives 2 >= 3, not the last, and i = 1
  // gives 3 >= 3, the last.
  SetNextSongFrom(next, i + 2 >= count);
  DebugLog(L"[메들리] " + Num(i + 2) + L"/" + Num(count) + L" 곡 " + Num(next.id) + L" " + Section(next));
}

// Resets the position and the section's end tick but keeps both lists, so StartMedley can begin
// again from the first item.
void StopMedleyMode() {
  PlaybackState.MedleyItemIndex.exchange(-1);
  PlaybackState.MedleySegmentEndTick.exchange(0);
}
