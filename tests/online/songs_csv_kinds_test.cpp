// songs.csv that is not a regular file (a link to /dev/zero, a FIFO, a folder): every reader and
// every writer of it returns at once, reads nothing and writes nothing into it; a rebuild keeps it
// whole beside the new catalogue.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "base/debug_log.h"
#include "base/text.h"
#include "common/peak_memory.h"
#include "common/temp_root.h"
#include "online/song_update.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/maintenance_jobs.h"
#include "songs/song_catalog.h"
#include "songs/song_file_cache.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { kLinkToZero, kFifo, kFolder };

const char* KindName(Kind k) {
  return k == Kind::kLinkToZero ? "a link to /dev/zero" : k == Kind::kFifo ? "a FIFO" : "a folder";
}

void Make(Kind k, const fs::path& at) {
  switch (k) {
    case Kind::kLinkToZero: fs::create_symlink("/dev/zero", at); break;
    case Kind::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    case Kind::kFolder: fs::create_directory(at); break;
  }
}

// The thing is still what it was made as, and holds nothing new.
bool Unchanged(Kind k, const fs::path& at) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(at, ec);
  if (k == Kind::kLinkToZero) return fs::is_symlink(own) && fs::read_symlink(at, ec) == "/dev/zero";
  if (k == Kind::kFifo) return fs::is_fifo(own);
  return fs::is_directory(own) && fs::is_empty(at, ec);
}

std::string SystemFile(const char* name) {
  return plat::ReadFileBytes(plat::RealPath(std::wstring(L"<root>/system/") + Utf8ToWide(name))).value_or("<missing>");
}

const std::string kRow12 = "12,k,,C/C/C,32,120,,Twelve,Twelve,,,,Singer,line,,,,,,,";

struct Action {
  const char* name;
  std::function<void()> run;
  // What the action leaves at songs.csv when it is allowed to put a new catalogue there (the
  // thing found there is then kept whole as songs.csv.refused); nullptr: songs.csv stays as made.
  const char* rebuilt;
};

}  // namespace

TEST(SongsCsvNotARegularFile, EveryReaderAndWriterReturnsAtOnceAndNothingWritesIntoIt) {
  const std::string header(kSongsCsvHeader);
  const std::vector<Action> actions = {
      {"LoadSongDb", [] { LoadSongDb(); }, nullptr},
      {"StatSongsCsv", [] { EXPECT_EQ(StatSongsCsv().bytes, 0u); }, nullptr},
      {"ReadSongsCsvBytes",
       [] {
         std::wstring refusal;
         std::lock_guard lock(SongsCsvFileMutex());
         EXPECT_FALSE(ReadSongsCsvBytes(refusal));
         EXPECT_EQ(refusal, plat::ShownPath(kSongsCsvPath) + L" (일반 파일이 아니라 읽지 않습니다)");
       },
       nullptr},
      {"MergeSongsCsvRows (the song update's merge)",
       [&] {
         int merged = -1;
         EXPECT_FALSE(MergeSongsCsvRows({header, kRow12}, merged));
         EXPECT_EQ(merged, 0);
       },
       nullptr},
      {"RegenerateSongsCsv of given songs", [] { EXPECT_FALSE(RegenerateSongsCsv({12}, true)); }, nullptr},
      {"RegenerateSongsCsv of every song text (the start's rebuild)", [] { RegenerateSongsCsv({}, true); }, "rebuilt"},
      {"PatchSongsCsvFromPopKo",
       [] {
         plat::WriteFileAtomic(plat::RealPath(L"<root>/system/popko.idx"),
                               std::string(kPopKoIndexHeader) + "\n12\t열둘\t가수\t첫줄\n");
         std::wstring refusal;
         EXPECT_EQ(PatchSongsCsvFromPopKo(&refusal), 0);
         EXPECT_FALSE(refusal.empty());
       },
       nullptr},
      {"WriteSongNewCsv", [] { WriteSongNewCsv({12}); }, nullptr},
      {"AddHandPlacedSongs", [] { EXPECT_EQ(AddHandPlacedSongs(), 0); }, nullptr},
  };
  ResetPeakMemory();
  for (const Kind kind : {Kind::kLinkToZero, Kind::kFifo, Kind::kFolder}) {
    for (const Action& action : actions) {
      const std::string what = std::string(KindName(kind)) + ", " + action.name;
      TempRoot root;
      ClearSongByteCache();
      const fs::path system = root.path() / "system";
      plat::WriteFileAtomic(system / "P0012.txt", "12\nTwelve\n");
      plat::WriteFileAtomic(system / "P0012.MID", "MThd");
      const fs::path csv = system / "songs.csv";
      Make(kind, csv);
      {
        std::unique_lock lock(SongLibrary.SongListMutex);
        SongLibrary.SongList.assign(1, SongRecord{});  // a list from before, that the load replaces
      }
      // A reader that waited for a FIFO's writer would never end: the deadline tells, and a
      // writer opened then lets it go.
      std::future<void> done = std::async(std::launch::async, action.run);
      if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": still running after 30 s";
        const int unblock = ::open(csv.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
      }
      done.get();
      const bool putNew = action.rebuilt && kind != Kind::kFolder;
      EXPECT_TRUE(Unchanged(kind, putNew ? system / "songs.csv.refused" : csv)) << what;
      if (putNew) {
        EXPECT_EQ(SystemFile("songs.csv"), header + "\n" + BuildSongsCsvRow(12) + "\n") << what;
      }
      if (std::string_view(action.name) == "LoadSongDb") {
        EXPECT_EQ(GetSongCount(), 0) << what;
        FlushDebugLogQueue();
        EXPECT_EQ(SystemFile("debug_log.txt").find("LoadSongDb"), std::string::npos) << what;  // as if missing
      }
      if (std::string_view(action.name) == "WriteSongNewCsv") {
        EXPECT_FALSE(fs::exists(system / "song_new.csv")) << what;
      }
    }
  }
  EXPECT_LT(PeakMemoryBytes(), 300u << 20);
}
