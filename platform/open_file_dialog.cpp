#include "platform/open_file_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Icon.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/fl_ask.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/filename.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/browser_window.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/stand_in_switches.h"

namespace plat {

namespace {

std::optional<FileDialogResult> TestPick() {
  const std::string switchFile = StandInSwitch(StandIn::kPickFile);
  if (switchFile.empty()) return std::nullopt;
  std::string text = ReadFileBytes(switchFile).value_or("");
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) return FileDialogResult{FileDialogOutcome::kCancelled, {}};
  return FileDialogResult{FileDialogOutcome::kPicked, Utf8BytesToWide(text)};
}

std::mutex lastFolderMutex;
std::map<std::string, std::string> lastFolders;  // under lastFolderMutex: a kind's last folder

std::mutex watchMutex;
std::function<void(Fl_Window*)> watcher;  // under watchMutex
constexpr double kWatchSeconds = 0.05;

constexpr const char* kNoSuchFile = "파일이 없습니다. 파일 이름을 확인하세요.";
constexpr const char* kMessageTitle = "파일 열기";

// The chooser's fixed words, in the program's language.
void UseKoreanChooserWords() {
  Fl_File_Chooser::add_favorites_label = "즐겨찾기에 추가";
  Fl_File_Chooser::all_files_label = "모든 파일 (*)";
  Fl_File_Chooser::custom_filter_label = "직접 입력한 필터";
  Fl_File_Chooser::existing_file_label = kNoSuchFile;
  Fl_File_Chooser::favorites_label = "즐겨찾기";
  Fl_File_Chooser::filename_label = "파일 이름:";
  Fl_File_Chooser::filesystems_label = "파일 시스템";
  Fl_File_Chooser::manage_favorites_label = "즐겨찾기 관리";
  Fl_File_Chooser::new_directory_label = "새 폴더 이름:";
  Fl_File_Chooser::new_directory_tooltip = "새 폴더 만들기";
  Fl_File_Chooser::preview_label = "미리 보기";
  Fl_File_Chooser::save_label = "저장";
  Fl_File_Chooser::show_label = "파일 형식:";
  Fl_File_Chooser::hidden_label = "숨김 파일 보기";
  fl_ok = "확인";
  fl_cancel = "취소";
  fl_close = "닫기";
  fl_yes = "예";
  fl_no = "아니오";
  fl_message_title_default(kMessageTitle);
  // The preview shows pictures, not a "?" for every one.
  static std::once_flag images;
  std::call_once(images, [] { fl_register_images(); });
}

// The bytes of the UTF-8 character at `at` (1 for a byte that starts none).
size_t CharBytes(std::string_view s, size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (at + n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
  return n;
}

std::string_view WithoutEndSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Text for an FLTK label: a "@" there would start one of FLTK's drawn symbols.
std::string LabelText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '@') out += '@';
    out += c;
  }
  return out;
}

constexpr int kTextSize = 14, kMark = 50, kPad = 12, kButtonW = 96, kButtonH = 30;
constexpr int kMaxTextWidth = 520;  // a line of about 36 Hangul syllables
// Room kept free at a monitor's edges for the window manager's frame around a message.
constexpr int kFrameRoom = 40;

// Says `text` in a message over `over` until the operator closes it (its button, Return or
// Escape). The message is centred over `over` and kept on the monitor that holds its middle; its
// lines are broken to fit there. (FLTK's own alert is as wide as its longest line, however wide,
// and stands where the mouse is.)
void Tell(Fl_Window* over, const std::string& text) {
  Fl::pushed(0);  // a press in the list that led here ends with it
  int ox = over->x(), oy = over->y();
  if (over->shown()) {
    // Where the window manager has put it, whatever FLTK has heard of that yet.
    ::Window child;
    XTranslateCoordinates(fl_display, fl_xid(over), RootWindow(fl_display, fl_screen), 0, 0, &ox, &oy, &child);
  }
  const int cx = ox + over->w() / 2, cy = oy + over->h() / 2;
  const int screen = Fl::screen_num(cx, cy);
  int sx, sy, sw, sh, wx, wy, ww, wh;
  Fl::screen_xywh(sx, sy, sw, sh, screen);
  // Without the desktop's panels where they lie on that monitor (FLTK gives its first monitor the
  // work area of the whole desktop).
  Fl::screen_work_area(wx, wy, ww, wh, screen);
  const int left = std::max(sx, wx), top = std::max(sy, wy);
  const int right = std::min(sx + sw, wx + ww), bottom = std::min(sy + sh, wy + wh);
  if (right - left >= 320 && bottom - top >= 200) {
    sx = left;
    sy = top;
    sw = right - left;
    sh = bottom - top;
  }

  fl_font(FL_HELVETICA, kTextSize);
  const int textRoom = std::clamp(sw - 2 * kFrameRoom - 3 * kPad - kMark, 160, kMaxTextWidth);
  // As many lines as the monitor's height takes beside the frame, the margins and the button; a
  // longer text (a path of thousands of characters) loses lines in its middle.
  const int linesRoom = sh - kFrameRoom - kFrameRoom / 2 - 3 * kPad - kButtonH - 8;
  const size_t maxLines = static_cast<size_t>(std::max(3, linesRoom / std::max(1, fl_height())));
  const std::string label = LabelText(ElideAlertLines(WrapAlertText(text, textRoom, [](std::string_view piece) {
    return static_cast<int>(fl_width(piece.data(), static_cast<int>(piece.size())) + 0.999);
  }), maxLines));
  int textW = 0, textH = 0;
  fl_measure(label.c_str(), textW, textH);
  textW = std::clamp(textW + 8, 260, std::max(260, textRoom + 8));
  textH = std::max(textH + 8, kMark);
  const int w = kPad + kMark + kPad + textW + kPad;
  const int h = kPad + textH + kPad + kButtonH + kPad;
  const int x = std::max(sx + kFrameRoom / 2, std::min(cx - w / 2, sx + sw - w - kFrameRoom / 2));
  const int y = std::max(sy + kFrameRoom, std::min(cy - h / 2, sy + sh - h - kFrameRoom / 2));

  Fl_Group* const current = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Window window(x, y, w, h, kMessageTitle);
  Fl_Box mark(kPad, kPad, kMark, kMark, "!");
  mark.box(FL_THIN_UP_BOX);
  mark.labelsize(30);
  mark.labelfont(FL_HELVETICA_BOLD);
  mark.labelcolor(FL_BLUE);
  mark.color(FL_WHITE);
  Fl_Box words(kPad + kMark + kPad, kPad, textW, textH, label.c_str());
  words.labelsize(kTextSize);
  words.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  Fl_Return_Button ok(w - kPad - kButtonW, h - kPad - kButtonH, kButtonW, kButtonH, fl_ok);
  ok.labelsize(kTextSize);
  ok.callback([](Fl_Widget* b, void*) { b->window()->hide(); });
  window.end();
  window.set_modal();
  Fl_Group::current(current);
  window.show();
  ok.take_focus();
  while (window.shown()) Fl::wait();
  Fl::flush();  // gone from the screen now, not at the chooser's next event
}

template <typename W>
W* FindChild(Fl_Group* group) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* child = group->child(i);
    if (auto* found = dynamic_cast<W*>(child)) return found;
    if (Fl_Group* inner = child->as_group())
      if (W* found = FindChild<W>(inner)) return found;
  }
  return nullptr;
}

// One shown chooser: FLTK's Fl_File_Chooser with the dialog's own filters, and the checks of a
// pick put before its own handling of the name field, the list and the open button.
class Chooser {
 public:
  Chooser(Fl_File_Chooser& chooser, const std::vector<FileDialogFilter>& filters) : chooser_(chooser) {
    window_ = chooser.newButton->window();
    show_ = FindChild<Fl_Choice>(window_);
    list_ = FindChild<Fl_File_Browser>(window_);
    name_ = FindChild<Fl_File_Input>(window_);
    ok_ = FindChild<Fl_Return_Button>(window_);
    preview_ = FindChild<Fl_Box>(window_);
    if (!show_ || !list_ || !name_ || !ok_) return;
    // Each filter shows its label as it stands and matches by its own pattern; no typed filter.
    show_->clear();
    for (const FileDialogFilter& f : filters) {
      std::string pattern = FltkPattern(f.pattern);
      if (pattern.empty()) continue;
      std::string label;
      for (char c : WideToUtf8Bytes(f.label)) {
        if (c == '/' || c == '\\') label += '\\';
        if (c == '&') label += '&';
        label += c;
      }
      show_->add(label.c_str(), 0, nullptr);
      patterns_.push_back(std::move(pattern));
    }
    if (patterns_.empty()) {
      show_->add(Fl_File_Chooser::all_files_label, 0, nullptr);
      patterns_.push_back("*");
    }
    show_->value(0);
    show_->callback(OnShow, this);
    list_->filter(patterns_[0].c_str());
    Wrap(name_, nameCb_, nameData_, OnName);
    Wrap(list_, listCb_, listData_, OnList);
    Wrap(ok_, okCb_, okData_, OnOk);
  }

  Fl_Window* window() const { return window_; }

  // Shows the chooser as Fl_File_Chooser::show does, but centred on the main window's monitor:
  // FLTK would put it under the pointer, which may be on the customer's monitor.
  void Show() {
    if (!name_) {
      chooser_.show();
      return;
    }
    int x = 0, y = 0;
    OwnDialogPlace(window_->w(), window_->h(), x, y);
    window_->position(x, y);
    window_->show();
    Fl::flush();
    chooser_.rescan_keep_filename();
    name_->take_focus();
  }

  // A file FLTK cannot show (a WebP picture, any binary file) leaves the preview empty rather
  // than a large "?".
  void KeepPreviewWhole() {
    if (preview_ && !preview_->image() && preview_->label() && std::string_view(preview_->label()) == "?") {
      preview_->label(nullptr);
      preview_->redraw();
    }
  }

  // A folder the chooser cannot list comes with no row at all, not even the way up (which FLTK
  // takes from the listing): it gets its "../" row, so the operator can leave it by the list.
  void KeepWayUp() {
    if (!list_ || list_->size() > 0) return;
    const std::string folder = FolderShown();
    if (folder.size() <= 1 || FolderRefusal(folder).empty()) return;
    list_->add("../", Fl_File_Icon::find(ParentOf(folder).c_str(), Fl_File_Icon::DIRECTORY));
  }

  // A folder the chooser cannot list shows as an empty list: once the chooser shows a folder
  // (moved to it or opened in it), an unreadable one is named with the reason, once a move.
  void NoteFolderShown() {
    const char* dir = chooser_.directory();
    const std::string folder = dir ? dir : "";
    if (folder == folderNoted_) return;
    // Not before the chooser is on the screen where the window manager put it: the message
    // stands over it.
    XWindowAttributes seen {};
    if (!window_->shown() || !XGetWindowAttributes(fl_display, fl_xid(window_), &seen) || seen.map_state != IsViewable)
      return;
    folderNoted_ = folder;
    if (folder.empty()) return;  // the list of file systems
    if (const std::string why = FolderRefusal(folder); !why.empty()) Tell(window_, folder + "\n\n" + why);
  }

 private:
  void Wrap(Fl_Widget* w, Fl_Callback*& cb, void*& data, Fl_Callback* ours) {
    cb = w->callback();
    data = w->user_data();
    w->callback(ours, this);
  }
  static void OnShow(Fl_Widget*, void* self) {
    auto* c = static_cast<Chooser*>(self);
    const int i = c->show_->value();
    if (i < 0 || i >= static_cast<int>(c->patterns_.size())) return;
    c->list_->filter(c->patterns_[static_cast<size_t>(i)].c_str());
    c->chooser_.rescan_keep_filename();
  }

  // The folder shown with its closing "/", empty for the list of file systems.
  std::string FolderShown() {
    const char* dir = chooser_.directory();
    std::string folder = dir ? dir : "";
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
  }

  // The folder above `path` by its name alone (a folder that may not be entered has no ".." to
  // ask the system for); "/" above "/".
  static std::string ParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }

  // A path ending in ".." (the "../" row clicked once, then the open button or Return): the chooser
  // goes up by the name; true when it did.
  bool WentUp(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (!p.ends_with("/..")) return false;
    p.remove_suffix(3);
    chooser_.directory(ParentOf(std::string(p.empty() ? "/" : p)).c_str());
    return true;
  }

  // The path the name field names once typed: a full path typed after the folder shown
  // ("/folder//home/a.jpg") starts anew at its own root, as a desktop's location field takes it;
  // "~" and "$NAME" are expanded; a bare name is in the folder shown.
  std::string TypedPath() {
    std::string v = name_->value();
    if (const size_t cut = v.rfind("//"); cut != std::string::npos) v.erase(0, cut + 1);
    if (!v.empty() && (v[0] == '~' || v.find('$') != std::string::npos)) {
      char expanded[FL_PATH_MAX];
      fl_filename_expand(expanded, sizeof expanded, v.c_str());
      v = expanded;
    }
    if (!v.empty() && v[0] != '/') v = FolderShown() + v;
    if (v != name_->value()) {
      name_->value(v.c_str());
      name_->position(static_cast<int>(v.size()));
    }
    return v;
  }

  // A bare name typed in the name field (over the path the field showed, or after clearing it)
  // is put in the folder shown, the text cursor kept on the same character: FLTK's own handling
  // of each key would take it in the program's working folder, go to that folder and complete
  // from its files.
  void AnchorBareName() {
    const std::string v = name_->value();
    if (v.empty() || v[0] == '/' || v[0] == '~' || v[0] == '$') return;
    const std::string folder = FolderShown();
    if (folder.empty()) return;
    const int shift = static_cast<int>(folder.size());
    const int position = name_->position() + shift, mark = name_->mark() + shift;
    name_->value((folder + v).c_str());
    name_->position(position, mark);
  }

  // Whether the name field holds the folder shown followed by a name (no further folder).
  bool NameInFolderShown() {
    const std::string folder = FolderShown();
    if (folder.empty()) return false;
    const std::string_view v = name_->value();
    return v.starts_with(folder) && v.find('/', folder.size()) == std::string_view::npos;
  }

  // True when `path` may be handed over; else the chooser says why and stays open.
  bool Acceptable(const std::string& path) {
    const std::string why = PickRefusal(path);
    if (why.empty()) return true;
    Tell(window_, path + "\n\n" + why);
    return false;
  }

  static bool EnterKey() {
    return Fl::event() == FL_KEYBOARD && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter);
  }

  static void OnName(Fl_Widget* w, void* self) {
    auto* c = static_cast<Chooser*>(self);
    if (!EnterKey()) {
      c->AnchorBareName();
      // FLTK's handling of each key (completion, and a move into every folder a typed path
      // names) only for a name in the folder shown. Any other path (typed over the field or after
      // the folder shown) it would turn into another one as it goes: a "/" typed first moved to
      // the list of file systems, a name there was then taken in the program's working folder,
      // and a move between two keys could overwrite what came meanwhile. Such a path is taken
      // whole at Return.
      if (!c->NameInFolderShown()) {
        if (*c->name_->value())
          c->ok_->activate();
        else
          c->ok_->deactivate();
        return;
      }
      c->nameCb_(w, c->nameData_);
      return;
    }
    const std::string path = c->TypedPath();
    if (c->WentUp(path)) return;
    std::error_code ec;
    if (!path.empty() && !std::filesystem::is_directory(path, ec) && !c->Acceptable(path)) return;
    c->nameCb_(w, c->nameData_);
  }

  static void OnList(Fl_Widget* w, void* self) {
    auto* c = static_cast<Chooser*>(self);
    const char* text = c->list_->text(c->list_->value());
    const bool pick = Fl::event_clicks() || EnterKey();
    if (text && pick && std::string_view(text) == "../") {
      // Up by the folder's name: the system may refuse ".." of a folder that may not be entered.
      c->WentUp(c->FolderShown() + text);
      Fl::event_clicks(-1);  // the next click in the same place starts a click of its own
      return;
    }
    if (text && pick) {
      std::string path = c->FolderShown() + text;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) {
        if (EnterKey()) {
          c->chooser_.directory(path.c_str());
          return;
        }
      } else {
        if (!c->Acceptable(path)) {
          Fl::event_clicks(0);
          return;
        }
        if (EnterKey()) {
          c->name_->value(path.c_str());
          c->window_->hide();
          return;
        }
      }
    }
    c->listCb_(w, c->listData_);
  }

  static void OnOk(Fl_Widget* w, void* self) {
    auto* c = static_cast<Chooser*>(self);
    if (!*c->name_->value()) return;
    const std::string path = c->TypedPath();
    if (c->WentUp(path)) return;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      c->chooser_.directory(path.c_str());
      return;
    }
    if (!c->Acceptable(path)) return;
    c->okCb_(w, c->okData_);
  }

  Fl_File_Chooser& chooser_;
  Fl_Window* window_ = nullptr;
  Fl_Choice* show_ = nullptr;
  Fl_File_Browser* list_ = nullptr;
  Fl_File_Input* name_ = nullptr;
  Fl_Return_Button* ok_ = nullptr;
  Fl_Box* preview_ = nullptr;
  std::vector<std::string> patterns_;
  Fl_Callback* nameCb_ = nullptr;
  Fl_Callback* listCb_ = nullptr;
  Fl_Callback* okCb_ = nullptr;
  void* nameData_ = nullptr;
  void* listData_ = nullptr;
  void* okData_ = nullptr;
  std::string folderNoted_;  // the folder shown when last looked at
};

void Watch(void* run) {
  std::function<void(Fl_Window*)> watch;
  {
    std::lock_guard lock(watchMutex);
    watch = watcher;
  }
  if (watch) watch(static_cast<Chooser*>(run)->window());
  Fl::repeat_timeout(kWatchSeconds, Watch, run);
}

}  // namespace

std::string PickRefusal(const std::string& path) {
  const std::string tooLong =
      "경로가 너무 깁니다. " + std::to_string(kMaxPickedPathChars) + "자를 넘는 경로의 파일은 열 수 없습니다.";
  if (WideToUtf8Bytes(Utf8BytesToWide(path)) != path)
    return "파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다. 파일 이름을 바꾼 뒤 다시 고르세요.";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return kNoSuchFile;
      case ENAMETOOLONG:
        return tooLong;
      case EACCES:
        return "파일이 있는 폴더에 들어갈 권한이 없어 열 수 없습니다.";
      case ELOOP:
        return "링크가 끝없이 이어져 있어 파일을 찾을 수 없습니다.";
      default:
        return "파일을 읽을 수 없습니다.";
    }
  }
  if (!S_ISREG(st.st_mode)) return "일반 파일이 아니어서 열 수 없습니다 (파이프나 장치 같은 특수 파일).";
  if (Utf8BytesToWide(path).size() > kMaxPickedPathChars) return tooLong;
  // Read as the program will read it (with this process's own rights); a regular file's open
  // does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return errno == EACCES || errno == EPERM ? "이 파일을 읽을 권한이 없습니다." : "파일을 읽을 수 없습니다.";
  ::close(fd);
  return {};
}

std::string FolderRefusal(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    ::closedir(dir);
    return {};
  }
  switch (errno) {
    case EACCES:
    case EPERM:
      return "이 폴더를 읽을 권한이 없습니다.";
    case ENOENT:
    case ENOTDIR:
      return "폴더가 없습니다.";
    default:
      return "이 폴더를 읽을 수 없습니다.";
  }
}

std::string WrapAlertText(std::string_view text, int maxWidth, const std::function<int(std::string_view)>& width) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view rest = text.substr(start, end - start);
    while (!rest.empty()) {
      // The most whole characters that fit (spaces may stand past the edge), and the last place
      // after a space or a "/" among them.
      size_t fit = 0, gap = 0;
      for (size_t at = 0; at < rest.size();) {
        const size_t next = at + CharBytes(rest, at);
        if (fit > 0 && rest[at] != ' ' && width(WithoutEndSpaces(rest.substr(0, next))) > maxWidth) break;
        if (rest[at] == ' ' || rest[at] == '/') gap = next;
        fit = at = next;
      }
      if (fit == rest.size()) {
        out += rest;
        break;
      }
      const size_t cut = gap ? gap : fit;
      out += rest.substr(0, cut);
      out += '\n';
      rest.remove_prefix(cut);
    }
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string ElideAlertLines(std::string_view text, size_t maxLines) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  maxLines = std::max<size_t>(maxLines, 3);
  if (lines.size() <= maxLines) return std::string(text);
  const size_t head = (maxLines - 1) / 2, tail = maxLines - 1 - head;
  std::string out;
  for (size_t i = 0; i < head; ++i) out.append(lines[i]).append("\n");
  out += "…";
  for (size_t i = lines.size() - tail; i < lines.size(); ++i) out.append("\n").append(lines[i]);
  return out;
}

std::string FltkPattern(const std::wstring& pattern) {
  const std::string text = WideToUtf8Bytes(pattern);
  std::string list;
  int count = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    start = end + 1;
    if (one.empty()) continue;
    if (count++) list += ',';
    if (one == "*.*") {
      list += '*';
      continue;
    }
    for (char c : one) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (lower != upper && (c & 0x80) == 0)
        list += std::string("[") + lower + upper + "]";
      else
        list += c;
    }
  }
  return count > 1 ? "{" + list + "}" : list;
}

std::string FileDialogStartFolder(const OpenFileDialog& dialog) {
  std::error_code ec;
  if (!dialog.startFolder.empty()) return WideToUtf8Bytes(dialog.startFolder);
  {
    std::lock_guard lock(lastFolderMutex);
    auto it = lastFolders.find(dialog.kind);
    if (it != lastFolders.end() && std::filesystem::is_directory(it->second, ec)) return it->second;
  }
  if (dialog.place == FileDialogPlace::kPictures) {
    const std::filesystem::path pictures = PicturesDir();
    if (std::filesystem::is_directory(pictures, ec)) return pictures.string();
  }
  return HomeFolder().string();
}

FileDialogResult ShowOpenFileDialog(const OpenFileDialog& dialog) {
  if (auto pick = TestPick()) return *pick;
  if (!DisplayAvailable()) return {FileDialogOutcome::kNoDisplay, {}};
  // The chooser runs FLTK's events until it closes: it holds the FLTK lock all that time, and a
  // window of another thread waits for it.
  std::lock_guard lock(FltkMutex());
  if (!OpenFltkDisplay()) return {FileDialogOutcome::kNoDisplay, {}};
  UseKoreanFltkFont();
  UseKoreanChooserWords();
  std::error_code ec;
  const std::filesystem::path folderBefore = std::filesystem::current_path(ec);
  const std::string title = WideToUtf8Bytes(dialog.title);
  const std::string folder = FileDialogStartFolder(dialog);
  std::string picked;
  std::optional<OwnDialogScope> shown(std::in_place);
  {
    MainWindowDialogLink ownedByMainWindow(title);
    Fl_File_Chooser chooser(folder.c_str(), "*", Fl_File_Chooser::SINGLE, title.c_str());
    chooser.ok_label("열기");
    Chooser run(chooser, dialog.filters);
    if (!dialog.fileName.empty()) chooser.value((folder + "/" + WideToUtf8Bytes(dialog.fileName)).c_str());
    run.Show();
    Fl::add_timeout(kWatchSeconds, Watch, &run);
    while (chooser.shown()) {
      Fl::wait();
      run.KeepPreviewWhole();
      run.KeepWayUp();
      run.NoteFolderShown();
    }
    Fl::remove_timeout(Watch, &run);
    if (const char* v = chooser.value()) picked = v;
    chooser.hide();
  }
  // The chooser leaves the removal of its window in the display's buffer, and this thread may not
  // call FLTK again for long: the window would stay on the screen.
  Fl::flush();
  shown.reset();
  if (!folderBefore.empty()) std::filesystem::current_path(folderBefore, ec);
  if (picked.empty() || !PickRefusal(picked).empty()) return {};
  {
    std::lock_guard lock(lastFolderMutex);
    lastFolders[dialog.kind] = std::filesystem::path(picked).parent_path().string();
  }
  return {FileDialogOutcome::kPicked, Utf8BytesToWide(picked)};
}

void WatchOpenFileDialogsForTest(std::function<void(Fl_Window*)> watch) {
  std::lock_guard lock(watchMutex);
  watcher = std::move(watch);
}

}  // namespace plat
