// The open-file dialog's filters as FLTK's chooser takes them, where it opens, and the dialog
// without a display or answered by the test stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/open_file_dialog.h"
#include "tests/common/temp_root.h"

TEST(OpenFileDialog, FiltersBecomeFltkPatterns) {
  const struct {
    std::wstring pattern;
    std::string want;
  } cases[] = {
      {L"*.*", "*"},
      {L"*.cfg;*.ini;*.txt", "{*.[cC][fF][gG],*.[iI][nN][iI],*.[tT][xX][tT]}"},
      {L"USERKEY.CFG;*.CFG", "{[uU][sS][eE][rR][kK][eE][yY].[cC][fF][gG],*.[cC][fF][gG]}"},
      {L"*.png;", "*.[pP][nN][gG]"},  // an empty piece is dropped
      {L"사진*.jpg", "사진*.[jJ][pP][gG]"},
      {L"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::FltkPattern(c.pattern), c.want) << c.want;
}

// Without a start folder of its own a dialog opens where its kind last picked, else (pictures) in
// the desktop's pictures folder, else at home; never in the folder the program started from.
TEST(OpenFileDialog, StartFolders) {
  TempRoot root;
  const std::filesystem::path home = root.path() / "home";
  std::filesystem::create_directories(home / ".config");
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");

  plat::OpenFileDialog pictures;
  pictures.kind = "start-test-pictures";
  pictures.place = plat::FileDialogPlace::kPictures;
  EXPECT_EQ(plat::FileDialogStartFolder(pictures), home.string());  // no pictures folder
  std::filesystem::create_directories(home / "Pictures");
  EXPECT_EQ(plat::FileDialogStartFolder(pictures), (home / "Pictures").string());
  std::filesystem::create_directories(home / "사진");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/사진\"\n";
  EXPECT_EQ(plat::FileDialogStartFolder(pictures), (home / "사진").string());

  plat::OpenFileDialog files;
  files.kind = "start-test-files";
  EXPECT_EQ(plat::FileDialogStartFolder(files), home.string());
  files.startFolder = (root.path() / "system").wstring();
  EXPECT_EQ(plat::FileDialogStartFolder(files), (root.path() / "system").string());

  if (savedHome.empty())
    unsetenv("HOME");
  else
    setenv("HOME", savedHome.c_str(), 1);
}

TEST(OpenFileDialog, WithoutADisplayNothingIsPicked) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  plat::OpenFileDialog dialog;
  dialog.title = L"그림 선택";
  dialog.filters = {{L"모든 파일 (*.*)", L"*.*"}};
  const plat::FileDialogResult r = plat::ShowOpenFileDialog(dialog);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(r.outcome, plat::FileDialogOutcome::kNoDisplay);
  EXPECT_TRUE(r.path.empty());
  EXPECT_FALSE(plat::OpenFileDialogShown());
}

// No dialog shows, so the main window is never held: its page keeps its keys.
TEST(OpenFileDialog, WithoutADialogTheOwnerIsNotHeld) {
  std::vector<bool> holds;
  plat::SetOpenFileDialogOwnerHold([&](bool held) { holds.push_back(held); });
  plat::OpenFileDialog dialog;
  dialog.title = L"그림 선택";

  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(plat::ShowOpenFileDialog(dialog).outcome, plat::FileDialogOutcome::kNoDisplay);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);

  TempRoot root;
  const std::string answer = (root.path() / "pick.txt").string();
  std::ofstream(answer) << (root.path() / "a.png").string() << "\n";
  ::setenv("TAVELO_TEST_PICK_FILE", answer.c_str(), 1);
  EXPECT_EQ(plat::ShowOpenFileDialog(dialog).outcome, plat::FileDialogOutcome::kPicked);
  ::unsetenv("TAVELO_TEST_PICK_FILE");
  plat::SetOpenFileDialogOwnerHold(nullptr);
  EXPECT_TRUE(holds.empty());
}
