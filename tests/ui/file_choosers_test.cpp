// The program's three open-file choosers on a real X server under a window manager, driven by the
// X keyboard and mouse (XTest) as a person would, and read from what the chooser itself shows:
// the rows of its file list under each filter, its name field, and the message it puts up.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/image_codec.h"
#include "platform/message_box.h"
#include "platform/open_file_dialog.h"
#include "tests/common/temp_root.h"
#include "tests/platform/window_manager.h"
#include "tests/platform/xvfb.h"
#include "ui/backgrounds.h"
#include "ui/settings_commands.h"

namespace fs = std::filesystem;

namespace {

// What the chooser shows, as read on its own thread.
struct Shown {
  bool up = false;
  Window window = None;
  std::string filter;   // the filter's label shown
  std::string name;     // the name field
  bool nameAtEnd = false;  // its text cursor after its last character
  std::string nameKept;    // the field without a selected end, which the next key typed replaces
                           // (the chooser's completion of a name)
  bool nameFocused = false;  // the name field has the chooser's keys
  std::vector<std::string> rows;
  std::vector<int> rowY;  // the middle of each row, in the window
  int listX = 0;
  int choiceX = 0, choiceY = 0;
  int nameX = 0, nameY = 0;
  bool previewPicture = false;  // the preview box holds a picture
  bool previewQuestion = false; // a box shows a "?" (FLTK's preview of a file it cannot show)
  std::string message;          // the words of a message window over the chooser
  int messages = 0;             // the message windows shown over the chooser since it opened
  std::string words;            // the chooser's own fixed words: its title and its widgets' labels
  std::vector<Window> windows;  // the program's windows shown: the chooser, its message, a menu
  int buttonBottom = 0, buttonRight = 0;  // the message's button: its far edges, in the message
  int messageW = 0, messageH = 0;         // the message window's size as its program made it
};

// Where FLTK's list draws each row (its own protected geometry): the middle of each line's rows
// of pixels, by line number from 1.
struct ListGeometry : Fl_File_Browser {
  static std::vector<int> RowMiddles(Fl_File_Browser* b) {
    int x, y, w, h;
    (b->*(&ListGeometry::bbox))(x, y, w, h);
    std::vector<int> first(static_cast<size_t>(b->size()) + 1, -1), last(first);
    for (int at = y; at < y + h; ++at) {
      void* item = (b->*(&ListGeometry::find_item))(at);
      const int line = item ? (b->*(&ListGeometry::lineno))(item) : 0;
      if (line < 1 || line > b->size()) continue;
      if (first[static_cast<size_t>(line)] < 0) first[static_cast<size_t>(line)] = at;
      last[static_cast<size_t>(line)] = at;
    }
    std::vector<int> out;
    for (size_t i = 1; i < first.size(); ++i) out.push_back(first[i] < 0 ? -1 : (first[i] + last[i]) / 2);
    return out;
  }
};

template <typename W>
W* Find(Fl_Group* g) {
  for (int i = 0; i < g->children(); ++i) {
    if (auto* w = dynamic_cast<W*>(g->child(i))) return w;
    if (Fl_Group* inner = g->child(i)->as_group())
      if (W* w = Find<W>(inner)) return w;
  }
  return nullptr;
}

void Labels(Fl_Group* g, std::string& out, bool boxesOnly) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* w = g->child(i);
    // (a label starting with "@" is one of FLTK's drawn symbols)
    if (w->label() && *w->label() && *w->label() != '@' && (!boxesOnly || dynamic_cast<Fl_Box*>(w))) out += std::string(w->label()) + "\n";
    if (w->tooltip() && !boxesOnly) out += std::string(w->tooltip()) + "\n";
    if (Fl_Group* inner = w->as_group()) Labels(inner, out, boxesOnly);
  }
}

bool BoxIn(Fl_Group* g, bool (*shows)(Fl_Widget*)) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* w = g->child(i);
    if (dynamic_cast<Fl_Box*>(w) && w->visible_r() && shows(w)) return true;
    if (Fl_Group* inner = w->as_group(); inner && BoxIn(inner, shows)) return true;
  }
  return false;
}

std::mutex shownMutex;
Shown shown;                  // under shownMutex
std::set<Window> messagesSeen;  // under shownMutex: of the chooser shown
std::string nameToPut;          // under shownMutex: put in the name field at the next look

void Read(Fl_Window* win) {
  {
    // Text put in the name field at once, as a paste puts it there.
    std::lock_guard lock(shownMutex);
    if (auto* name = Find<Fl_File_Input>(win); name && !nameToPut.empty()) {
      name->value(nameToPut.c_str());
      name->position(name->size());
      nameToPut.clear();
    }
  }
  Shown s;
  s.up = win->shown() && win->visible();
  s.window = fl_xid(win);
  if (auto* choice = Find<Fl_Choice>(win)) {
    s.filter = choice->text() ? choice->text() : "";
    s.choiceX = choice->x() + choice->w() / 2;
    s.choiceY = choice->y() + choice->h() / 2;
  }
  if (auto* name = Find<Fl_File_Input>(win)) {
    s.name = name->value();
    s.nameAtEnd = name->position() == name->size() && name->mark() == name->size();
    if (std::max(name->position(), name->mark()) == name->size())
      s.nameKept = s.name.substr(0, static_cast<size_t>(std::min(name->position(), name->mark())));
    s.nameFocused = Fl::focus() == name;
    // (its lower part: the upper one is the bar of the path's folders)
    s.nameX = name->x() + name->w() - 10;
    s.nameY = name->y() + name->h() * 3 / 4;
  }
  if (auto* list = Find<Fl_File_Browser>(win)) {
    s.listX = list->x() + 60;
    s.rowY = ListGeometry::RowMiddles(list);
    for (int i = 1; i <= list->size(); ++i) s.rows.push_back(list->text(i));
  }
  s.previewPicture = BoxIn(win, [](Fl_Widget* w) { return w->image() != nullptr; });
  s.previewQuestion = BoxIn(win, [](Fl_Widget* w) { return w->label() && std::string(w->label()) == "?"; });
  std::set<Window> messages;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->shown()) continue;
    s.windows.push_back(fl_xid(w));
    if (w != win) Labels(w, s.message, false);
    if (w != win && w->modal()) {
      messages.insert(fl_xid(w));
      s.messageW = w->w();
      s.messageH = w->h();
      if (auto* button = Find<Fl_Return_Button>(w)) {
        s.buttonRight = button->x() + button->w();
        s.buttonBottom = button->y() + button->h();
      }
    }
  }
  Labels(win, s.words, false);
  std::lock_guard lock(shownMutex);
  messagesSeen.insert(messages.begin(), messages.end());
  s.messages = static_cast<int>(messagesSeen.size());
  shown = std::move(s);
}

Shown Now() {
  std::lock_guard lock(shownMutex);
  return shown;
}

// The words of the message over the chooser as one text: its lines are broken to fit.
std::string Said() {
  std::string out;
  for (char c : Now().message)
    if (c != '\n') out += c;
  return out;
}

// Up to `ms` of the clock, however long each look takes (a look may type or click).
template <typename F>
bool WaitFor(F done, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The folders a row list names ("sub/") and its files.
std::set<std::string> Files(const std::vector<std::string>& rows) {
  std::set<std::string> out;
  for (const auto& r : rows)
    if (!r.empty() && r.back() != '/') out.insert(r);
  return out;
}
bool HasFolder(const std::vector<std::string>& rows, const std::string& folder) {
  return std::find(rows.begin(), rows.end(), folder + "/") != rows.end();
}

// The X keyboard and mouse of the test's own connection.
class Person {
 public:
  explicit Person(Display* d) : d_(d) {}
  void Key(KeySym sym, bool shift = false) {
    const KeyCode shiftCode = XKeysymToKeycode(d_, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (shift) XTestFakeKeyEvent(d_, shiftCode, True, 0);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    if (shift) XTestFakeKeyEvent(d_, shiftCode, False, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  void Type(const std::string& text) {
    for (char c : text) {
      const std::string name = c == '/' ? "slash" : c == '.' ? "period" : c == '_' ? "underscore" : c == '-' ? "minus" : c == '~' ? "asciitilde"
                               : c == ' ' ? "space" : std::string(1, c);
      const KeySym sym = XStringToKeysym(name.c_str());
      ASSERT_NE(sym, NoSymbol) << c;
      const KeyCode code = XKeysymToKeycode(d_, sym);
      Key(sym, XkbKeycodeToKeysym(d_, code, 0, 0) != sym);
    }
  }
  void Click(Window w, int x, int y, int clicks = 1) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d_, -1, rx, ry, 0);
    for (int i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(d_, 1, True, 0);
      XTestFakeButtonEvent(d_, 1, False, 0);
    }
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }

 private:
  Display* d_;
};

struct WindowManager {
  const char* name;
  std::vector<const char*> argv;
};

// A window manager on display `d`, ended with its process group when this goes.
class RunningManager {
 public:
  RunningManager(const WindowManager& m, Display* d) : process_(m.argv) {
    // It runs once it names itself on the root window, as window managers of the desktop do.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    ready_ = WaitFor([&] {
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
      if (data) XFree(data);
      return n == 1;
    }, 120000);
  }
  bool ready() const { return ready_; }

 private:
  WindowManagerProcess process_;
  bool ready_ = false;
};

// One chooser of the program and what it must list in the test's folder.
struct Case {
  const char* name;
  plat::OpenFileDialog (*dialog)();
  std::vector<std::set<std::string>> wanted;  // the files each filter lists, in the filters' order
  std::string pickByList;                     // picked by a click and Return
  std::string pickTyped;                      // picked by its full path typed
  const char* opensIn;                        // "system", "pictures" or "home": where it first opens
  bool remembers;                             // opens next where the last pick was
  bool longPath;                              // a path too long is also typed
};

// A name that is no UTF-8 (a byte of another encoding): listed, never taken.
const std::string kBadName = "b\xffy.jpg";
const std::set<std::string> kPictures = {"a.jpg", "바다 풍경.jpg", "sea.png", "Stage.PNG", "photo.WEBP", kBadName};
const std::set<std::string> kAll = {"a.jpg",  "바다 풍경.jpg", "sea.png",     "Stage.PNG", "photo.WEBP", "userkey.cfg",
                                    "Quellor02.CFG", "옛설정.ini", "notes.TXT", "readme.md", "pipe", kBadName};

const Case kCases[] = {
    {"background", [] { return BackgroundImageDialog(L"main_bg"); }, {kPictures, kAll}, "바다 풍경.jpg", "sea.png",
     "pictures", true, false},
    {"keys", [] { return OldUserKeyFileDialog(); }, {{"userkey.cfg", "Quellor02.CFG"}, kAll}, "userkey.cfg",
     "Quellor02.CFG", "system", false, false},
    {"settings", [] { return OldConfigFileDialog(); }, {{"userkey.cfg", "Quellor02.CFG", "옛설정.ini", "notes.TXT"}, kAll},
     "옛설정.ini", "notes.TXT", "home", true, true},
};

const WindowManager kManagers[] = {
    {"openbox", {"/usr/bin/openbox", "--sm-disable"}},
    {"icewm", {"/usr/bin/icewm"}},
};

struct Param {
  WindowManager manager;
  Case chooser;
};
void PrintTo(const Param& p, std::ostream* os) { *os << p.chooser.name << " under " << p.manager.name; }

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const auto& m : kManagers)
    for (const auto& c : kCases) out.push_back({m, c});
  return out;
}

// The folder the name field shows: the field itself, or its file's folder.
std::string Folder(const std::string& nameField) {
  std::error_code ec;
  if (nameField.size() > 1 && nameField.back() == '/') return nameField.substr(0, nameField.size() - 1);
  return fs::is_directory(nameField, ec) ? nameField : nameField.substr(0, nameField.rfind('/'));
}

class FileChooser : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (access(GetParam().manager.argv[0], X_OK) != 0) GTEST_SKIP() << "no " << GetParam().manager.name;
    if (!FltkXvfb().ready()) GTEST_SKIP() << "no X server to test with";
    scope_.emplace(FltkXvfb().display());
    d_ = XOpenDisplay(FltkXvfb().display().c_str());
    ASSERT_NE(d_, nullptr);
    // (a window read here may go away as it is read)
    previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    manager_.emplace(GetParam().manager, d_);
    ASSERT_TRUE(manager_->ready()) << GetParam().manager.name << " did not start";
    // A home of the test's own, whose desktop names a pictures folder, and the folder of files.
    home_ = root_.path() / "home";
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / "photos");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/photos\"\n";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    folder_ = root_.path() / "files";
    fs::create_directories(folder_ / "sub");
    for (const auto& name : kAll)
      if (name != "pipe") std::ofstream(folder_ / name) << "x";
    // Real pictures, for the preview.
    const std::vector<uint8_t> pixels(16 * 16 * 3, 200);
    for (const bool png : {false, true}) {
      std::string bytes;
      ASSERT_TRUE(plat::EncodeImage(pixels.data(), 16 * 3, 16, 16, png, 90, &bytes));
      std::ofstream(folder_ / (png ? "sea.png" : "바다 풍경.jpg"), std::ios::binary) << bytes;
    }
    std::ofstream(folder_ / "photo.WEBP", std::ios::binary) << std::string("RIFF\0\0\0\0WEBPVP8 \x01\x02\xff\xfe", 20);
    ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    plat::WatchOpenFileDialogsForTest(Read);
  }
  void TearDown() override {
    // A chooser that a failed step left open (with its message) is closed by its Escape, given
    // the keys by a click first; one that stays would hold the test until the suite's limit.
    for (int i = 0; i < 60 && result_.valid() && result_.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready; ++i) {
      const Shown s = Now();
      Person(d_).Click(s.window, s.nameX, s.nameY);
      Person(d_).Key(XK_Escape);
    }
    if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "the chooser did not close";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    plat::WatchOpenFileDialogsForTest(nullptr);
    if (!d_) return;
    XSetErrorHandler(previousHandler_);
    XCloseDisplay(d_);
  }

  // Opens `dialog`, else the case's chooser, on a thread of its own; its answer comes with
  // result_. With asUser_ that thread reaches files as a user who is not root (FileChooserRefusals).
  void Open(std::optional<plat::OpenFileDialog> dialog = std::nullopt) {
    {
      std::lock_guard lock(shownMutex);
      shown = {};
      messagesSeen.clear();
    }
    if (!dialog) dialog = GetParam().chooser.dialog();
    result_ = std::async(std::launch::async, [dialog = *dialog, asUser = asUser_] {
      if (asUser && geteuid() == 0) {
        setfsgid(65534);
        setfsuid(65534);
      }
      return plat::ShowOpenFileDialog(dialog);
    });
    EXPECT_TRUE(WaitFor([] { return Now().up && !Now().rows.empty(); })) << "the chooser never showed";
  }
  bool Answered(int seconds) { return result_.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready; }
  // Whether the name field has the keys, its text cursor at its end.
  bool KeysInName() {
    const Shown s = Now();
    Window focus;
    int revert;
    XGetInputFocus(d_, &focus, &revert);
    return focus == s.window && s.nameFocused && s.nameAtEnd;
  }
  // Gives the name field the keys as a person does: a click into it, then End. The window manager
  // may give the chooser the keys a moment after it shows, or take them back after the click
  // (openbox still starting, or falling back after the last chooser went, on a busy machine).
  void KeysToName() {
    ASSERT_TRUE(WaitFor([&] {
      if (KeysInName()) return true;
      const Shown s = Now();
      Person(d_).Click(s.window, s.nameX, s.nameY);
      Person(d_).Key(XK_End);
      return WaitFor([&] { return KeysInName(); }, 1000);
    })) << "the name field never had the keys";
  }
  // The name field once it has taken every key on its way (it shows the same text for a while).
  Shown SettledName() {
    Shown last = Now();
    for (int look = 0; look < 100; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      Shown now = Now();
      if (now.name == last.name && now.nameKept == last.nameKept) return now;
      last = std::move(now);
    }
    return last;
  }
  // Gives the program's windows the keys back when the window manager has taken them (on a busy
  // machine openbox may hand them to its own window a while after a click), as a person does:
  // through the desktop's list of windows (the message over the chooser, else the chooser), or by
  // a click on the chooser's title bar.
  void GiveKeys() {
    const Atom active = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    int tries = 0;
    ASSERT_TRUE(WaitFor([&] {
      const Shown s = Now();
      Window focus;
      int revert;
      XGetInputFocus(d_, &focus, &revert);
      if (std::find(s.windows.begin(), s.windows.end(), focus) != s.windows.end()) return true;
      if (++tries % 2) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = s.windows.empty() ? s.window : s.windows.back();
        e.xclient.message_type = active;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d_, False);
      } else {
        Person(d_).Click(s.window, s.choiceX, -8);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return false;
    })) << "the chooser never had the keys";
  }
  // Presses a key until `done` shows what it does: again only when the keys had gone elsewhere.
  template <typename Done>
  bool Press(KeySym key, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      GiveKeys();
      Person(d_).Key(key);
      if (WaitFor(done, 3000)) return true;
      Window focus;
      int revert;
      XGetInputFocus(d_, &focus, &revert);
      const Shown s = Now();
      if (std::find(s.windows.begin(), s.windows.end(), focus) != s.windows.end() && WaitFor(done, 20000)) return true;
    }
    return done();
  }
  // Whether the keys left the chooser since the last look (the window manager gave them to a
  // window of its own: a key typed meanwhile went there).
  bool KeysLeft() {
    const Window w = Now().window;
    if (w != watched_) {
      XSelectInput(d_, w, FocusChangeMask);
      XSync(d_, False);
      watched_ = w;
    }
    bool left = false;
    XEvent e;
    while (XCheckTypedWindowEvent(d_, w, FocusOut, &e))
      if (e.xfocus.detail != NotifyInferior && e.xfocus.detail != NotifyPointer) left = true;
    return left;
  }
  // Types a path at the end of the name field, then Return; or, `overName`, a full path or a bare
  // name (the file in the folder shown) over the field as the chooser shows it at its opening
  // (the folder's path, all selected). Where the window manager took the keys while they were typed,
  // the keys that went astray are typed again once it has them back (what the field took after
  // the gap erased first), as a person would; any other text in the field fails the test.
  void TypePath(const std::string& path, bool overName = false) {
    std::string before;
    if (overName) {
      ASSERT_NO_FATAL_FAILURE(GiveKeys());
      // (FLTK gives the field back its keys once it has seen the window have them)
      ASSERT_TRUE(WaitFor([] { return Now().nameFocused; }, 5000));
      const Shown s = Now();
      ASSERT_TRUE(!s.name.empty() && s.nameKept.empty()) << "the field shows " << s.name;
      before = path[0] == '/' || path[0] == '~' ? "" : Folder(s.name) + "/";
    } else {
      ASSERT_NO_FATAL_FAILURE(KeysToName());
      before = Now().name;
    }
    const std::string want = before + path;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string kept = before;  // what the field holds of the typing
    while (Now().name != want) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "typed " << path << ", the field shows " << Now().name;
      // (the keys back from the desktop, not by a click, which would take a completion of a name
      // the chooser proposes, the next key's to replace)
      ASSERT_NO_FATAL_FAILURE(GiveKeys());
      if (!WaitFor([] { return Now().nameFocused; }, 3000)) {
        ASSERT_NO_FATAL_FAILURE(KeysToName());
      }
      KeysLeft();
      ASSERT_NO_FATAL_FAILURE(Person(d_).Type(want.substr(kept.size())));
      if (WaitFor([&] { return Now().name == want; }, 5000)) break;
      const Shown settled = SettledName();
      if (!KeysLeft()) {
        // Every key reached the chooser: the field shows them all, late at most.
        ASSERT_TRUE(WaitFor([&] { return Now().name == want; })) << "typed " << path << ", the field shows " << Now().name;
        break;
      }
      size_t common = 0;
      while (common < settled.nameKept.size() && common < want.size() && settled.nameKept[common] == want[common]) ++common;
      ASSERT_GE(common, before.size()) << "typed " << path << ", the field shows " << settled.name;
      ASSERT_NO_FATAL_FAILURE(GiveKeys());
      const size_t erase = settled.nameKept.size() - common + (settled.name != settled.nameKept ? 1 : 0);
      for (size_t i = 0; i < erase; ++i) Person(d_).Key(XK_BackSpace);
      kept = want.substr(0, common);
      if (!WaitFor([&] { return Now().name == kept; }, 5000)) kept = SettledName().nameKept;
      ASSERT_TRUE(want.starts_with(kept)) << "typed " << path << ", the field shows " << Now().name;
    }
    ASSERT_NO_FATAL_FAILURE(KeysToName());
    Person(d_).Key(XK_Return);
  }
  // Chooses filter `to` from the list of filters by a click and the keys, again from the filter
  // shown while keys went astray (a menu they never reached is closed by its Escape first).
  void ChooseFilter(const plat::OpenFileDialog& dialog, int to) {
    const std::string label = plat::WideToUtf8Bytes(dialog.filters[static_cast<size_t>(to)].label);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Now().filter != label && std::chrono::steady_clock::now() < end) {
      int from = 0;
      while (from < static_cast<int>(dialog.filters.size()) &&
             plat::WideToUtf8Bytes(dialog.filters[static_cast<size_t>(from)].label) != Now().filter)
        ++from;
      GiveKeys();
      const Shown s = Now();
      Person(d_).Click(s.window, s.choiceX, s.choiceY);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int i = from; i < to; ++i) Person(d_).Key(XK_Down);
      for (int i = to; i < from; ++i) Person(d_).Key(XK_Up);
      Person(d_).Key(XK_Return);
      if (!WaitFor([&] { return Now().filter == label; }, 5000) && Now().windows.size() > 1) Person(d_).Key(XK_Escape);
    }
  }
  void ClickRow(const std::string& row, int clicks = 1) {
    const Shown s = Now();
    const auto it = std::find(s.rows.begin(), s.rows.end(), row);
    ASSERT_NE(it, s.rows.end()) << row;
    ASSERT_GE(s.rowY[static_cast<size_t>(it - s.rows.begin())], 0) << row << " is not in sight";
    Person(d_).Click(s.window, s.listX, s.rowY[static_cast<size_t>(it - s.rows.begin())], clicks);
  }

  TempRoot root_;
  fs::path home_, folder_;
  Window watched_ = None;  // the chooser whose loss of the keys KeysLeft() reads
  std::future<plat::FileDialogResult> result_;
  Display* d_ = nullptr;
  bool asUser_ = false;

 private:
  std::optional<DisplayScope> scope_;
  std::optional<RunningManager> manager_;
  XErrorHandler previousHandler_ = nullptr;
};

TEST_P(FileChooser, ListsWhatEachFilterNamesAndPicksByListAndByPath) {
  const Case& c = GetParam().chooser;
  const plat::OpenFileDialog dialog = c.dialog();
  const std::string system = plat::WideToUtf8Bytes(dialog.startFolder);
  const std::string firstFolder = std::string(c.opensIn) == "system" ? system
                                  : std::string(c.opensIn) == "pictures" ? (home_ / "photos").string()
                                                                         : home_.string();
  Open();
  Shown s = Now();
  EXPECT_EQ(Folder(s.name), firstFolder) << "it opened at " << s.name;
  if (!dialog.fileName.empty()) {
    EXPECT_EQ(s.name, firstFolder + "/USERKEY.CFG");
  }
  EXPECT_EQ(s.filter, plat::WideToUtf8Bytes(dialog.filters[0].label));
  // Its words are the program's language: no Latin word among them.
  EXPECT_TRUE(s.words.find("열기") != std::string::npos && s.words.find("취소") != std::string::npos) << s.words;
  EXPECT_FALSE(std::any_of(s.words.begin(), s.words.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
      << s.words;

  // To the test's folder by its path typed in the name field, after what the field shows.
  ASSERT_NO_FATAL_FAILURE(TypePath("/" + folder_.string() + "/"));
  ASSERT_TRUE(WaitFor([&] { return Folder(Now().name) == folder_.string() && HasFolder(Now().rows, "sub"); }))
      << "at " << Now().name;

  for (size_t i = 0; i < c.wanted.size(); ++i) {
    ChooseFilter(dialog, static_cast<int>(i));
    EXPECT_TRUE(WaitFor([&] { return Now().filter == plat::WideToUtf8Bytes(dialog.filters[i].label); }))
        << "the filter shown: " << Now().filter;
    EXPECT_TRUE(WaitFor([&] { return Files(Now().rows) == c.wanted[i]; }, 10000)) << [&] {
      std::string rows;
      for (const auto& r : Now().rows) rows += " '" + r + "'";
      return "under " + Now().filter + " the chooser lists" + rows;
    }();
    EXPECT_TRUE(HasFolder(Now().rows, "sub"));
  }

  // Under every file, the pipe and the file whose name is no UTF-8: each refused with its word and
  // the path, and the chooser stays.
  for (const auto& refused : {std::pair<std::string, std::string>{"pipe", "일반 파일이 아니어서 열 수 없습니다"},
                              {kBadName, "파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다"}}) {
    const std::string& row = refused.first;
    const std::string& word = refused.second;
    // (again while the name field does not show it: a click while the last message still stood
    // over the list went to that message)
    EXPECT_TRUE(WaitFor([&] {
      ClickRow(row);
      return WaitFor([&] { return Now().name == (folder_ / row).string(); }, 3000);
    })) << "the name field shows " << Now().name;
    EXPECT_TRUE(Press(XK_Return, [&] { return Said().find(word) != std::string::npos; })) << "message: " << Said();
    EXPECT_NE(Said().find((folder_ / row).string()), std::string::npos) << "message: " << Said();
    EXPECT_TRUE(Press(XK_Return, [] { return Now().message.empty(); })) << "message: " << Said();  // its button
    EXPECT_TRUE(Now().up);
    EXPECT_FALSE(Answered(0));
  }
  if (c.longPath) {
    // A file whose path is longer than the program takes, typed: refused with a word too.
    fs::path deep = folder_;
    while (deep.string().size() < 250) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    std::ofstream(deep / "long.cfg") << "x";
    ASSERT_NO_FATAL_FAILURE(TypePath("/" + (deep / "long.cfg").string()));
    EXPECT_TRUE(WaitFor([] { return Said().find("경로가 너무 깁니다") != std::string::npos; })) << "message: " << Said();
    EXPECT_TRUE(Press(XK_Return, [] { return Now().message.empty(); })) << "message: " << Now().message;
    EXPECT_FALSE(Answered(0));
    ASSERT_NO_FATAL_FAILURE(TypePath("/" + folder_.string() + "/"));
    ASSERT_TRUE(WaitFor([&] { return Folder(Now().name) == folder_.string(); })) << "at " << Now().name;
  }

  // A file by a click on its row, then Return.
  ChooseFilter(dialog, 0);
  ASSERT_TRUE(WaitFor([&] { return Files(Now().rows) == c.wanted[0]; }, 10000));
  ClickRow(c.pickByList);
  EXPECT_TRUE(WaitFor([&] { return Now().name == (folder_ / c.pickByList).string(); })) << Now().name;
  if (c.pickByList.ends_with(".jpg")) {
    EXPECT_TRUE(WaitFor([] { return Now().previewPicture; })) << "no preview of the picture";
    // A picture FLTK cannot read shows an empty preview once the preview follows the pick (the
    // last picture gone), not a "?".
    ClickRow("photo.WEBP");
    EXPECT_TRUE(WaitFor([] { return !Now().previewPicture; }));
    EXPECT_TRUE(WaitFor([] { return !Now().previewQuestion; }, 5000)) << "a \"?\" as the preview";
    ClickRow(c.pickByList);
    EXPECT_TRUE(WaitFor([&] { return Now().name == (folder_ / c.pickByList).string(); })) << Now().name;
  }
  ASSERT_TRUE(Press(XK_Return, [&] { return Answered(0); })) << "the chooser stayed";
  plat::FileDialogResult r = result_.get();
  EXPECT_EQ(r.outcome, plat::FileDialogOutcome::kPicked);
  EXPECT_EQ(plat::WideToUtf8Bytes(r.path), (folder_ / c.pickByList).string());

  // Again: where the last pick was (the key file's folder is always its own), and a full path typed
  // over the field.
  Open();
  s = Now();
  EXPECT_EQ(Folder(s.name), c.remembers ? folder_.string() : system) << "it opened at " << s.name;
  ASSERT_NO_FATAL_FAILURE(TypePath((folder_ / c.pickTyped).string(), true));
  ASSERT_TRUE(Answered(60)) << "at " << Now().name;
  r = result_.get();
  EXPECT_EQ(r.outcome, plat::FileDialogOutcome::kPicked);
  EXPECT_EQ(plat::WideToUtf8Bytes(r.path), (folder_ / c.pickTyped).string());

  if (c.remembers) {
    // A bare name typed over the field at the opening: the file of that name in the folder shown,
    // whatever folder the program runs in.
    Open();
    ASSERT_EQ(Folder(Now().name), folder_.string());
    ASSERT_NO_FATAL_FAILURE(TypePath(c.pickTyped, true));
    ASSERT_TRUE(Answered(60)) << "at " << Now().name;
    r = result_.get();
    EXPECT_EQ(r.outcome, plat::FileDialogOutcome::kPicked);
    EXPECT_EQ(plat::WideToUtf8Bytes(r.path), (folder_ / c.pickTyped).string());
  }
  // A path from the home folder's "~", typed over the field. (Not in the home folder itself: FLTK
  // writes its chooser settings there and may make it again after the test has gone, and the next
  // test's chooser of this kind would open in the folder of this last pick.)
  fs::create_directories(home_ / "picked");
  std::ofstream(home_ / "picked" / "home.cfg") << "x";
  Open();
  ASSERT_NO_FATAL_FAILURE(TypePath("~/picked/home.cfg", true));
  ASSERT_TRUE(Answered(60)) << "at " << Now().name;
  r = result_.get();
  EXPECT_EQ(r.outcome, plat::FileDialogOutcome::kPicked);
  EXPECT_EQ(plat::WideToUtf8Bytes(r.path), (home_ / "picked" / "home.cfg").string());
}

INSTANTIATE_TEST_SUITE_P(ChoosersAndManagers, FileChooser, testing::ValuesIn(Params()),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(info.param.chooser.name) + "_" + info.param.manager.name;
                         });

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
bool Within(const Rect& r, const Rect& outer) {
  return r.w > 0 && r.h > 0 && r.x >= outer.x && r.y >= outer.y && r.x + r.w <= outer.x + outer.w &&
         r.y + r.h <= outer.y + outer.h;
}
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.w << "x" << r.h << " at " << r.x << "," << r.y;
}

// Where window `w` is on the screen: its own area, without the window manager's frame.
Rect OnScreen(Display* d, Window w) {
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(d, w, &a)) return {};
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

// Takes a monitor that AddMonitor added off the X server of `dpy`.
void DeleteMonitor(Display* dpy, const char* name) {
  void* lib = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
  auto remove = lib ? reinterpret_cast<void (*)(Display*, Window, Atom)>(dlsym(lib, "XRRDeleteMonitor")) : nullptr;
  if (remove) remove(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False));
  XSync(dpy, False);
}

// FLTK keeps the monitors it read first: it reads them again.
void FltkReadsMonitors() {
  std::lock_guard lock(plat::FltkMutex());
  if (fl_display) Fl::call_screen_init();
}

// The refusals that a person who is not root meets (root reads past permission bits), on a
// screen of two monitors side by side with the chooser on the right one. As root the chooser's
// thread reaches files as user 65534 (setfsuid: that thread alone, and without root's power over
// permission bits); the X server, the window manager and the test stay as they are.
class FileChooserRefusals : public FileChooser {
 protected:
  void SetUp() override {
    if (!FltkXvfb().ready()) GTEST_SKIP() << "no X server to test with";
    Display* d = XOpenDisplay(FltkXvfb().display().c_str());
    ASSERT_NE(d, nullptr);
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    right_ = {w / 2, 0, w - w / 2, h};
    // (the first in place of the one the server made of its output)
    monitors_ = AddMonitor(d, "refusal-left", 0, w / 2, true, h, true) &&
                AddMonitor(d, "refusal-right", w / 2, w - w / 2, false, h);
    XCloseDisplay(d);
    if (!monitors_) GTEST_SKIP() << "the X server takes no monitors";
    FltkReadsMonitors();
    // The window manager starts on them.
    ASSERT_NO_FATAL_FAILURE(FileChooser::SetUp());
    if (IsSkipped()) return;
    asUser_ = true;
    // A folder of its own (its rows all in sight), which a user who is not root reaches but for
    // the file and the folder that may not be read.
    files_ = root_.path() / "refusals";
    fs::create_directories(files_);
    for (const fs::path& f : {root_.path(), home_, home_ / "photos", files_})
      fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    std::ofstream(files_ / "a.jpg") << "x";
    std::ofstream(files_ / "secret.jpg") << "x";
    fs::permissions(files_ / "secret.jpg", fs::perms::owner_write);
    fs::create_directories(files_ / "locked");
    std::ofstream(files_ / "locked" / "a.jpg") << "x";
    fs::permissions(files_ / "locked", fs::perms::owner_write | fs::perms::owner_exec);
    // A file whose path has 300 characters.
    deep_ = files_;
    while (deep_.string().size() + 1 + 40 + 1 + 20 <= 300) deep_ /= std::string(40, 'd');
    long_ = deep_ / (std::string(300 - deep_.string().size() - 1 - 4, 'l') + ".jpg");
    fs::create_directories(deep_);
    std::ofstream(long_) << "x";
    ASSERT_EQ(long_.string().size(), 300u);
    bool notRoot = false;
    std::thread([&] {
      if (geteuid() == 0) {
        setfsgid(65534);
        setfsuid(65534);
      }
      const int fd = ::open((files_ / "secret.jpg").c_str(), O_RDONLY);
      if (fd >= 0) ::close(fd);
      notRoot = fd < 0;
    }).join();
    if (!notRoot) GTEST_SKIP() << "no way to reach files as a user who is not root";
  }
  void TearDown() override {
    FileChooser::TearDown();
    std::error_code ec;
    // (the locked folder opened again for the removal of the test's folder)
    if (!files_.empty()) fs::permissions(files_ / "locked", fs::perms::owner_all, ec);
    if (!monitors_) return;
    if (Display* d = XOpenDisplay(FltkXvfb().display().c_str())) {
      DeleteMonitor(d, "refusal-right");
      DeleteMonitor(d, "refusal-left");
      XCloseDisplay(d);
    }
    FltkReadsMonitors();
  }
  // Puts the chooser in the middle of the right monitor, as a person drags it there (the window
  // manager's frame may shift it a little).
  void ChooserToTheRight() {
    const auto there = [&] {
      const Rect r = OnScreen(d_, Now().window);
      return std::abs(r.x + r.w / 2 - (right_.x + right_.w / 2)) <= 40 &&
             std::abs(r.y + r.h / 2 - (right_.y + right_.h / 2)) <= 40;
    };
    ASSERT_TRUE(WaitFor([&] {
      if (there()) return true;
      const Rect r = OnScreen(d_, Now().window);
      XMoveWindow(d_, Now().window, right_.x + (right_.w - r.w) / 2, right_.y + (right_.h - r.h) / 2);
      XSync(d_, False);
      return WaitFor(there, 3000);
    })) << "the chooser stays at " << OnScreen(d_, Now().window);
  }

  // A chooser of every file that opens in `folder`.
  static plat::OpenFileDialog DialogIn(const fs::path& folder) {
    plat::OpenFileDialog dialog;
    dialog.title = L"그림 선택";
    dialog.filters = {{L"모든 파일 (*.*)", L"*.*"}};
    dialog.startFolder = folder.wstring();
    dialog.kind = "refusal-test";
    return dialog;
  }

  Rect right_;
  bool monitors_ = false;
  fs::path files_, deep_, long_;
};

// A file that may not be read, a folder that may not be read (moved to), and a file whose path is
// too long, each double-clicked in a chooser of its own: the message names the path and the true
// cause, stands whole on the chooser's monitor however long the path, and comes once; nothing is
// picked.
TEST_P(FileChooserRefusals, SayTheTrueCauseOnTheChoosersMonitor) {
  const struct {
    const char* what;
    fs::path opensIn;
    std::string row;  // double-clicked
    fs::path named;   // the path the message names
    std::string cause;
  } cases[] = {
      {"a file that may not be read", files_, "secret.jpg", files_ / "secret.jpg", "이 파일을 읽을 권한이 없습니다."},
      {"a folder that may not be read", files_, "locked/", files_ / "locked", "이 폴더를 읽을 권한이 없습니다."},
      {"a path of 300 characters", deep_, long_.filename().string(), long_, "경로가 너무 깁니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open(DialogIn(c.opensIn));
    ASSERT_NO_FATAL_FAILURE(ChooserToTheRight());
    // (again while the row is still listed and no message came: the first click may have gone
    // to the window manager)
    EXPECT_TRUE(WaitFor([&] {
      const Shown s = Now();
      if (s.message.empty() && std::find(s.rows.begin(), s.rows.end(), c.row) != s.rows.end()) ClickRow(c.row, 2);
      return WaitFor([&] { return Said().find(c.cause) != std::string::npos; }, 5000);
    })) << "message: " << Said();
    EXPECT_NE(Said().find(c.named.string()), std::string::npos) << "message: " << Said();
    const Shown s = Now();
    ASSERT_EQ(s.windows.size(), 2u);
    const Window shown = s.windows[0] == s.window ? s.windows[1] : s.windows[0];
    // Once the window manager has put it on the screen: whole on the chooser's monitor, centred
    // over the chooser (give or take the window manager's frame).
    Rect message, chooser;
    EXPECT_TRUE(WaitFor([&] {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d_, shown, &a) || a.map_state != IsViewable) return false;
      message = OnScreen(d_, shown);
      chooser = OnScreen(d_, s.window);
      return Within(message, right_) && std::abs(message.x + message.w / 2 - (chooser.x + chooser.w / 2)) <= 16 &&
             std::abs(message.y + message.h / 2 - (chooser.y + chooser.h / 2)) <= 40;
    })) << "the message is " << message << " over the chooser " << chooser << ", on the monitor " << right_;

    EXPECT_TRUE(Press(XK_Return, [] { return Now().message.empty(); })) << "message: " << Said();
    // Given events, the chooser says nothing more: the message came once.
    KeysToName();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(Now().message.empty()) << "message: " << Said();
    EXPECT_EQ(Now().messages, 1);
    EXPECT_FALSE(Answered(0));
    EXPECT_TRUE(Press(XK_Escape, [&] { return Answered(0); }));
    ASSERT_TRUE(Answered(60));
    EXPECT_EQ(result_.get().outcome, plat::FileDialogOutcome::kCancelled);
  }
}

// A folder that may not be read, where the chooser opens: named once with its cause, it still
// lists its "../" row, and a double click there goes up to the folder above, listed.
TEST_P(FileChooserRefusals, AFolderThatMayNotBeReadListsItsWayUp) {
  Open(DialogIn(files_ / "locked"));
  ASSERT_NO_FATAL_FAILURE(ChooserToTheRight());
  EXPECT_TRUE(WaitFor([] { return Said().find("이 폴더를 읽을 권한이 없습니다.") != std::string::npos; })) << "message: " << Said();
  EXPECT_TRUE(Press(XK_Return, [] { return Now().message.empty(); })) << "message: " << Said();
  EXPECT_EQ(Now().rows, std::vector<std::string>{"../"});
  // (again while the chooser still shows the folder: the first click may have gone to the window
  // manager)
  EXPECT_TRUE(WaitFor([&] {
    if (Folder(Now().name) == (files_ / "locked").string()) ClickRow("../", 2);
    return WaitFor([&] { return Folder(Now().name) == files_.string() && HasFolder(Now().rows, "locked"); }, 5000);
  })) << "at " << Now().name;
  EXPECT_TRUE(Files(Now().rows).contains("a.jpg"));
  EXPECT_TRUE(HasFolder(Now().rows, ".."));  // as every folder the chooser lists
  EXPECT_TRUE(Now().message.empty()) << "message: " << Said();
  EXPECT_EQ(Now().messages, 1);
  EXPECT_TRUE(Press(XK_Escape, [&] { return Answered(0); }));
  ASSERT_TRUE(Answered(60));
  EXPECT_EQ(result_.get().outcome, plat::FileDialogOutcome::kCancelled);
}

// A path of 4,000 characters (Korean letters and spaces among them) in the name field, then
// Return: the message names its start, its end and the cause, and stands whole on the chooser's
// monitor with its button in sight.
TEST_P(FileChooserRefusals, AMessageOfAVeryLongPathStaysOnTheMonitor) {
  std::wstring wide = files_.wstring();
  for (int i = 0; wide.size() < 3980; ++i) wide += L"/노래 폴더 " + std::to_wstring(i);
  wide += L"/바다 풍경.jpg";
  const std::string path = plat::WideToUtf8Bytes(wide);
  const std::string start = (files_ / "노래 폴더 0" / "노래 폴더 1").string();
  Open(DialogIn(files_));
  ASSERT_NO_FATAL_FAILURE(ChooserToTheRight());
  {
    std::lock_guard lock(shownMutex);
    nameToPut = path;
  }
  ASSERT_TRUE(WaitFor([&] { return Now().name == path; })) << "the field shows " << Now().name.substr(0, 200);
  ASSERT_NO_FATAL_FAILURE(KeysToName());
  EXPECT_TRUE(Press(XK_Return, [] { return Said().find("경로가 너무 깁니다.") != std::string::npos; })) << "message: " << Said();
  EXPECT_NE(Said().find(start), std::string::npos) << "message: " << Said();
  EXPECT_NE(Said().find("/바다 풍경.jpg"), std::string::npos) << "message: " << Said();
  EXPECT_NE(Said().find("\u2026"), std::string::npos) << "message: " << Said();
  const Shown s = Now();
  ASSERT_EQ(s.windows.size(), 2u);
  const Window shown = s.windows[0] == s.window ? s.windows[1] : s.windows[0];
  EXPECT_GT(s.buttonBottom, 0);
  EXPECT_LE(s.buttonBottom, s.messageH);
  EXPECT_LE(s.buttonRight, s.messageW);
  Rect message;
  EXPECT_TRUE(WaitFor([&] {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, shown, &a) || a.map_state != IsViewable) return false;
    message = OnScreen(d_, shown);
    return Within(message, right_) && message.h >= s.buttonBottom && message.w >= s.buttonRight;
  })) << "the message is " << message << " on the monitor " << right_ << ", its button's corner at " << s.buttonRight
      << "," << s.buttonBottom;
  EXPECT_TRUE(Press(XK_Return, [] { return Now().message.empty(); })) << "message: " << Said();
  EXPECT_FALSE(Answered(0));
  EXPECT_TRUE(Press(XK_Escape, [&] { return Answered(0); }));
  ASSERT_TRUE(Answered(60));
  EXPECT_EQ(result_.get().outcome, plat::FileDialogOutcome::kCancelled);
}

std::vector<Param> RefusalParams() {
  std::vector<Param> out;
  for (const Param& p : Params())
    if (std::string(p.chooser.name) == "background") out.push_back(p);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Managers, FileChooserRefusals, testing::ValuesIn(RefusalParams()),
                         [](const testing::TestParamInfo<Param>& info) { return std::string(info.param.manager.name); });

}  // namespace
