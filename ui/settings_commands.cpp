/*
 * Applies the page's commands for the window, keyboard, lyric display and help, and runs the two
 * imports from the older program. The setting handlers read the argument, store the value and save
 * at once, then apply it where something must change right away. The main window is reached only
 * through the hooks, which the start-up must set before the fullscreen commands can act. Each
 * import opens a file dialog and goes on in a callback that gets the chosen path and reports the
 * result to the page.
 */
#include "ui/settings_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/debug_log.h"
#include "base/message_box.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/settings/old_imports.h"
#include "base/settings/song_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "ui/help_text.h"
#include "ui/old_config_import.h"
#include "ui/services.h"

namespace {

// Both pointers are null until SetSettingsCommandHooks is called, so each use checks them first.
SettingsCommandHooks Hooks;

std::wstring ArgOf(const std::wstring& m) {
  const size_t colon = m.find(L':');
  return colon == std::wstring::npos ? std::wstring() : m.substr(colon + 1);
}

int IntArg(const std::wstring& m) { return LeadingInt(ArgOf(m)); }

void StoreAndSave(SettingInt AppSettings::*member, int value) {
  Settings.*member = value;
  SaveAppSettings();
}

void SetColour(const std::wstring& m, std::wstring AppSettings::*member) {
  const std::wstring c = ArgOf(m);
  // Takes a "#" and six more characters, such as "#ffd479". Another length or first character
  // leaves the stored colour as it was.
  if (c.size() != 7 || c[0] != L'#') return;
  SetSettingText(member, c);
  SaveAppSettings();
}

}  // namespace

void SetSettingsCommandHooks(SettingsCommandHooks hooks) { Hooks = hooks; }

void HandleQuitApp(const std::wstring&) { plat::PostWindowMessage(plat::kWmClose); }

void HandleToggleFullscreen(const std::wstring&) {
  // Without a fullscreenOn hook the window counts as not fullscreen, so the toggle asks for
  // fullscreen.
  if (Hooks.setFullscreen) Hooks.setFullscreen(!(Hooks.fullscreenOn && Hooks.fullscreenOn()));
}

void HandleSetStartFullscreen(const std::wstring& m) {
  const bool on = IntArg(m) != 0;
  StoreAndSave(&AppSettings::startFullscreen, on ? 1 : 0);
  if (Hooks.setFullscreen) Hooks.setFullscreen(on);
}

void HandleSetNumLockOff(const std::wstring& m) {
  // Must be stored before ApplyNumLockOff, which takes no argument and goes by the setting. A mode
  // of 7 is kept as 2.
  StoreAndSave(&AppSettings::numLockOff, std::clamp(IntArg(m), 0, 2));
  ApplyNumLockOff();
}

void HandleSetLyricFont(const std::wstring& m) {
  SetSettingText(&AppSettings::lyricFont, ArgOf(m));
  SaveAppSettings();
}

void HandleSetLyricWaitColor(const std::wstring& m) { SetColour(m, &AppSettings::lyricWaitColor); }
void HandleSetLyricSungColor(const std::wstring& m) { SetColour(m, &AppSettings::lyricSungColor); }

void HandleSetLyricFontSize(const std::wstring& m) {
  const int v = IntArg(m);
  // A size out of range is dropped, not clamped: 201 leaves the old scale in place.
  if (v >= 50 && v <= 200) StoreAndSave(&AppSettings::lyricFontScale, v);
}

void HandleSetAutoKey(const std::wstring& m) { StoreAndSave(&AppSettings::autoKeyMode, IntArg(m)); }

void HandleOpenHelp(const std::wstring&) {
  // The help text is already an array literal, so it is passed as a ScriptLiteral and not quoted
  // as a string.
  PostScriptToPage(PageCall(L"initHelpText", ScriptLiteral{BuildHelpPayload()}, Settings.helpFontPx.load(),
                            Settings.helpPageSec.load()));
}

// ---- The older program's singer keys ----

plat::OpenFileDialog OldUserKeyFileDialog() {
  plat::OpenFileDialog d;
  d.title = L"옛 Quellor 남/여키 파일(USERKEY.CFG) 선택";
  // The second filter lets the operator pick a key file that was renamed.
  d.filters = {{L"Quellor 키 파일 (USERKEY.CFG)", L"USERKEY.CFG;*.CFG"}, {L"모든 파일 (*.*)", L"*.*"}};
  d.fileName = L"USERKEY.CFG";
  d.startFolder = plat::WideFromPath(plat::RealPath(L"<root>/system"));
  d.kind = "userkey";
  return d;
}

// The songs added from the file, or -1 when it cannot be read; a file that is no whole key file
// adds nothing and says why in `refused`.
int ImportOldUserKeyFile(const std::wstring& path, int& skipped, std::wstring& refused) {
  // Set first, so the early returns also leave the caller a defined count.
  skipped = 0;
  // The older program numbered songs below a million: a larger file is no key file.
  constexpr uintmax_t kMaxBytes = 8u << 20;
  const std::filesystem::path file = plat::PathFromWide(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return -1;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return -1;
  // Checked before the file is read into memory. 8 MB is 8388608 bytes, or 1048576 records of 8
  // bytes, which is room for every song number below a million.
  if (size > kMaxBytes) {
    refused = L"옛 Quellor 키 파일이 아닙니다 (" + std::to_wstring(size) + L"바이트: 키 파일은 8MB를 넘지 않습니다).";
    return 0;
  }
  std::optional<std::string> bytes = plat::ReadFileBytes(file, kMaxBytes);
  if (!bytes) return -1;
  if (refused = OldUserKeyFileProblem(*bytes); !refused.empty()) return 0;
  // Bytes after the last whole record are logged but do not refuse the file: 8005 bytes hold 1000
  // records and a tail of 5.
  if (const size_t tail = bytes->size() % 8)
    DebugLog(L"[남여키] Quellor 불러오기 - 끝의 " + std::to_wstring(tail) + L"바이트는 8바이트 기록이 못 되어 건너뜀");
  // Merges straight into the live key map; writing it to disk is left to the caller.
  return MergeOldUserKeyRecords(*bytes, SongSettings.UserKeyMap, skipped);
}

namespace {

// The file the dialog handed over (empty: cancelled).
void ImportPickedOldUserKeyFile(const std::wstring& path) {
  if (path.empty()) return;
  int skipped = 0;
  std::wstring refused;
  const int added = ImportOldUserKeyFile(path, skipped, refused);
  // A negative count must be handled first, then `refused`: a refused file also returns 0 and
  // would otherwise look like a file with nothing new.
  if (added < 0) {
    PostAlertToPage(L"파일을 열지 못했습니다.\n\n" + path);
    return;
  }
  if (!refused.empty()) {
    DebugLog(L"[남여키] Quellor 불러오기 안 함 - " + path + L" - " + refused);
    PostAlertToPage(L"남/여 키를 불러오지 못했습니다. 저장된 키는 그대로입니다.\n\n" + path + L"\n\n" + refused);
    return;
  }
  // The key file is written only when a song was added, but the page is refreshed and told the
  // counts either way.
  if (added > 0) SaveUserKeys();
  DebugLog(L"[남여키] Quellor 불러오기 - " + path + L" : 새로 " + std::to_wstring(added) + L"곡, 이미 있어 건너뜀 " +
           std::to_wstring(skipped) + L"곡");
  // The page gets the new key list before it redraws the search results, so the redraw can use it.
  // The typeof checks skip functions the page has not defined.
  PostScriptToPage(GuardedScript(PageCallText(L"initUserKeys", ScriptLiteral{BuildUserKeyIdList()}) +
                                 L"; if(typeof renderSearchResults==='function') renderSearchResults(); "
                                 L"if(typeof userKeyImportDone==='function') " +
                                 PageCallText(L"userKeyImportDone", added, skipped) + L";"));
}

}  // namespace

void HandleImportQuellorKeys(const std::wstring&) { PickFileThen(OldUserKeyFileDialog(), ImportPickedOldUserKeyFile); }

// ---- The older program's settings ----

plat::OpenFileDialog OldConfigFileDialog() {
  plat::OpenFileDialog d;
  d.title = L"구프로그램 설정 파일 선택 (예: Quellor02.CFG)";
  d.filters = {{L"설정 파일 (*.cfg;*.ini;*.txt)", L"*.cfg;*.ini;*.txt"}, {L"모든 파일 (*.*)", L"*.*"}};
  // Tells this dialog apart from the key file's, whose kind is "userkey".
  d.kind = "oldcfg";
  return d;
}

namespace {

// The file the dialog handed over (empty: cancelled).
void ImportPickedOldConfig(const std::wstring& path) {
  if (path.empty()) return;
  std::wstring report;
  // The page gets the report in both cases; the first argument, 1 or 0, tells it whether anything
  // was imported.
  if (ImportOldConfig(path, report)) {
    PostScriptToPage(PageCall(L"showImportReport", 1, report));
  } else {
    if (report.empty()) report = L"이 파일에서는 가져올 수 있는 항목을 찾지 못했습니다.";
    DebugLog(L"[설정] 구프로그램 설정 가져오지 않음 - " + path + L" - " + report);
    PostScriptToPage(PageCall(L"showImportReport", 0, report));
  }
}

}  // namespace

void HandleImportOldConfig(const std::wstring&) { PickFileThen(OldConfigFileDialog(), ImportPickedOldConfig); }
