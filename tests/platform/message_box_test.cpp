// Message boxes: without a display the default answer comes back unshown; with one, an open
// new-version notice on another thread holds nothing up, and the program closes every open
// question box with its default answer.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "platform/update_notice.h"
#include "platform/x_connection.h"
#include "xvfb.h"

namespace {

// Whether a shown FLTK window has this title (asked holding the FLTK lock, as every FLTK call).
bool WindowShown(const std::string& title) {
  std::lock_guard lock(plat::FltkMutex());
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && w->label() && title == w->label()) return true;
  return false;
}

bool WaitForWindow(const std::string& title) {
  for (int i = 0; i < 400; ++i) {
    if (WindowShown(title)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

TEST(MessageBox, WithoutADisplayTheDefaultAnswerComesBackUnshown) {
  unsetenv("DISPLAY");
  for (auto def : {plat::BoxAnswer::kYes, plat::BoxAnswer::kNo}) {
    plat::BoxResult r = plat::ShowMessageBox(L"제목", L"본문\n둘째 줄", plat::BoxButtons::kYesNo,
                                             plat::BoxIcon::kQuestion, def);
    EXPECT_FALSE(r.shown);
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.answer, def);
  }
}

TEST(MessageBox, AnOpenNoticeHoldsNothingUpAndTheProgramClosesEveryQuestionBox) {
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  unsetenv("TAVELO_TEST_NOTICE_ANSWER");

  std::optional<bool> notice;
  std::thread noticeThread(
      [&] { notice = plat::ShowNoticeWindow({L"notice", L"heading", L"content", L"지금 업데이트", L"나중에"}); });
  ASSERT_TRUE(WaitForWindow("notice"));

  // The box opens while nobody answers the notice; a page command that cannot wait closes both.
  std::thread closer([] {
    if (WaitForWindow("question")) plat::CloseQuestionBoxes(false);
  });
  plat::BoxResult r = plat::ShowMessageBox(L"question", L"원격지원 중입니다", plat::BoxButtons::kYesNo,
                                           plat::BoxIcon::kQuestion, plat::BoxAnswer::kNo);
  closer.join();
  noticeThread.join();
  EXPECT_TRUE(r.shown);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.answer, plat::BoxAnswer::kNo);
  ASSERT_TRUE(notice.has_value());
  EXPECT_FALSE(*notice);  // "나중에"
}

// A question of the main window holds that window (the page takes no input) from just before it
// shows until it has closed; a box of another FLTK window's thread does not.
TEST(MessageBox, AQuestionHoldsTheMainWindowWhileItStands) {
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  std::vector<std::pair<bool, bool>> holds;  // each call: held, and OwnDialogShown then
  plat::SetOwnDialogHold([&](bool held) { holds.emplace_back(held, plat::OwnDialogShown()); });
  std::atomic<bool> shownWhileOpen{false};
  std::thread closer([&] {
    if (WaitForWindow("question")) {
      shownWhileOpen = plat::OwnDialogShown();
      plat::CloseQuestionBoxes(false);
    }
  });
  const plat::BoxResult r = plat::ShowMessageBox(L"question", L"원격지원 중입니다", plat::BoxButtons::kYesNo,
                                                 plat::BoxIcon::kQuestion, plat::BoxAnswer::kNo);
  closer.join();
  EXPECT_TRUE(r.shown);
  EXPECT_TRUE(shownWhileOpen.load());
  EXPECT_FALSE(plat::OwnDialogShown());
  EXPECT_EQ(holds, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));

  holds.clear();
  // (the box keeps the FLTK lock while it stands: it is closed by rounds until it has gone)
  std::atomic<bool> otherGone{false};
  std::thread closeOther([&] {
    while (!otherGone.load()) {
      plat::CloseQuestionBoxes(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    std::lock_guard lock(plat::FltkMutex());
    plat::ShowMessageBoxHoldingFltk(L"other", L"text", plat::BoxButtons::kOk, plat::BoxIcon::kNone, plat::BoxAnswer::kOk);
  }
  otherGone = true;
  closeOther.join();
  EXPECT_TRUE(holds.empty());
  plat::SetOwnDialogHold(nullptr);
}

// The program's end holds for the rest of the process, so it is tried in a child process: the
// tests after this one still show their boxes.
TEST(MessageBoxDeathTest, OnceTheProgramIsEndingLaterBoxesTakeTheirDefaultAnswerUnshown) {
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  unsetenv("TAVELO_TEST_NOTICE_ANSWER");
  EXPECT_EXIT(
      {
        plat::CloseQuestionBoxes(true);
        const plat::BoxResult r = plat::ShowMessageBox(L"later", L"text", plat::BoxButtons::kYesNo,
                                                       plat::BoxIcon::kQuestion, plat::BoxAnswer::kYes);
        const bool boxRight = r.closed && !r.shown && r.answer == plat::BoxAnswer::kYes;
        const bool noticeRight = plat::ShowNoticeWindow({L"n", L"h", L"c", L"a", L"d"}) == std::optional<bool>(false);
        std::fprintf(stderr, "box %d notice %d\n", boxRight, noticeRight);
        std::_Exit(boxRight && noticeRight ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "box 1 notice 1");
}

// FLTK, when it opens its display, installs a handler of a lost X server that ends the process.
// The program's own X connections (keys, focus, screen) must still outlive their server after
// that: in a fresh copy of this program, one of them is opened, then FLTK's display, then the
// first server goes away.
TEST(MessageBoxDeathTest, FltksDisplayLeavesTheOtherConnectionsToOutliveTheirServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto tryIt = [] {
    // Servers of the child's own, ended before it exits (they would keep its report open).
    Xvfb fltk, other;
    if (!fltk.ready() || !other.ready()) return 0;  // nothing to try this on
    std::atomic<bool> lost{false};
    Display* dpy = nullptr;
    {
      DisplayScope display(other.display());
      dpy = plat::x11::OpenConnection(&lost);
    }
    if (!dpy) return 3;
    {
      DisplayScope display(fltk.display());
      std::lock_guard lock(plat::FltkMutex());
      if (!plat::OpenFltkDisplay()) return 4;
    }
    other.Kill();
    for (int i = 0; i < 500 && !lost.load(); ++i) {
      XNoOp(dpy);
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    plat::x11::CloseConnection(dpy);
    return lost.load() ? 0 : 5;
  };
  EXPECT_EXIT(std::_Exit(tryIt()), ::testing::ExitedWithCode(0), "");
}

// A window may go away between the listing of windows and the read of its properties. The error of
// that read must not end the program, neither before FLTK opens its display nor after: in a fresh
// copy of this program, a property of a window that does not exist is read twice.
TEST(MessageBoxDeathTest, AReadOfAVanishedWindowLeavesTheProgramRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto tryIt = [] {
    Xvfb x;
    if (!x.ready()) return 0;  // nothing to try this on
    DisplayScope display(x.display());
    Display* dpy = plat::x11::OpenDisplay();
    if (!dpy) return 3;
    auto readGoneWindow = [&] {
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy, 0x3fffff0, XA_WM_NAME, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      if (data) XFree(data);
      XSync(dpy, False);
    };
    readGoneWindow();
    {
      std::lock_guard lock(plat::FltkMutex());
      if (!plat::OpenFltkDisplay()) return 4;
    }
    readGoneWindow();
    XCloseDisplay(dpy);
    return 0;
  };
  EXPECT_EXIT(std::_Exit(tryIt()), ::testing::ExitedWithCode(0), "");
}
