// Applies song packages as the song update does, from the downloaded file: a first pass that
// decrypts and walks the whole package, then a second that decrypts it again as it writes the song
// files; then the catalogue rows are merged.
//  1. One package (20 MB, 200 songs with their catalogue rows) on a root whose catalogue holds
//     60,000 songs, eight times: time of each step.
//  2. One large package (1 GiB by default, songs of 16 MiB): time and the peak memory, which must
//     stay a few pieces above what the program held before, whatever the package's size.
// Arguments: catalogue songs, package songs, KB per song file, MiB of the large package (0: none),
// e.g. "60000 10000 4 1024".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/debug_log.h"
#include "base/text.h"
#include "online/package.h"
#include "online/song_update.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"
#include "songs/song_file_cache.h"
#include "tests/common/peak_memory.h"
#include "tests/online/package_maker.h"

#include "bench_catalogue.h"

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1048576.0;

std::string SongName(int number) { return "P" + WideToUtf8(PadSongNumber(number)) + ".MID"; }

std::string CatalogueRow(int number) {
  return std::to_string(number) + ",k,남,C,32,100,민요,새 노래 " + std::to_string(number) +
         ",,,작사,작곡,가수,첫 소절,,,,,,ㅅㄴㄹ,ㄱㅅ\r\n";
}

// Both passes over a package file, as the song update makes them; false when either failed.
bool ApplyPackageFile(const fs::path& file, PackageApplyResult& result, double& checkMs, double& writeMs) {
  const double t0 = plat::NowMs();
  const PackageFileCheck check = CheckPackageFile(file);
  const double t1 = plat::NowMs();
  const bool written = check.unpacked && WritePackageFile(file, 1, result);
  checkMs = t1 - t0;
  writeMs = plat::NowMs() - t1;
  return written && !result.writeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const int songs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60000;
  const fs::path root = fs::temp_directory_path() / ("tavelo_bench_package_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "system");
  fs::create_directories(root / "_dl");
  plat::SetRootDir(root);
  const std::string csv = BenchCatalogueCsv(songs, [](int, const std::wstring&, const std::wstring&, const std::wstring&) {});
  plat::WriteFileAtomic(root / "system" / "songs.csv", csv);
  DebugLog(L"package benchmark ready");

  // Optional: the package's song count and the size of each song file (KB).
  const int kPackageSongs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const size_t songBytes = (argc > 3 ? std::max(1, std::atoi(argv[3])) : 100) * size_t{1024};
  const fs::path package = root / "_dl" / "song_package_1.part";
  {
    PackageFileMaker maker(package);
    std::string rows(kSongsCsvHeader);
    rows += "\r\n";
    for (int i = 0; i < kPackageSongs; ++i) {
      const int number = songs + 1 + i;
      maker.Add(SongName(number), std::string(songBytes, static_cast<char>('a' + i % 26)));
      rows += CatalogueRow(number);
    }
    maker.Add("songs.csv", rows);
    if (!maker.Finish()) {
      std::printf("could not write the package\n");
      return 1;
    }
  }
  std::printf("catalogue: %d songs; package: %d songs, %ju bytes\n", songs, kPackageSongs,
              static_cast<uintmax_t>(fs::file_size(package)));

  constexpr int kRuns = 8, kWarmRuns = 2;
  std::vector<double> totals;
  for (int run = 0; run < kRuns; ++run) {
    PackageApplyResult result;
    const uint64_t listingsBefore = plat::CaseMatchListings();
    double checkMs = 0, writeMs = 0;
    if (!ApplyPackageFile(package, result, checkMs, writeMs)) std::printf("run %d: the package did not apply\n", run + 1);
    const uint64_t listings = plat::CaseMatchListings() - listingsBefore;
    const double t2 = plat::NowMs();
    int merged = 0;
    MergeSongsCsvRows(result.catalogueRows, merged);
    const double mergeMs = plat::NowMs() - t2;
    const double total = checkMs + writeMs + mergeMs;
    if (run >= kWarmRuns) totals.push_back(total);
    std::printf("run %d: check (decrypt, walk) %.1f ms, decrypt again and write %d files %.1f ms (%llu folder listings), "
                "merge %d rows %.1f ms, total %.1f ms\n",
                run + 1, checkMs, result.filesWritten, writeMs, static_cast<unsigned long long>(listings), merged,
                mergeMs, total);
  }
  std::sort(totals.begin(), totals.end());
  std::printf("runs %d-%d: median %.1f ms, best %.1f ms (goal under 250 ms); peak memory so far %.1f MiB\n", kWarmRuns + 1,
              kRuns, totals[totals.size() / 2], totals.front(), MemoryFigure("VmHWM:") / kMiB);

  const uint64_t largeMiB = argc > 4 ? std::max(0, std::atoi(argv[4])) : 1024;
  if (largeMiB > 0) {
    constexpr uint64_t kSongMiB = 16;
    const fs::path large = root / "_dl" / "song_package_2.part";
    const double m0 = plat::NowMs();
    {
      PackageFileMaker maker(large);
      for (uint64_t i = 0; i * kSongMiB < largeMiB; ++i)
        maker.AddGenerated(SongName(900000 + static_cast<int>(i)), std::min(kSongMiB, largeMiB - i * kSongMiB) << 20,
                           static_cast<uint8_t>(i));
      if (!maker.Finish()) {
        std::printf("could not write the large package\n");
        return 1;
      }
    }
    std::printf("large package: %ju bytes, made in %.0f ms\n", static_cast<uintmax_t>(fs::file_size(large)),
                plat::NowMs() - m0);
    const bool reset = ResetPeakMemory();
    const double before = MemoryFigure("VmRSS:");
    PackageApplyResult result;
    double checkMs = 0, writeMs = 0;
    const bool applied = ApplyPackageFile(large, result, checkMs, writeMs);
    const double peak = MemoryFigure("VmHWM:");
    std::printf("large package: %s, %d files; check %.0f ms, decrypt again and write %.0f ms (%.0f MiB/s over both)\n",
                applied ? "applied" : "NOT applied", result.filesWritten, checkMs, writeMs,
                2.0 * static_cast<double>(largeMiB) / ((checkMs + writeMs) / 1000.0));
    std::printf("large package: peak memory %.1f MiB, %.1f MiB above the %.1f MiB before it%s (goal: under 300 MiB)\n",
                peak / kMiB, (peak - before) / kMiB, before / kMiB, reset ? "" : " (peak could not be reset)");
  }
  fs::remove_all(root);
  return 0;
}
