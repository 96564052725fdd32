// The open-file dialog's filters as FLTK's chooser takes them, and the dialog without a display or
// answered by the test stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/open_file_dialog.h"
#include "tests/common/temp_root.h"

TEST(OpenFileDialog, FiltersBecomeFltkPatterns) {
  const struct {
    std::vector<plat::FileDialogFilter> filters;
    std::string want;
  } cases[] = {
      {{{L"모든 파일 (*.*)", L"*.*"}}, "모든 파일 (*.*)\t*"},
      {{{L"설정 파일 (*.cfg;*.ini;*.txt)", L"*.cfg;*.ini;*.txt"}, {L"모든 파일 (*.*)", L"*.*"}},
       "설정 파일 (*.cfg;*.ini;*.txt)\t{*.cfg,*.ini,*.txt}\n모든 파일 (*.*)\t*"},
      {{{L"Quellor 키 파일 (USERKEY.CFG)", L"USERKEY.CFG;*.CFG"}}, "Quellor 키 파일 (USERKEY.CFG)\t{USERKEY.CFG,*.CFG}"},
      {{{L"그림", L"*.png;"}}, "그림\t*.png"},    // an empty piece is dropped
      {{{L"없음", L""}, {L"그림", L"*.gif"}}, "그림\t*.gif"},  // a filter without a pattern too
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::FltkFilterText(c.filters), c.want) << c.want;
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
