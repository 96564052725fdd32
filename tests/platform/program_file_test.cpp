// The program file swap, the successor start and the command runner that ends what outlives its
// wait.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/temp_root.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_file.h"

namespace fs = std::filesystem;

namespace {

// The literal is split after \x7f because the E that follows is a hex digit and would be read into
// the escape. The two contents differ in text and length, so a half-written file equals neither.
const std::string kOld = "\x7f" "ELF old program";
const std::string kNew = "\x7f" "ELF new program, a little longer";

// The stream is a temporary and closes at the end of its statement, so the bytes are written
// before the mode is set and before a script made here is started.
void Write(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms::owner_all) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

// A missing file gives a text that no test writes, so comparisons fail readably and polling can go
// on until the file appears.
std::string Read(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

bool Executable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

// One program folder as it stands before a swap. `root` must stay the first member, since the
// paths after it are built from it.
struct SwapFiles {
  TempRoot root;
  fs::path program = root.path() / "tavelo", previous = root.path() / "tavelo_old",
           fresh = root.path() / "_dl" / "tavelo_new";
  SwapFiles() {
    fs::create_directories(fresh.parent_path());
    Write(program, kOld);
    Write(previous, "stale previous copy");
    Write(fresh, kNew, fs::perms::owner_read | fs::perms::owner_write);  // downloaded: not executable
  }
  // Counts regular files directly in the folder: the download in `_dl` is left out, so the program
  // and its previous copy make 2 and a leftover staged file would make 3.
  size_t FilesInProgramFolder() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(root.path())) n += e.is_regular_file();
    return n;
  }
};

}  // namespace

TEST(ProgramFileTest, RecognisesProgramFiles) {
  TempRoot root;
  const struct {
    // Built from a C string, so the "MZ" case ends at its zero byte and writes three bytes.
    std::string bytes;
    bool program;
  } cases[] = {{"\x7f" "ELF\x02\x01", true}, {"MZ\x90\x00", false}, {"PK\x03\x04", false}, {"\x7f" "EL", false}, {"", false}};
  for (const auto& c : cases) {
    Write(root.path() / "f", c.bytes);
    EXPECT_EQ(plat::IsProgramFile(root.path() / "f"), c.program) << c.bytes;
  }
  EXPECT_FALSE(plat::IsProgramFile(root.path() / "missing"));
}

TEST(ProgramFileTest, SwapPutsTheNewFileInPlaceAndKeepsTheOld) {
  SwapFiles f;
  ASSERT_TRUE(plat::SwapProgramFile(f.fresh, f.program, f.previous));
  EXPECT_EQ(Read(f.program), kNew);
  EXPECT_TRUE(Executable(f.program));
  EXPECT_EQ(Read(f.previous), kOld);
  EXPECT_EQ(f.FilesInProgramFolder(), 2u);  // no staged copy left behind
}

TEST(ProgramFileTest, AFailedStepLeavesTheProgramWholeAndUnchanged) {
  for (auto failing : {plat::SwapStep::kStageNew, plat::SwapStep::kKeepPrevious, plat::SwapStep::kReplace}) {
    SwapFiles f;
    // A hook that returns false makes that step fail; the others go on as usual.
    plat::SetSwapStepHook([failing](plat::SwapStep s) { return s != failing; });
    EXPECT_FALSE(plat::SwapProgramFile(f.fresh, f.program, f.previous)) << static_cast<int>(failing);
    // The hook outlives this swap, so it is cleared before the next round and the tests that
    // follow.
    plat::SetSwapStepHook(nullptr);
    EXPECT_EQ(Read(f.program), kOld);
    EXPECT_TRUE(Executable(f.program));
    // Only an upper bound, because the stale previous copy may be gone by the time a later step
    // fails.
    EXPECT_LE(f.FilesInProgramFolder(), 2u);
  }
}

TEST(ProgramFileTest, AReadOnlyProgramFolderFailsTheSwapBeforeAnythingChanges) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  SwapFiles f;
  fs::permissions(f.root.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(plat::SwapProgramFile(f.fresh, f.program, f.previous));
  // Gives back write permission, without which the folder's contents could not be deleted.
  fs::permissions(f.root.path(), fs::perms::owner_all);
  EXPECT_EQ(Read(f.program), kOld);
}

// A process killed before any step, or after the last, leaves a program file that starts.
TEST(ProgramFileTest, AKillAtEveryStepLeavesAWholeProgram) {
  // The numbers 0 to 2 end the child at a step and must leave the old program; 3 matches no step,
  // so the swap completes and the new one must be there.
  for (int killAt = 0; killAt <= 3; ++killAt) {
    SwapFiles f;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set in the child after the fork, so the parent's hook is not changed.
      plat::SetSwapStepHook([killAt](plat::SwapStep s) {
        // Ends the child at once, with no destructors or exit handlers, so the files stay as the
        // step found them for the parent to look at.
        if (static_cast<int>(s) == killAt) ::_exit(9);
        return true;
      });
      plat::SwapProgramFile(f.fresh, f.program, f.previous);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = Read(f.program);
    EXPECT_TRUE(now == kOld || now == kNew) << "killed at step " << killAt;
    EXPECT_EQ(now, killAt == 3 ? kNew : kOld);
    EXPECT_TRUE(Executable(f.program));
  }
}

TEST(ProgramFileTest, ACommandPastItsWaitIsEnded) {
  TempRoot root;
  const fs::path marker = root.path() / "late";
  // The child would write the marker after 2 s; ended at 200 ms, it never does.
  EXPECT_EQ(plat::RunHiddenAndWaitOrEnd({"sh", "-c", "sleep 2; touch '" + marker.string() + "'"}, 200),
            plat::kStillActive);
  ::sleep(3);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(plat::RunHiddenAndWaitOrEnd({"sh", "-c", "exit 3"}, 5000), 3);
}

TEST(ProgramFileTest, ASuccessorKnowsItFollowsItsStarter) {
  TempRoot root;
  const fs::path script = root.path() / "report";
  const fs::path out = root.path() / "out";
  Write(script, "#!/bin/sh\necho \"${TAVELO_SUCCESSOR_OF:-none}\" > '" + out.string() + "'\n");
  // The script prints the variable it inherits: the process id of this test when started as a
  // successor, "none" otherwise.
  for (bool successor : {true, false}) {
    // Without this the second round could read the first round's answer.
    fs::remove(out);
    ASSERT_TRUE(plat::StartProgram(script, root.path(), successor));
    // Waits for the newline, not just for the file, because the shell creates the file empty
    // before echo writes to it. Gives up after 4800 waits of 50 ms, four minutes.
    for (int i = 0; i < 4800 && Read(out).find('\n') == std::string::npos; ++i) ::usleep(50000);
    EXPECT_EQ(Read(out), successor ? std::to_string(::getpid()) + "\n" : "none\n");
  }
  ::setenv("TAVELO_SUCCESSOR_OF", "123", 1);
  EXPECT_TRUE(plat::TakeSuccessorMark());
  EXPECT_FALSE(plat::TakeSuccessorMark());  // read once: not passed on
}
