#pragma once
// The system's open-file dialog, the one every open-file choice of the program goes through. With
// an X display it is FLTK's file chooser; without one the dialog counts as cancelled and that is
// logged by the caller. For tests, TAVELO_TEST_PICK_FILE names a file whose first line is taken as
// the operator's pick (an empty line: cancelled) instead of showing a dialog.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Fl_Window;

namespace plat {

struct FileDialogFilter {
  std::wstring label;    // "설정 파일 (*.cfg;*.ini;*.txt)"
  std::wstring pattern;  // "*.cfg;*.ini;*.txt"
};

// Where a dialog without a start folder opens: the folder of the last pick of the dialogs of its
// `kind` in this run, else for pictures the desktop's pictures folder, else the home folder.
enum class FileDialogPlace { kHome, kPictures };

struct OpenFileDialog {
  std::wstring title;
  std::vector<FileDialogFilter> filters;
  std::wstring fileName;     // preset file name, may be empty
  std::wstring startFolder;  // real folder, may be empty
  std::string kind;          // names the dialog for the memory of its last folder
  FileDialogPlace place = FileDialogPlace::kHome;
};

// Picks are kept to what the system dialog hands over: paths of at most this many characters.
constexpr size_t kMaxPickedPathChars = 260;

enum class FileDialogOutcome { kPicked, kCancelled, kNoDisplay };

struct FileDialogResult {
  FileDialogOutcome outcome = FileDialogOutcome::kCancelled;
  std::wstring path;  // set when picked: an existing file
};

// Returns when the operator has picked a file or closed the dialog; the program's window thread
// calls it on a thread of its own, so that it goes on meanwhile. A pick that PickRefusal
// refuses is refused inside the dialog with a word of why, and the dialog stays; a folder it shows
// and cannot list is named with a word of why, and lists its "../" row. Its messages stand centred
// over the dialog, whole on the dialog's monitor (a text too long for it loses lines in its
// middle). The process's current folder is left as it was. The dialog is one of the program's
// own windows over the main window (platform/message_box.h): it opens centred on the main
// window's monitor, stands above the main page's browser window (MainWindowDialogLink), and the
// owner hold (SetOwnDialogHold) keeps that window's input away meanwhile.
FileDialogResult ShowOpenFileDialog(const OpenFileDialog& dialog);

// A filter's pattern as FLTK's chooser matches names: several patterns as one "{a,b}" list, each
// letter as its two cases ("[jJ]"), as names match on Windows; "*.*" is every file, as on Windows
// (for FLTK it would be only names with a dot). Empty when the filter names no pattern.
std::string FltkPattern(const std::wstring& pattern);

// Why a pick of `path` (UTF-8 bytes) cannot be handed over, in the operator's words; empty when it
// can. It must be a plain file (no pipe or device, which a reader would wait on or never finish)
// that this process may read, within the path length the program takes, and its name must come
// through the program's wide text unchanged (a name in another encoding would become the name of
// no file).
std::string PickRefusal(const std::string& path);

// Why the folder `path` cannot be listed, in the operator's words; empty when it can.
std::string FolderRefusal(const std::string& path);

// `text` (UTF-8) with line breaks added so that no line is wider than `maxWidth` as `width`
// measures a piece of it: at a space (left at the line's end), else after a "/", else between two
// characters; a line takes one character at least. Only breaks are added: the text without them is
// `text` again.
std::string WrapAlertText(std::string_view text, int maxWidth, const std::function<int(std::string_view)>& width);

// `text` (lines broken by "\n") kept to `maxLines` lines (3 at least): when it has more, its first
// and its last lines stay, with a line "…" in place of those between; of an uneven share the last
// ones get the more (a message ends with its cause).
std::string ElideAlertLines(std::string_view text, size_t maxLines);

// The folder a dialog opens in (see FileDialogPlace), UTF-8.
std::string FileDialogStartFolder(const OpenFileDialog& dialog);

// For tests: called on the dialog's thread about every 50 ms while a chooser is shown, with its
// window, as FLTK runs its events (also while a message of the chooser waits).
void WatchOpenFileDialogsForTest(std::function<void(Fl_Window* chooser)> watch);

}  // namespace plat
