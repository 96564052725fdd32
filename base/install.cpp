/*
 * Prepares the install on disk and the ways it gets started: it makes the folders, deletes
 * half-written saves, copies the running executable into the install root and writes the desktop
 * entries that launch it. The launcher, the logon task and the Run value take their command from
 * StartCommand and their working folder from FolderOf. No state is held in memory; the steps
 * decide by which files exist. Calling InstallCopyAndShortcut before ConfigureAutostart lets a
 * first start register the installed copy instead of the running one.
 */
#include "base/install.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "base/debug_log.h"
#include "base/text.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::wstring PathText(const fs::path& p) { return Utf8ToWide(p.string()); }

// The two autostart entries have different file names in one folder, so both can exist at once;
// ConfigureAutostart removes the Run value's entry when the task's stands.
fs::path LogonTaskEntry() { return plat::AutostartDir() / (WideToUtf8(kLogonTaskName) + ".desktop"); }
fs::path RunValueEntry() { return plat::AutostartDir() / (WideToUtf8(kRunValueName) + ".desktop"); }

// The command that starts this install: the program, with the install root when it is not the
// default one (a session start has none of our environment).
std::vector<std::string> StartCommand(std::wstring_view exe, bool delayed) {
  std::vector<std::string> cmd;
  // An unset and an empty variable both mean the default root and add nothing. Otherwise the
  // command grows to env, TAVELO_ROOT=<root>, the program and, when delayed, /delayedstart.
  if (const char* root = std::getenv("TAVELO_ROOT"); root && *root) {
    cmd.push_back("env");
    cmd.push_back("TAVELO_ROOT=" + plat::RootDir().string());
  }
  cmd.push_back(WideToUtf8(exe));
  if (delayed) cmd.push_back("/delayedstart");
  return cmd;
}

// A bare file name such as "app" has no parent path; the install root then serves as working
// folder.
fs::path FolderOf(std::wstring_view exe) {
  fs::path p(WideToUtf8(exe));
  return p.has_parent_path() ? p.parent_path() : plat::RootDir();
}

// Works on copies, so the callers' paths keep their case.
bool SameNoCase(std::wstring a, std::wstring b) {
  for (auto* s : {&a, &b})
    for (auto& c : *s) c = static_cast<wchar_t>(std::towlower(c));
  return a == b;
}

}  // namespace

void CreateInstallFolders() {
  // Parents stand before their children: create_directory makes one level, so <root>/images/random
  // would fail while <root>/images is missing.
  for (const wchar_t* folder : {L"<root>", L"<root>/system", L"<root>/system/system-exclive",
                                L"<root>/system/wv2_login_cache", L"<root>/images",
                                L"<root>/images/random", L"<root>/video"}) {
    std::error_code ec;
    fs::create_directory(plat::RealPath(folder), ec);  // an existing folder or a failure is ignored
  }
}

// For "app_settings.cfg.tmp4242_3" the last ".tmp" is at 16 and the rest is "4242_3"; digits()
// eats 4242, the underscore is dropped, digits() eats 3, and nothing is left: true. "a.tmp",
// "a.tmp12_" and "a.tmp12x" fail, and so does ".tmp12", which names no target.
bool IsInterruptedSaveFile(std::string_view name) {
  const size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 4);
  auto digits = [&rest] {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!digits()) return false;
  if (rest.empty()) return true;
  // The order matters: the underscore has to be gone before digits() looks at the serial number.
  // rest[0] exists, since an empty rest has returned above.
  return rest[0] == '_' && (rest.remove_prefix(1), digits()) && rest.empty();
}

int RemoveInterruptedSaveFiles() {
  int count = 0;
  // An empty onlyFor accepts each interrupted save in the folder; a filled one limits the sweep to
  // those targets, so that other programs' temporary files in shared folders stay.
  auto sweep = [&count](const fs::path& folder, const std::vector<std::string>& onlyFor) {
    // Joining a name to an empty folder would give a relative path, and the removal would then hit
    // the current directory.
    if (folder.empty()) return;
    // The system folder holds every song's files: only the names of temporary files are kept.
    for (const std::string& name : plat::ListNonFolderNames(folder, IsInterruptedSaveFile)) {
      if (!onlyFor.empty()) {
        // "x.desktop.tmp81" belongs to the target "x.desktop". The filter has passed the name, so
        // ".tmp" is found.
        const std::string target = name.substr(0, name.rfind(".tmp"));
        if (std::find(onlyFor.begin(), onlyFor.end(), target) == onlyFor.end()) continue;
      }
      std::error_code ec;
      const fs::path path = folder / name;
      // remove() is also false for a file already gone, so the count holds just what this call
      // deleted.
      if (fs::remove(path, ec)) {
        DebugLog(L"[정리] 저장 중 끊긴 임시파일 삭제 - " + PathText(path));
        ++count;
      }
    }
  };
  for (const wchar_t* folder : {L"<root>", L"<root>/system", L"<root>/presets", L"<root>/system/ui",
                                L"<root>/pxr", L"<root>/pxr/_bak", L"<root>/medley", L"<root>/vocal"})
    sweep(plat::RealPath(folder), {});
  // Folders of the user's desktop: only the temporary files of our own entries.
  const std::string task = LogonTaskEntry().filename().string();
  const std::string run = RunValueEntry().filename().string();
  sweep(plat::AutostartDir(), {task, run});
  sweep(plat::DesktopDir(), {"Tavelo.desktop"});  // the launcher of InstallCopyAndShortcut
  return count;
}

void InstallCopyAndShortcut() {
  const fs::path running = plat::ExecutablePath();
  if (running.empty()) return;
  std::error_code ec;
  fs::create_directory(plat::RootDir(), ec);
  const fs::path installed = plat::RealPath(kInstalledExe);
  // Copies on the first start alone: an installed file that exists is left as it is, even when the
  // running program differs from it.
  if (!installed.empty() && !SameNoCase(PathText(running), PathText(installed)) &&
      !fs::exists(installed, ec)) {
    // skip_existing covers a file that appears after the check above; the copy then returns false
    // and the log line names both possible causes.
    bool ok = fs::copy_file(running, installed, fs::copy_options::skip_existing, ec) && !ec;
    DebugLog(L"설치본 최초 복사: " + PathText(installed) + L" " + (ok ? L"성공" : L"실패/이미있음"));
  }
  CreateDesktopShortcut(PathText(installed), L"Tavelo");
}

// True means that a launcher stands there afterwards, written now or found. A missing desktop
// folder is not created, unlike the autostart folder.
bool CreateDesktopShortcut(std::wstring_view targetPath, std::wstring_view name) {
  const fs::path desktop = plat::DesktopDir();
  std::error_code ec;
  if (desktop.empty() || !fs::is_directory(desktop, ec)) return false;
  const fs::path file = desktop / (WideToUtf8(name) + ".desktop");
  if (fs::exists(file, ec)) return true;  // an existing launcher stays as it is
  plat::DesktopEntry entry;
  entry.name = std::wstring(name);
  entry.comment = L"Tavelo 노래방";
  entry.exec = StartCommand(targetPath, false);
  entry.workingDir = FolderOf(targetPath);
  return plat::WriteDesktopEntry(file, entry);
}

void ConfigureAutostart() {
  std::error_code ec;
  // The flag file is the off switch. Both entries go, since either one alone would still start the
  // program at logon.
  if (fs::exists(plat::RealPath(kAutostartOffFlag), ec)) {
    fs::remove(LogonTaskEntry(), ec);
    fs::remove(RunValueEntry(), ec);
    DebugLog(L"부팅 자동실행: 등록 해제 완료");
    DebugLog(L"부팅 자동실행: autostart_off.flag 가 있어 등록하지 않음");
    return;
  }
  std::wstring exe;
  if (fs::path installed = plat::RealPath(kInstalledExe); !installed.empty() && fs::exists(installed, ec))
    exe = PathText(installed);
  else if (fs::path running = plat::ExecutablePath(); !running.empty())
    exe = PathText(running);
  if (exe.empty()) {
    DebugLog(L"부팅 자동실행: EXE 경로 확인 실패 - 등록 건너뜀");
    return;
  }
  fs::create_directory(plat::RealPath(L"<root>/system"), ec);
  bool ok = false;
  bool keepRunValue = false;
  // The run level reaches just the log line of RegisterLogonTask; the entry written is the same
  // for both, so the second call is in effect another try.
  if (plat::ProcessIsElevated()) ok = RegisterLogonTask(exe, L"HighestAvailable");
  if (!ok) ok = RegisterLogonTask(exe, L"LeastPrivilege");
  if (!ok) {
    if (fs::is_regular_file(LogonTaskEntry(), ec)) {
      ok = true;  // registered by an earlier start
    } else {
      ok = RegisterRunKey(exe);
      // Set even when RegisterRunKey fails, so that an entry from an earlier start is not removed
      // below while no task entry exists.
      keepRunValue = true;
    }
  }
  if (!keepRunValue) fs::remove(RunValueEntry(), ec);  // the task takes its place
  DebugLog(L"부팅 자동실행 등록: " + std::wstring(ok ? L"성공 - " : L"실패 - ") + exe + L" (로그온 " +
           L"1" + L"분 뒤 실행)");
}

bool RegisterLogonTask(std::wstring_view exe, std::wstring_view runLevel) {
  plat::DesktopEntry entry;
  entry.name = std::wstring(kLogonTaskName);
  entry.comment = L"Tavelo 반주기 - 로그온 1분 뒤 자동 실행";
  entry.exec = StartCommand(exe, false);
  entry.workingDir = FolderOf(exe);
  // The wait is part of the entry, hence no /delayedstart in its command; RegisterRunKey sets no
  // delay and passes the argument instead. The log text of ConfigureAutostart names the same
  // minute.
  entry.autostartDelaySeconds = 60;
  const fs::path file = LogonTaskEntry();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Asks for the folder itself instead of trusting the error code of the creation: what counts is
  // that it is there now.
  if (!fs::is_directory(file.parent_path(), ec)) {
    DebugLog(L"부팅 자동실행: XML 임시파일 쓰기 실패 " + PathText(file));
    return false;
  }
  // Writing the entry is the registration: it counts only when the entry reads back as written.
  const bool written = plat::WriteDesktopEntry(file, entry) &&
                       plat::ReadFileBytes(file) == std::optional<std::string>(plat::DesktopEntryText(entry));
  const int code = written ? 0 : 1;
  DebugLog(L"부팅 자동실행: 자동실행 항목 등록(" + std::wstring(runLevel) + L") 결과코드=" + std::to_wstring(code));
  return code == 0;
}

bool RegisterRunKey(std::wstring_view exe) {
  plat::DesktopEntry entry;
  entry.name = std::wstring(kRunValueName);
  entry.exec = StartCommand(exe, true);
  entry.workingDir = FolderOf(exe);
  const fs::path file = RunValueEntry();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec && !fs::is_directory(file.parent_path(), ec)) return false;  // the "key" cannot be opened
  bool ok = plat::WriteDesktopEntry(file, entry);
  DebugLog(std::wstring(L"부팅 자동실행: Run키 대체등록 ") + (ok ? L"성공" : L"실패"));
  return ok;
}

int RunHiddenAndWait(std::wstring_view commandLine, unsigned timeoutMs) {
  return plat::RunHiddenAndWait(commandLine, timeoutMs);
}
