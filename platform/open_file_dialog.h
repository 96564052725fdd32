#pragma once
// The system's open-file dialog, the one every open-file choice of the program goes through. With
// an X display it is FLTK's file chooser; without one the dialog counts as cancelled and that is
// logged by the caller. For tests, TAVELO_TEST_PICK_FILE names a file whose first line is taken as
// the operator's pick (an empty line: cancelled) instead of showing a dialog.
#include <functional>
#include <string>
#include <vector>

namespace plat {

struct FileDialogFilter {
  std::wstring label;    // "설정 파일 (*.cfg;*.ini;*.txt)"
  std::wstring pattern;  // "*.cfg;*.ini;*.txt"
};

struct OpenFileDialog {
  std::wstring title;
  std::vector<FileDialogFilter> filters;
  std::wstring fileName;     // preset file name, may be empty
  std::wstring startFolder;  // real folder, may be empty
};

enum class FileDialogOutcome { kPicked, kCancelled, kNoDisplay };

struct FileDialogResult {
  FileDialogOutcome outcome = FileDialogOutcome::kCancelled;
  std::wstring path;  // set when picked: an existing file
};

// Modal: returns when the operator has picked a file or closed the dialog. The process's current
// folder is left as it was. The dialog belongs to the main window: it stands above the main
// page's browser window (MainWindowDialogLink), and the owner hold (below) keeps that window's
// input away meanwhile.
FileDialogResult ShowOpenFileDialog(const OpenFileDialog& dialog);

// Called on the dialog's thread with true just before an open-file dialog shows and with false
// once it has closed, as the window it belongs to is disabled and enabled again: the page host
// holds the main page's keys and clicks meanwhile. Not called when no dialog shows (the test
// stand-in, no display).
void SetOpenFileDialogOwnerHold(std::function<void(bool held)> hold);

// The filters as FLTK's chooser takes them: "label\tpattern" lines, several patterns as one
// "{a,b}" list; "*.*" is every file, as on Windows (for FLTK it would be only names with a dot).
std::string FltkFilterText(const std::vector<FileDialogFilter>& filters);

// True while an open-file dialog is on the screen: it waits on a person, and nothing but that
// person closes it.
bool OpenFileDialogShown();

}  // namespace plat
