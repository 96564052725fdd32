// The open-file dialog's filters as FLTK's chooser takes them, where it opens, and the dialog
// without a display or answered by the test stand-in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/message_box.h"
#include "platform/open_file_dialog.h"
#include "tests/common/temp_root.h"

namespace {

namespace fs = std::filesystem;

const std::string kNoSuchFile = "파일이 없습니다. 파일 이름을 확인하세요.";
const std::string kNotPlain = "일반 파일이 아니어서 열 수 없습니다 (파이프나 장치 같은 특수 파일).";
const std::string kTooLong = "경로가 너무 깁니다. 260자를 넘는 경로의 파일은 열 수 없습니다.";
const std::string kBadName =
    "파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다. 파일 이름을 바꾼 뒤 다시 고르세요.";

// Runs `check` with the file rights of a user who is not root, on a thread of its own: this
// process's own rights when it is not root; as root, the thread's file accesses are checked as
// user 65534 (setfsuid, which also takes root's power over permission bits from that thread
// alone). False when neither could be had: `probe`, a file nobody may read, was still read.
bool AsUserNotRoot(const fs::path& probe, const std::function<void()>& check) {
  bool asUser = false;
  std::thread([&] {
    if (geteuid() == 0) {
      setfsgid(65534);
      setfsuid(65534);
    }
    const int fd = ::open(probe.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    asUser = true;
    check();
  }).join();
  return asUser;
}

// A folder whose files and folders a user who is not root may reach.
fs::path OpenFolder(const TempRoot& root) {
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path folder = root.path() / "files";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

}  // namespace

// Each kind of refused pick says its own cause; names in any script, emoji and spaces, up to the
// longest name a folder holds, are taken.
TEST(OpenFileDialog, PickRefusalsSayTheirCause) {
  TempRoot root;
  const fs::path folder = OpenFolder(root);
  for (const char* name : {"a.jpg", "x\xffy.jpg", "\xb9\xd9\xb4\xd9.jpg", "바다 풍경 🎤.jpg"})
    std::ofstream(folder / name) << "x";
  std::string longest;  // 255 bytes, the most a name may have
  for (int i = 0; i < 85; ++i) longest += "가";
  ASSERT_EQ(longest.size(), 255u);
  std::ofstream(folder / longest) << "x";
  fs::create_directories(folder / "sub");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::path deep = folder;
  while (deep.string().size() < 280) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  std::ofstream(deep / "long.jpg") << "x";
  fs::create_symlink("loop", folder / "loop");

  const struct {
    std::string path;
    std::string want;  // empty: taken
  } cases[] = {
      {(folder / "a.jpg").string(), ""},
      {(folder / "바다 풍경 🎤.jpg").string(), ""},
      {(folder / longest).string(), ""},
      {(folder / "none.jpg").string(), kNoSuchFile},
      {(folder / "none" / "a.jpg").string(), kNoSuchFile},
      {(folder / "a.jpg" / "b.jpg").string(), kNoSuchFile},  // a file where a folder would be
      {(folder / "pipe").string(), kNotPlain},
      {(folder / "sub").string(), kNotPlain},
      {(deep / "long.jpg").string(), kTooLong},
      {(folder / (longest + "가")).string(), kTooLong},  // a name longer than a folder takes
      {(folder / "x\xffy.jpg").string(), kBadName},
      {(folder / "\xb9\xd9\xb4\xd9.jpg").string(), kBadName},  // Korean in code page 949
      {(folder / "\xc0\xaf.jpg").string(), kBadName},  // an overlong "/", no such file either
      {(folder / "loop").string(), "링크가 끝없이 이어져 있어 파일을 찾을 수 없습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::PickRefusal(c.path), c.want) << c.path;
}

// What only a user who is not root meets (root reads past permission bits): a file or folder that
// may not be read, and a folder on the way that may not be entered.
TEST(OpenFileDialog, RefusalsForWantOfPermission) {
  TempRoot root;
  const fs::path folder = OpenFolder(root);
  std::ofstream(folder / "secret.jpg") << "x";
  fs::permissions(folder / "secret.jpg", fs::perms::owner_write);
  fs::create_directories(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_write | fs::perms::owner_exec);
  fs::create_directories(folder / "closed");
  std::ofstream(folder / "closed" / "a.jpg") << "x";
  fs::permissions(folder / "closed", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(folder / "a.jpg") << "x";

  const struct {
    std::string path;
    bool folder;       // FolderRefusal, else PickRefusal
    std::string want;  // empty: taken
  } cases[] = {
      {(folder / "secret.jpg").string(), false, "이 파일을 읽을 권한이 없습니다."},
      {(folder / "closed" / "a.jpg").string(), false, "파일이 있는 폴더에 들어갈 권한이 없어 열 수 없습니다."},
      {(folder / "a.jpg").string(), false, ""},
      {(folder / "locked").string(), true, "이 폴더를 읽을 권한이 없습니다."},
      {(folder / "closed").string(), true, "이 폴더를 읽을 권한이 없습니다."},
      {(folder / "none").string(), true, "폴더가 없습니다."},
      {folder.string(), true, ""},
  };
  std::vector<std::string> got;
  const bool asUser = AsUserNotRoot(folder / "secret.jpg", [&] {
    for (const auto& c : cases) got.push_back(c.folder ? plat::FolderRefusal(c.path) : plat::PickRefusal(c.path));
  });
  // (the folders open again, for the temporary root's removal)
  for (const char* f : {"locked", "closed"}) fs::permissions(folder / f, fs::perms::owner_all);
  if (!asUser) GTEST_SKIP() << "no way to check files as a user who is not root";
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].path;
}

// A message's lines are broken to fit: at spaces, else after a "/", else between two characters,
// and never inside one.
TEST(OpenFileDialog, AlertTextIsWrappedToFit) {
  // 7 pixels for a Latin letter, 14 for a character of more bytes (Hangul), as a font draws them.
  const auto width = [](std::string_view s) {
    int w = 0;
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      w += b < 0x80 ? 7 : b >= 0xC0 ? 14 : 0;
    }
    return w;
  };
  const struct {
    std::string text;
    int maxWidth;
    std::string want;
  } cases[] = {
      {"짧은 말.", 140, "짧은 말."},
      {"경로가 너무 깁니다. 열 수 없습니다.", 98, "경로가 너무 \n깁니다. 열 수 \n없습니다."},
      {"/tmp/aaaa/bbbb/c.jpg", 70, "/tmp/aaaa/\nbbbb/c.jpg"},
      {std::string(25, 'd'), 70, "dddddddddd\ndddddddddd\nddddd"},
      {"가나다라마", 28, "가나\n다라\n마"},
      {"가", 5, "가"},  // one character at least
      {"x\xffy", 14, "x\n\xff\ny"},
      {"/a/b\n\n설명", 70, "/a/b\n\n설명"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::WrapAlertText(c.text, c.maxWidth, width), c.want) << c.text;

  // A path of 300 characters and its cause, as a message says them.
  std::string path = "/tmp";
  while (path.size() < 290) path += "/" + std::string(40, 'd');
  path += "/바다 풍경.jpg";
  const std::string text = path + "\n\n" + kTooLong;
  const std::string wrapped = plat::WrapAlertText(text, 400, width);
  std::string joined;
  size_t lines = 0;
  for (size_t start = 0; start <= wrapped.size(); ++lines) {
    const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
    const std::string line = wrapped.substr(start, end - start);
    EXPECT_LE(width(line.substr(0, line.find_last_not_of(' ') + 1)), 400) << line;
    EXPECT_TRUE(plat::DecodeUtf8Strict(line).has_value()) << line;
    // (each paragraph's own end: the path's, the blank line's, the cause's)
    EXPECT_TRUE(line.empty() || line.back() == '/' || line.back() == ' ' || line.ends_with(".jpg") || end == wrapped.size())
        << "broken elsewhere than after a \"/\" or a space: " << line;
    joined += line;
    start = end + 1;
  }
  std::string unbroken;
  for (char c : text)
    if (c != '\n') unbroken += c;
  EXPECT_EQ(joined, unbroken);
  EXPECT_GE(lines, 8u);
}

// A message too long for its monitor keeps its first and last lines (the path's start, its end
// and the cause) with "…" in place of the lines between.
TEST(OpenFileDialog, AlertTextTooLongLosesLinesInItsMiddle) {
  const struct {
    std::string text;
    size_t maxLines;
    std::string want;
  } cases[] = {
      {"한 줄", 3, "한 줄"},
      {"a\nb\nc", 3, "a\nb\nc"},
      {"a\nb\nc\nd", 3, "a\n\u2026\nd"},
      {"a\nb\nc\nd\ne\nf\ng", 5, "a\nb\n\u2026\nf\ng"},
      {"a\nb\nc\nd\ne\nf\ng", 6, "a\nb\n\u2026\ne\nf\ng"},
      {"a\nb\nc\nd\ne", 1, "a\n\u2026\ne"},  // three lines at least
      {"/길\n/고 긴\n/경로\n/바다 풍경.jpg\n\n파일이 없습니다.", 5, "/길\n/고 긴\n\u2026\n\n파일이 없습니다."},
      {"\n\n\n\n", 3, "\n\u2026\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::ElideAlertLines(c.text, c.maxLines), c.want) << c.text;
}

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
  EXPECT_FALSE(plat::OwnDialogShown());
}

// No dialog shows, so the main window is never held: its page keeps its keys.
TEST(OpenFileDialog, WithoutADialogTheOwnerIsNotHeld) {
  std::vector<bool> holds;
  plat::SetOwnDialogHold([&](bool held) { holds.push_back(held); });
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
  plat::SetOwnDialogHold(nullptr);
  EXPECT_TRUE(holds.empty());
}
