// The medley panel's delete button: the page's words say what became of the saved medley.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/page_script.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "playback/medley.h"
#include "posted_scripts.h"

namespace fs = std::filesystem;

namespace {

// The badge texts among the posted scripts.
bool Says(const std::vector<std::wstring>& posted, const std::wstring& words) {
  for (const std::wstring& p : posted)
    if (p.find(L"b.innerText=" + ScriptString(words) + L";") != std::wstring::npos) return true;
  return false;
}

const std::string kFile = "\xEF\xBB\xBF#MDL1\r\nitem=7|1|3|0|0|0|1|x\r\n";

}  // namespace

TEST(MedleyCommands, DeletingASavedMedleySaysWhatBecameOfIt) {
  TempRoot root;
  const fs::path folder = root.path() / "medley";
  ASSERT_TRUE(plat::WriteFileAtomic(folder / "봄 노래 모음.mdl", kFile));
  ASSERT_TRUE(plat::WriteFileAtomic(folder / "Old.MDL", kFile));  // listed as "Old"
  fs::create_directories(folder / "folder.mdl");
  const struct {
    std::wstring message;
    std::wstring words;
    fs::path gone;  // the file deleted, if any
  } cases[] = {
      {L"MEDLEY_DELFILE:봄 노래 모음", L"삭제했습니다: 봄 노래 모음", folder / "봄 노래 모음.mdl"},
      {L"MEDLEY_DELFILE:봄 노래 모음", L"삭제할 메들리가 없습니다: 봄 노래 모음", {}},  // pressed again
      {L"MEDLEY_DELFILE:없는 메들리", L"삭제할 메들리가 없습니다: 없는 메들리", {}},
      {L"MEDLEY_DELFILE:Old", L"삭제했습니다: Old", folder / "Old.MDL"},
      {L"MEDLEY_DELFILE:folder", L"삭제할 메들리가 없습니다: folder", {}},  // a folder is no medley
      {L"MEDLEY_DELFILE:?:", L"삭제할 메들리가 없습니다", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::wstring> posted = PostedBy({c.message});
    EXPECT_TRUE(Says(posted, c.words)) << WideToUtf8(c.message) << " -> " << WideToUtf8(posted.empty() ? L"" : posted[0]);
    EXPECT_EQ(posted.size(), 2u);  // the words and the panel's list
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(c.gone)) << c.gone;
    }
  }
  EXPECT_TRUE(fs::is_directory(folder / "folder.mdl"));

  // A medley the program may not delete (its folder is read-only to a user who is not root; as
  // root, the thread's file rights are user 65534's): the notice names it with the system's reason.
  ASSERT_TRUE(plat::WriteFileAtomic(folder / "잠긴 모음.mdl", kFile));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::wstring> posted;
  std::thread([&] {
    if (geteuid() == 0) {
      setfsgid(65534);
      setfsuid(65534);
    }
    posted = PostedBy({L"MEDLEY_DELFILE:잠긴 모음"});
  }).join();
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder / "잠긴 모음.mdl"));
  EXPECT_TRUE(Says(posted, L"메들리를 삭제하지 못했습니다: 잠긴 모음 (" + SystemErrorText(EACCES) + L")"))
      << WideToUtf8(posted.empty() ? L"" : posted[0]);
}
