// The open-file dialog's filters as FLTK's chooser takes them, and the dialog without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/open_file_dialog.h"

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
