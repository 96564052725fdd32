#pragma once
// The page's update dialog while a run reports to it (a song update, a base package reinstall),
// kept for a page that loads meanwhile: the page is a process of its own and may load again at any
// moment, and a new page would otherwise show no run at all while the run goes on.
#include <string>
#include <string_view>

// A run's dialog is on the page from `true` until `false` (a manual run from its start, an
// automatic one once it opened the dialog); marking it open clears the progress kept before.
void MarkUpdateDialogRun(bool open);
// Posts `updateModalProgress(...)` (percent clamped to 0..100) and keeps it. Any thread.
void PostUpdateDialogProgress(int percent, std::wstring_view status, int done, int total);
// For a page that has just loaded: `showUpdateUnderWay(...)` with the last progress while a run's
// dialog is on the page, else empty.
std::wstring StandingUpdateDialogScript();
