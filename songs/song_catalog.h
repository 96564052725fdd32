#pragma once
// The song catalogue file "<root>/system/songs.csv": its rows, the song files they are built
// from (song texts "P0012.txt", pop-song Korean texts "E0012.txt"), the regeneration of rows and
// the merge of new rows into the file. The in-memory song list is in songs/song_list.h.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The header line of songs.csv and song_new.csv (21 columns).
inline constexpr std::string_view kSongsCsvHeader =
    "id,nat,sex,keys,ch,tempo,genre,title,title1,subtitle,lyric,compose,singer,line1,title2,lyric2,"
    "compose2,singer2,line2,chosung,singer_chosung";
inline constexpr int kSongsCsvColumns = 21;

inline constexpr std::wstring_view kSongsCsvPath = L"<root>/system/songs.csv";
inline constexpr std::wstring_view kSongNewCsvPath = L"<root>/system/song_new.csv";

// A song text's bytes as UTF-8: UTF-16 with either byte-order mark is converted, text that is
// not valid UTF-8 is read in the ANSI code page (949), anything else is returned unchanged.
std::string DecodeTextToUtf8(std::string_view bytes);

// Decoded song text split into lines: UTF-8 byte-order mark skipped, split at LF, one trailing CR
// cut, NUL bytes removed, each line as wide text.
std::vector<std::wstring> TakeSongTextLines(std::string_view utf8);

// The Hangul initial consonant (compatibility jamo) of every Hangul syllable, in order; every
// other character is dropped. "봄날 2" -> "ㅂㄴ".
std::wstring ExtractChosung(std::wstring_view text);

// One CSV field in UTF-8: quoted, with inner quotes doubled, when it holds , " LF or CR.
std::string QuoteCsvField(std::wstring_view text);

// The fields of one CSV line (UTF-8). An empty line gives one empty field.
std::vector<std::string> SplitCsvLine(std::string_view line);
// The same into a vector that is reused (for loops over many lines).
void SplitCsvLineInto(std::string_view line, std::vector<std::string>& fields);

// The Korean title, singer and first lyric line of pop song `number` from "E<number>.txt".
// True when any of them is non-empty.
bool ReadPopCompanionText(int number, std::wstring& koTitle, std::wstring& koSinger, std::wstring& koLine1);

// The songs.csv row of song `number` built from its song text and MIDI file, without line end;
// empty when the song text gives no row.
std::string BuildSongsCsvRow(int number);

// The genre (header line 8, trimmed) of song `number`'s text; empty when there is none.
std::wstring ReadGenreFromSongText(int number);

// Builds the rows of the given songs and merges them into songs.csv; an empty list rebuilds the
// rows of every "P*.txt" of the system folder. A full rebuild merges into a songs.csv that can be
// read, so rows of songs without a text stay; one that the readers refuse (over the limit, not a
// regular file, or unreadable; a folder is left alone and the rebuild fails) is kept whole beside the new file as "songs.csv.refused" (".refused.2" and on
// when an earlier kept copy is there: none is ever replaced), with a page notice and a log line.
// One from which the song list reads no song and that holds more than the header is copied whole
// to the first free refused name the same way, and the rebuilt rows start a new file without its
// lines (a merge of given songs keeps them). With writeSongNew and a given list, the rows made are also
// written to song_new.csv. False when songs.csv (or the wanted song_new.csv) could not be
// rewritten; `failure` then says why, and `writeError` takes the errno of a write the system
// refused (ENOSPC for a full disk; 0 when the file was refused for what it holds).
bool RegenerateSongsCsv(const std::vector<int>& numbers, bool writeSongNew, std::wstring* failure = nullptr,
                        int* writeError = nullptr);

// Merges catalogue lines into songs.csv: `lines` starts with a header line; each further line
// replaces the row with the same first field or is appended. songs.csv keeps its own header (the
// given one is used for a new file) and is rewritten whole without byte-order mark, LF line ends.
// `mergedCount` is the number of lines merged. A songs.csv that exists but cannot be read, that is
// not a regular file, that is over the limit or that is read-only is left alone and the merge
// fails, and so does one the merge would take over the limit (checked before anything is written);
// false also when the file could not be rewritten. A rewritten songs.csv keeps its permissions. A
// failure is logged and, with `failure`, described there. A songs.csv from which the song list
// reads no song (no line after the header with every column and a song number above 0), and that
// holds more than the header, is copied whole to the first free "songs.csv.refused" name, with a
// log line, before a rewrite first changes it; the write fails when no copy can be made. The
// program's own rewrite of such a file is not copied again, nor is a catalogue whose songs only
// lack their MIDI files. RegenerateSongsCsv rewrites songs.csv the same way.
bool MergeSongsCsvRows(const std::vector<std::string>& lines, int& mergedCount, std::wstring* failure = nullptr);

// Drops from songs.csv every row whose first field `keep` refuses; the file is otherwise rewritten
// as MergeSongsCsvRows rewrites it, and refused as it refuses one. A missing file stays missing.
// `dropped` is the number of rows dropped.
bool KeepSongsCsvRows(const std::function<bool(std::string_view key)>& keep, int& dropped,
                      std::wstring* failure = nullptr);

// Before songs.csv is replaced whole by another (a base package's): one that the readers refuse,
// or from which the song list reads no song, is copied to the first free "songs.csv.refused" name
// as the merges copy it. False when such a copy was needed and could not be made.
bool KeepSongsCsvIfUnread();

// What songs.csv would become with `lines` merged and the rows `keep` refuses dropped, written whole
// to `staged` (its folder must exist) while songs.csv stays as it is: for a change that moves the
// new catalogue into place last. Refuses what MergeSongsCsvRows refuses.
bool StageSongsCsvRows(const std::vector<std::string>& lines, const std::function<bool(std::string_view key)>& keep,
                       const std::filesystem::path& staged, int& mergedCount, int& dropped,
                       std::wstring* failure = nullptr);

// Largest songs.csv that is read or merged, about eighteen times the largest real catalogue
// (60,000 songs, 7 MB). Every reader of the file refuses a larger one. A file at the limit still
// loads in seconds into well under 1 GB, also when every row is as short as a row can be (the
// song list then holds the most records); a larger one would not. No writer makes a larger one.
inline constexpr uint64_t kSongsCsvMaxBytes = 128ULL << 20;
// The limit in force: kSongsCsvMaxBytes, or a smaller one a test sets (0 gives the default back).
uint64_t SongsCsvMaxBytes();
void SetSongsCsvMaxBytesForTest(uint64_t bytes);

// songs.csv as a reader finds it before reading.
struct SongsCsvSize {
  uint64_t bytes = 0;  // 0 when there is none, or it is not a regular file
  bool TooLarge() const { return bytes > SongsCsvMaxBytes(); }
};
SongsCsvSize StatSongsCsv();
// The file named with why it is refused: "<path> (파일이 너무 큽니다: 2048 MB, 최대 128 MB)".
std::wstring SongsCsvTooLargeText(uint64_t bytes);
// The same for a rewrite that would give a file of `bytes`, over the limit, and is not made.
std::wstring SongsCsvPastLimitText(uint64_t bytes);
// songs.csv whole, for a reader that holds SongsCsvFileMutex(). Nothing when it is missing, cannot
// be read, is not a regular file or is over the limit (no more than the limit is ever read); `refusal` then
// names the file and says why, and stays empty for a missing file.
std::optional<std::string> ReadSongsCsvBytes(std::wstring& refusal);

// Rewrites song_new.csv whole: byte-order mark, the header and each row, CR LF line ends.
bool WriteSongNewCsvRows(std::string_view header, const std::vector<std::string>& rows);

// Held around every read-and-rewrite of songs.csv and of song_new.csv, by every writer.
std::mutex& SongsCsvFileMutex();
std::mutex& SongNewCsvFileMutex();
