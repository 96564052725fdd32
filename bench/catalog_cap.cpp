// bench_catalog_cap [CAP_MIB]: the time and peak memory of a start's catalogue load (the start-up
// load thread, then the page's initSongDb table) with songs.csv at 60,000 rows and at the size
// cap (or CAP_MIB MiB). The cap's rows repeat the 60,000 songs: with a MIDI file for every song;
// with none, where the start rebuilds the rows from the song texts and reads the file again; and
// with rows that hold nothing but the song number, the most records a file of that size can give.
// Each case runs in a process of its own, so its peak resident memory is its own. Then the real
// program at the cap with its page in headless Chromium (the browser the program starts itself):
// from its start to the page's report that initSongDb has run ("DB_READY" in the log), the page
// loads that took (one: no reload), and the program's peak resident memory. The program is
// TAVELO_BIN, else the tavelo beside this benchmark's folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup_load.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"
#include "songs/song_file_cache.h"
#include "songs/song_list.h"

#include "bench_catalogue.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSongs = 60000;

// The start's load in this process, on the install root `root`.
int RunCase(const fs::path& root) {
  plat::SetRootDir(root);
  const double t0 = plat::NowMs();
  RunStartupLoad();
  const double t1 = plat::NowMs();
  const std::string table = BuildSongListTable();
  const double t2 = plat::NowMs();
  std::printf("  start-up load %.0f ms, initSongDb table %.0f ms (%.1f MB), %d songs listed\n", t1 - t0, t2 - t1,
              double(table.size()) / 1e6, GetSongCount());
  std::printf("  load time %.1f s\n", (t2 - t0) / 1000);
  std::fflush(stdout);
  // The index builds the start leaves waiting on their own threads are not part of the load.
  std::_Exit(0);
}

// Runs this program again with `args` and waits for it; false when it failed. `peakMb` is its
// peak resident memory. The program that runs the others holds no large data, so that none of
// it counts in theirs.
bool RunChild(const char* self, const std::vector<std::string>& args, double* peakMb = nullptr) {
  std::vector<char*> argv{const_cast<char*>(self)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(self, argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  if (peakMb) *peakMb = double(usage.ru_maxrss) / 1024;
  return true;
}

void WriteSongFiles(const fs::path& system, bool midi) {
  fs::create_directories(system);
  for (int i = 1; i <= kSongs; ++i) {
    const std::string name = "P" + WideToUtf8(PadSongNumber(i));
    if (midi) plat::WriteFileReplacing(system / (name + ".MID"), kBenchSongMidi);
    // A song text the rebuild makes a row of: number, title, lyricist, composer, singer.
    plat::WriteFileReplacing(system / (name + ".txt"),
                             std::to_string(i) + "\n노래 " + std::to_string(i) + "\n작사\n작곡\n가수\n");
  }
}

// songs.csv of exactly `bytes` (0: the header and the `rows` rows once): the header, then
// rowOf(0), rowOf(1), ... (each with its line end) going round the `rows` rows, the bytes the
// next row would not fit in filled with empty lines. Written in pieces, never whole in memory.
void WriteCsv(const fs::path& path, uint64_t bytes, int rows, const std::function<std::string_view(int)>& rowOf) {
  plat::FileReplacer file(path);
  std::string block(kSongsCsvHeader);
  block += '\n';
  uint64_t written = 0;
  for (int i = 0; bytes || i < rows; ++i) {
    const std::string_view row = rowOf(i % rows);
    if (bytes && written + block.size() + row.size() > bytes) {
      block.append(bytes - written - block.size(), '\n');
      break;
    }
    block += row;
    if (block.size() >= (1 << 20)) {
      file.Write(block);
      written += block.size();
      block.clear();
    }
  }
  file.Write(block);
  file.Commit(false);
}

// The files of the cases in `base`: the install roots "midi" (a MIDI file and a song text per
// song) and "no_midi" (song texts and the first rhythm style file only), and the catalogues
// rows.csv, cap.csv and numbers.csv that the cases copy into a root's songs.csv.
int WriteFiles(const fs::path& base, uint64_t cap) {
  std::vector<std::string> rows;
  {
    const std::string catalogue =
        BenchCatalogueCsv(kSongs, [](int, const std::wstring&, const std::wstring&, const std::wstring&) {});
    for (size_t at = catalogue.find('\n') + 1; at < catalogue.size();) {
      const size_t end = catalogue.find('\n', at) + 1;
      rows.push_back(catalogue.substr(at, end - at));
      at = end;
    }
  }
  auto catalogueRow = [&](int i) { return std::string_view(rows[i]); };
  std::vector<std::string> numbers;
  for (int i = 1; i <= kSongs; ++i) numbers.push_back(std::to_string(i) + std::string(kSongsCsvColumns - 1, ',') + "\n");
  WriteSongFiles(base / "midi" / "system", true);
  WriteSongFiles(base / "no_midi" / "system", false);
  plat::WriteFileAtomic(base / "no_midi" / "pxr" / "DS1-P1.MID", kBenchSongMidi);
  WriteCsv(base / "rows.csv", 0, kSongs, catalogueRow);
  WriteCsv(base / "cap.csv", cap, kSongs, catalogueRow);
  WriteCsv(base / "numbers.csv", cap, kSongs, [&](int i) { return std::string_view(numbers[i]); });
  return plat::FlushFileSystemOf(base) ? 0 : 1;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The real program on `root`, its page in the browser it starts (headless Chromium): false when it
// did not report the list on its page within two minutes.
bool RunPageCase(const fs::path& program, const fs::path& root, const fs::path& base) {
  const fs::path browser = base / "browser.sh";
  plat::WriteFileAtomic(browser, "#!/bin/sh\nexec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu \"$@\"\n");
  fs::permissions(browser, fs::perms::owner_all);
  const fs::path log = root / "system" / "debug_log.txt";
  std::error_code ec;
  fs::remove(log, ec);
  std::fflush(stdout);
  const double t0 = plat::NowMs();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TAVELO_ROOT", root.c_str(), 1);
    ::setenv("TAVELO_BROWSER", browser.c_str(), 1);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  if (child < 0) return false;
  double readyMs = -1;
  std::string text;
  while (plat::NowMs() - t0 < 120000) {
    text = ReadText(log);
    if (text.find("[WM] DB_READY:") != std::string::npos) {
      readyMs = plat::NowMs() - t0;
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) break;
    ::usleep(50000);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  rusage usage{};
  for (int i = 0; i < 300 && ::wait4(child, &status, WNOHANG, &usage) == 0; ++i) ::usleep(50000);
  if (::kill(child, 0) == 0) {
    ::kill(child, SIGKILL);
    ::wait4(child, &status, 0, &usage);
  }
  if (readyMs < 0) return false;
  const size_t at = text.find("[WM] DB_READY:") + 14;
  const std::string ready = text.substr(at, text.find('\n', at) - at);  // songs:ms of initSongDb
  std::printf("  program start to the list searchable on its page %.1f s (songs:initSongDb %s), page loads %zu, "
              "program peak RSS %.0f MB\n",
              readyMs / 1000, ready.c_str(), Count(text, "[BOOT] NavigationCompleted"), double(usage.ru_maxrss) / 1024);
  // Where the time went, by the log's clock: the page's load, the list ready to send, its report.
  for (const char* line : {"[BOOT] NavigationCompleted", "[BOOT] join", "[WM] DB_READY:"}) {
    const size_t found = text.find(line);
    if (found == std::string::npos) continue;
    const size_t start = text.rfind('\n', found);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    std::printf("    %s\n", text.substr(from, text.find('\n', found) - from).c_str());
  }
  return true;
}

fs::path ProgramPath() {
  if (const char* bin = std::getenv("TAVELO_BIN"); bin && *bin) return bin;
  std::error_code ec;
  return fs::canonical("/proc/self/exe", ec).parent_path().parent_path() / "tavelo";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) return RunCase(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return WriteFiles(argv[2], std::strtoull(argv[3], nullptr, 10));
  const uint64_t cap = argc > 1 ? uint64_t(std::max(1, std::atoi(argv[1]))) << 20 : SongsCsvMaxBytes();
  const fs::path base = fs::temp_directory_path() / ("tavelo_bench_catalog_cap_" + std::to_string(::getpid()));
  fs::remove_all(base);
  if (!RunChild(argv[0], {"--write", base.string(), std::to_string(cap)})) {
    std::printf("cannot write the catalogue files in %s\n", base.c_str());
    return 1;
  }

  struct Case {
    const char* what;
    const char* csv;
    const char* root;
  };
  const Case cases[] = {
      {"60,000 rows, every MIDI file present", "rows.csv", "midi"},
      {"at the cap, every MIDI file present", "cap.csv", "midi"},
      {"at the cap, no MIDI file (rebuilt from the song texts, then read again)", "cap.csv", "no_midi"},
      {"at the cap, rows of a song number and empty columns, every MIDI file present", "numbers.csv", "midi"},
  };
  bool ok = true;
  for (const Case& c : cases) {
    const fs::path root = base / c.root;
    std::error_code ec;
    fs::copy_file(base / c.csv, root / "system" / "songs.csv", fs::copy_options::overwrite_existing, ec);
    std::printf("%s: songs.csv %.1f MiB\n", c.what, double(fs::file_size(base / c.csv, ec)) / (1 << 20));
    double peakMb = 0;
    if (ec || !RunChild(argv[0], {"--case", root.string()}, &peakMb)) {
      std::printf("  failed\n");
      ok = false;
      continue;
    }
    std::printf("  peak RSS %.0f MB\n", peakMb);
  }
  const fs::path program = ProgramPath();
  std::printf("the program and its page in headless Chromium, at the cap, every MIDI file present:\n");
  std::error_code ec;
  fs::copy_file(base / "cap.csv", base / "midi" / "system" / "songs.csv", fs::copy_options::overwrite_existing, ec);
  if (ec || !fs::exists(program) || !RunPageCase(program, base / "midi", base)) {
    std::printf("  failed (program %s)\n", program.c_str());
    ok = false;
  }
  std::printf("goal at the cap (%.0f MiB): at most 30 s and under 1000 MB\n", double(cap) / (1 << 20));
  fs::remove_all(base);
  return ok ? 0 : 1;
}
