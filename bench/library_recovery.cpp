// The start's recovery of a full reinstall cut short, as RecoverLibraryChange finds it (telling the
// page how far it has got, as at a start):
//  1. A real journal: a library of 30,000 songs (two files each) replaced by a reinstall that
//     brings 3,003 songs (6,006 files), cut halfway through removing the old files; the recovery
//     finishes it. Time of reading the journal and of the whole recovery.
//  2. The largest journal that is read (at the size limit) of well-formed lines naming one file.
//  3. A 100 MB journal: refused as too large without being read.
// Arguments: old songs, new songs, e.g. "30000 3003". The root is made below TMPDIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "online/library_change.h"
#include "online/library_recovery_page.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

std::string Song(char kind, int number, const char* ext) { return kind + std::to_string(number) + ext; }

// The journal of the reinstall, as the program writes it, and the library cut halfway.
std::string MakeCutReinstall(const fs::path& root, int oldSongs, int newSongs) {
  const fs::path system = root / "system", staging = system / "reinstall_staging";
  fs::create_directories(staging / "trash");
  fs::create_directories(staging / "new");
  std::string journal = "tavelo library change 1\nkind\tfull\nstate\tcommit\ntrash\t" + (staging / "trash").string() +
                        "\nclear\t" + staging.string() + "\n";
  int removed = 0;
  for (int n = 1; n <= oldSongs; ++n)
    for (const char* ext : {".MID", ".txt"}) {
      const fs::path file = system / Song('P', 100000 + n, ext);
      journal += "remove\t" + file.string() + "\n";
      // Half of them are in the trash already.
      const fs::path at = removed < oldSongs ? staging / "trash" / ("r" + std::to_string(removed)) : file;
      plat::WriteFileReplacing(at, "old");
      ++removed;
    }
  for (int n = 1; n <= newSongs; ++n)
    for (const char* ext : {".MID", ".txt"}) {
      const fs::path staged = staging / "new" / Song('P', 200000 + n, ext);
      plat::WriteFileReplacing(staged, "new");
      journal += "put\t" + staged.string() + "\t" + (system / Song('P', 200000 + n, ext)).string() + "\tnew\n";
    }
  return journal + "end\n";
}

double Recover(const char* what) {
  const double start = plat::NowMs();
  const LibraryRecovery r = RecoverLibraryChange(ShowLibraryRecoveryProgress);
  EndLibraryRecoveryProgress();
  const double ms = plat::NowMs() - start;
  std::printf("%-48s %9.1f ms  found=%d finished=%d\n", what, ms, r.found, r.finished);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int oldSongs = argc > 1 ? std::atoi(argv[1]) : 30000;
  const int newSongs = argc > 2 ? std::atoi(argv[2]) : 3003;
  const fs::path root = fs::temp_directory_path() / ("tavelo_bench_recovery_" + std::to_string(::getpid()));
  fs::create_directories(root / "system");
  plat::SetRootDir(root);
  const fs::path journal = root / "library_change.journal";

  const std::string real = MakeCutReinstall(root, oldSongs, newSongs);
  plat::FlushFileSystemOf(root);
  std::printf("journal of %d old and %d new songs: %.1f MB\n", oldSongs, newSongs, real.size() / 1048576.0);
  // Its last line names a file outside the root: the whole journal is read and checked, then
  // refused, and what it guards is kept aside (and put back here for the next run).
  plat::WriteFileAtomic(journal, real.substr(0, real.size() - 4) + "remove\t/elsewhere/P1.MID\nend\n");
  Recover("0. the same journal read and checked only");
  fs::rename(journal.string() + ".unread", journal);
  fs::rename(root / "system" / "reinstall_staging.kept", root / "system" / "reinstall_staging");
  plat::WriteFileAtomic(journal, real);
  Recover("1. a real reinstall cut halfway, finished");

  for (const auto& [what, bytes] : {std::pair{"2. well-formed lines up to the size limit", (32u << 20) - 4096},
                                    std::pair{"3. a 100 MB journal, refused", 100u << 20}}) {
    std::string text = "tavelo library change 1\nkind\tfull\nstate\tcommit\ntrash\t" +
                       (root / "system" / "reinstall_staging" / "trash").string() + "\n";
    const std::string line = "remove\t" + (root / "system" / "P1.MID").string() + "\n";
    while (text.size() + line.size() + 4 < bytes) text += line;
    plat::WriteFileAtomic(journal, text + "end\n");
    Recover(what);
    fs::remove(fs::path(journal.string() + ".unread"));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
