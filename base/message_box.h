#pragma once
// Message boxes and the open-file dialog of the program. With a display the box is shown and
// waits for the operator; without one nobody can answer, so the box is written to the debug log
// and its default answer is taken.
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/open_file_dialog.h"

// `closedByProgram`, when given, tells whether the box was closed with its default answer by the
// program (plat::CloseQuestionBoxes: a signal, or a page command that cannot wait) rather than
// answered by a person; that is logged too.
plat::BoxAnswer ShowMessageBoxOrLog(std::wstring_view caption, std::wstring_view text,
                                    plat::BoxButtons buttons, plat::BoxIcon icon,
                                    plat::BoxAnswer defaultAnswer, bool* closedByProgram = nullptr);

// The open-file dialog: the path of the picked file, empty when cancelled; without a display it
// counts as cancelled, and that is written to the debug log.
std::wstring PickFileOrLog(const plat::OpenFileDialog& dialog);

// The same two on a thread of their own, for the window thread, which goes on meanwhile (the songs,
// the pages' clocks and boots): `then` gets the answer on the window thread once the window has
// closed, and is never called when the window's loop has ended by then.
void AskThen(std::wstring caption, std::wstring text, plat::BoxButtons buttons, plat::BoxIcon icon,
             plat::BoxAnswer defaultAnswer, std::function<void(plat::BoxAnswer answer, bool closedByProgram)> then);
// One open-file dialog at a time: while one asked for has not answered, another ask opens nothing
// (logged), `then` is not called and the answer is false.
bool PickFileThen(plat::OpenFileDialog dialog, std::function<void(const std::wstring& path)> then);

// Why what stands at a path is not a file the program reads, in the operator's words (a FIFO is
// there, but it is no song, picture or setting); empty for a regular file and for nothing there,
// which each caller names in its own words.
std::wstring NotPlainFileText(plat::PathKind kind);
