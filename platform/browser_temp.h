#pragma once
// Each browser the program starts (main window, customer window, login) gets a temporary folder of
// the program's own as its TMPDIR, removed once nothing of that browser runs any more, however it
// ended: a browser ended by a signal cannot clear its own files. A folder's name holds the id of
// the program that made it and when that program started, so that a later start removes those of a
// program that was itself killed, also once its id has gone to another process. The program holds a
// lock on each of its folders while it lives: a folder locked is in use, also when its name's id
// means nothing here (a program in another pid namespace that shares TMPDIR).
#include <filesystem>
#include <string>
#include <vector>

namespace plat {

// Makes a new, empty folder for one browser, under TMPDIR, else /tmp: where TMPDIR is too long
// for the browser's own socket inside it (a Unix socket path has at most 107 bytes), or cannot
// be written, /tmp is used. Empty when none can be made (the browser then uses TMPDIR as it is).
// The first call also clears the folders left by programs that have gone, beside the window thread.
std::filesystem::path MakeBrowserTempFolder();

// Removes the folder and all in it; nothing happens when it is empty or not one of these folders.
void RemoveBrowserTempFolder(const std::filesystem::path& folder);

// Removes every browser folder under TMPDIR and /tmp whose program no longer runs (this user's
// only; the running program's own stay, and so does every folder another program holds locked).
void ClearLeftBrowserTempFolders();

// This process's environment with TMPDIR set to `folder` ("NAME=value" entries), for a browser to
// start with; the environment as it is when `folder` is empty.
std::vector<std::string> EnvironmentWithTmpdir(const std::filesystem::path& folder);

}  // namespace plat
