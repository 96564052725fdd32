#pragma once
// The page boot: run on the window thread after every completed navigation of the main page. It
// waits for the start-up load thread and then sends the page everything it shows.
#include <string>

void OnMainNavigationCompleted();
// Window thread, once the start's recovery of a cut library change has ended: the boot of a page
// that loaded during it, which showed the recovery meanwhile and kept its keys.
void BootPageAfterStartupRecovery();

// What the boot needs of the program's top: waiting for the song list and for the start-up load
// thread (which the start-up owns), moving the keyboard focus into the page and entering
// fullscreen (the main window's). Installed once at start; unset members do nothing.
struct PageBootHooks {
  // The start still finishes or puts back a library change a crash cut short (which may take
  // minutes): the boot does not hold the window thread for it.
  bool (*startupRecoveryRunning)() = nullptr;
  void (*waitForSongList)() = nullptr;  // the start-up load has made the song list final
  void (*waitForStartupLoad)() = nullptr;
  void (*moveFocusIntoPage)() = nullptr;
  void (*enterFullscreen)() = nullptr;
};
void SetPageBootHooks(PageBootHooks hooks);

// The first boot data: the song list goes to the page's initSongDb as a table the page parses
// (the largest payload of a run), then the first boot script follows it: tone table, history,
// favourites, singer keys, help text and every display value of the settings, each call in its
// own guard so that one missing page function never hides the values after it.
void SendSongListToPage();
std::wstring BuildBootFirstScript();
// The environment blob script ("" when there is no valid page settings object).
std::wstring BuildBootEnvScript();
// The second boot script: monitors, customer window values, PC/video info, medley list.
std::wstring BuildBootSecondScript();

// The customer window's open 1.5 s after the boot, unless the operator opens or closes it first
// (window thread).
void ReopenCustomerAfterBoot(int monitor);
// Thread body of the late report started by the boot.
void ReportMissingSongsLater();
