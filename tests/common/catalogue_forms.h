#pragma once
// A songs.csv as a spreadsheet saves it in forms from which the song list reads no song.
#include <algorithm>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "songs/song_catalog.h"
#include "songs/song_list.h"

// A catalogue row with every column: the number and a title.
inline std::string FullCatalogueRow(int number, std::string_view title) {
  return std::to_string(number) + "," + std::string(title) + std::string(kSongsCsvColumns - 2, ',');
}

// How many copies of songs.csv ("songs.csv.refused", ".refused.2", ...) the folder `system` holds.
inline int KeptCatalogueCopies(const std::filesystem::path& system) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(system))
    n += entry.path().filename().string().starts_with("songs.csv.refused");
  return n;
}

struct CatalogueForm {
  const char* what;
  std::string bytes;
};

// The catalogue `lines` (header first) saved as "Unicode text" (byte-order mark, UTF-16 little
// endian, CR LF), cut to 10 columns, and with CR line ends.
inline std::vector<CatalogueForm> UnreadableCatalogueForms(const std::vector<std::string>& lines) {
  std::string text, cut, crOnly;
  for (const std::string& line : lines) {
    text += line + "\r\n";
    size_t end = 0;
    for (int comma = 0; comma < 10 && end != std::string::npos; ++comma) end = line.find(',', end + (comma ? 1 : 0));
    cut += line.substr(0, end) + "\n";
    crOnly += line + "\r";
  }
  std::string utf16 = "\xFF\xFE";
  for (wchar_t c : Utf8ToWide(text)) utf16 += {char(c & 0xFF), char((c >> 8) & 0xFF)};
  return {{"UTF-16", utf16}, {"10 columns", cut}, {"CR line ends", crOnly}};
}

// The song numbers of the song list, ascending.
inline std::vector<int> ListedSongNumbers() {
  std::shared_lock lock(SongLibrary.SongListMutex);
  std::vector<int> ids;
  for (const SongRecord& song : SongLibrary.SongList) ids.push_back(song.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}
