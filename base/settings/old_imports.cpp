/*
 * Turns the bytes of an older settings file and an older key file into values the current settings
 * can take. For settings, ParseOldConfigText builds a lower-cased map, the two lookups try several
 * spellings of a name in it, and OldLevelToPercent chains such lookups to reach one volume. For
 * keys, OldUserKeyFileProblem judges the whole file and MergeOldUserKeyRecords then copies its
 * records. The merge does not check pitches itself, so the problem check has to come first. The
 * functions keep no state between calls.
 */
#include "base/settings/old_imports.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"

std::string TrimNarrow(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

std::string ToLowerNarrow(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

OldConfigMap ParseOldConfigText(std::string_view bytes) {
  OldConfigMap map;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string line = TrimNarrow(bytes.substr(start, end - start));
    // When no LF is left, `end` is the size and `start` becomes one more than it, which ends the
    // loop. The last line is thus read even without a line end.
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    // The first "=" splits the line, so "Path=a=b" gives key "path" and value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ToLowerNarrow(TrimNarrow(std::string_view(line).substr(0, eq)));
    if (key.empty()) continue;
    map[std::move(key)] = TrimNarrow(std::string_view(line).substr(eq + 1));
  }
  return map;
}

std::wstring OldConfigCutProblem(std::string_view bytes) {
  // Editors of the older program's time may close a text file with the end-of-file mark (Ctrl+Z).
  while (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
  const size_t lf = bytes.rfind('\n');
  const std::string_view last = lf == std::string_view::npos ? bytes : bytes.substr(lf + 1);
  const size_t lineNumber = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  const std::wstring cut = L"파일이 중간에 끊겼습니다: 마지막 줄(" + std::to_wstring(lineNumber) + L"번째 줄)이 ";
  // Tested before the shape of the entry, because half a character after "=" would count as a
  // value further down and the line would pass as whole.
  if (CheckLineText(last) == LineText::kCutInCharacter) return cut + L"글자 중간에서 끝납니다. 가져오지 않았습니다.";
  const std::string line = TrimNarrow(last);
  if (line.empty() || line[0] == ';' || line[0] == '#') return {};
  if (line[0] == '[') return line.find(']') == std::string::npos ? cut + L"닫히지 않은 구역 이름입니다. 가져오지 않았습니다." : L"";
  const size_t eq = line.find('=');
  if (eq == std::string::npos || TrimNarrow(std::string_view(line).substr(eq + 1)).empty())
    return cut + L"값이 없는 항목입니다. 가져오지 않았습니다.";
  return {};
}

namespace {

const std::string* Find(const OldConfigMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

bool LookupOldConfigInt(const OldConfigMap& map, std::string_view name, int& value) {
  const std::string key = ToLowerNarrow(name);
  const std::string* found = nullptr;
  // The order decides when several spellings exist: the bare name wins over the prefixed ones.
  for (const char* prefix : {"", "_", "n", "n_", "_n"})
    if ((found = Find(map, prefix + key))) break;
  // Removes one leading character only, so "_nlevel" is looked up as "nlevel". The size test keeps
  // the shortened key from being empty.
  if (!found && key.size() > 1 && (key[0] == '_' || key[0] == 'n')) found = Find(map, key.substr(1));
  // `value` is not touched on failure, so a caller can preset its default, as OldLevelToPercent
  // does with `mute` and `volume`.
  if (!found) return false;
  value = LeadingInt(std::string_view(*found));
  return true;
}

bool LookupOldConfigText(const OldConfigMap& map, std::string_view name, std::string& text) {
  const std::string key = ToLowerNarrow(name);
  for (const char* prefix : {"", "_", "n"}) {
    if (const std::string* found = Find(map, prefix + key)) {
      text = *found;
      return true;
    }
  }
  return false;
}

int OldLevelToPercent(const OldConfigMap& map, std::string_view key) {
  int v = 0;
  if (!LookupOldConfigInt(map, key, v) || v < 0 || v > 13) return -1;
  // The table keys have two digits: level 7 reads "UserMute_07" and then "UserVolume_07". A
  // nonzero mute gives 0 whatever the volume says, and a missing volume counts as 100.
  const std::string nn = (v < 10 ? "0" : "") + std::to_string(v);
  int mute = 0;
  if (LookupOldConfigInt(map, "UserMute_" + nn, mute) && mute != 0) return 0;
  int volume = 100;
  LookupOldConfigInt(map, "UserVolume_" + nn, volume);
  return std::clamp(volume, 0, 150);
}

int OldKeyToOffset(int original, int key) {
  if (key == 255) return 99;
  // `%` keeps the sign of a negative difference, hence the added 12. Octaves drop out: original 60
  // and key 67 give 7, returned as -5, while key 53 gives -7, then 5.
  const int d = ((key - original) % 12 + 12) % 12;
  return d <= 6 ? d : d - 12;
}

std::wstring OldUserKeyFileProblem(std::string_view bytes) {
  if (bytes.empty()) return L"파일이 비어 있습니다 (0바이트).";
  // The records hold zero bytes (unused bytes, empty records); a file without any is text.
  if (bytes.find('\0') == std::string_view::npos)
    return L"옛 Quellor 키 파일이 아닙니다 (8바이트 기록이 아닌 글자 파일입니다).";
  constexpr size_t kRecord = 8;
  for (size_t i = 0; i + kRecord <= bytes.size(); i += kRecord) {
    const auto* r = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    // Only the first six bytes decide whether a record is empty, and the merge uses the same test,
    // so both functions skip the same records.
    if (std::all_of(r, r + 6, [](unsigned char b) { return b == 0; })) continue;
    const auto pitch = [](unsigned char b) { return b <= 127; };
    // Byte 0 is the original pitch and must be a real one. 255 is accepted only in bytes 2 and 4,
    // the two singer keys.
    if (!pitch(r[0]) || !(pitch(r[2]) || r[2] == 255) || !(pitch(r[4]) || r[4] == 255))
      return L"옛 Quellor 키 파일이 아닙니다 (" + std::to_wstring(i / kRecord) +
             L"번 기록의 음 높이 값이 키 파일에 없는 값입니다).";
  }
  return {};
}

int MergeOldUserKeyRecords(std::string_view bytes, std::map<int, UserKey>& keys, int& skipped) {
  skipped = 0;
  int added = 0;
  constexpr size_t kRecord = 8;
  // Integer division drops a short tail: 20 bytes hold 2 records.
  const size_t count = bytes.size() / kRecord;
  for (size_t i = 0; i < count; ++i) {
    const auto* r = reinterpret_cast<const unsigned char*>(bytes.data() + i * kRecord);
    if (std::all_of(r, r + 6, [](unsigned char b) { return b == 0; })) continue;
    // Record numbers beyond the int range cannot be songs; such a file is not a key file.
    if (i > static_cast<size_t>(INT32_MAX)) break;
    const int song = static_cast<int>(i);
    // Existing keys win over imported ones. Empty records were passed over above and appear in
    // neither count.
    if (keys.count(song)) {
      ++skipped;
      continue;
    }
    keys[song] = UserKey{OldKeyToOffset(r[0], r[2]), OldKeyToOffset(r[0], r[4])};
    ++added;
  }
  return added;
}
