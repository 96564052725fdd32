#pragma once
// The base package: the archive of rhythm styles and system files that a new install needs. It is
// unpacked into a folder of its own, its base root found, and that root's content copied into the
// install folder. The program update bootstraps it; the operator can reinstall it from the page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "online/https.h"
#include "online/release_signature.h"

// The install folder holds the base package (either marker file exists).
bool BaseMarkerPresent();

// The first folder, from `dir` down `depth` levels of subfolders, that holds "pxr/DS1-P1.MID" or
// "system/DS1-P1.MID"; empty when there is none.
std::filesystem::path FindBaseRoot(const std::filesystem::path& dir, int depth);

// The folder's entries for the log: each name, "\" after a folder, and a blank. `anyEntry` tells
// whether there was one.
std::wstring ListDirEntries(const std::filesystem::path& dir, bool& anyEntry);

// Unpacks the archive into `destDir` (created when missing), waiting up to 180 s; the tool's exit code.
int RunTarExtract(const std::filesystem::path& zipPath, const std::filesystem::path& destDir);

// Unpacks the archive and moves its base root into the install folder in one change a crash
// cannot split; true when a marker file is then present. When a file could not be written the
// install is put back and `failure` says why (a full disk names its folder).
bool InstallBaseZip(const std::filesystem::path& zipPath, std::wstring* failure = nullptr);

// Whether the vendor's web server answers at all, and the word for one that does not (rather
// than a failed login).
bool BoardAnswers();
std::wstring BoardSilentWord();

// Whether a download answer is a web page rather than a file, and whether a file answer was cut
// short (fewer bytes than its Content-Length).
bool IsWebPageAnswer(std::string_view body);
bool IsCutShortAnswer(bool completed, std::string_view body, uint64_t contentLength);
// The same for a download: `bodySize` counts, `body` holds only the file's head.
bool IsCutShortDownload(const HttpResult& download);

// The reinstall's progress line in the page's update dialog, and its end: done under a full bar,
// or failed, the bar marked failed with the reason.
void PostReinstallProgress(int percent, std::wstring_view text);
void PostUpdateDone(std::wstring_view text);
void PostUpdateFailed(std::wstring_view text);
// The download's share of the progress: 45 to 80 percent while the total is known.
void ReportBaseZipDownloadProgress(uint64_t received, uint64_t total);

// The page's text when a base package came without the maker's signature or with a wrong one.
inline constexpr const wchar_t* kUnsignedBasePackage =
    L"기초파일(zip)에 제작사 서명이 없거나 맞지 않아 설치하지 않았습니다.";

// Checks a downloaded base package against its signature beside it on the server ("Tavelo.zip.sig").
ReleaseSignature CheckBaseZipSignature(const std::filesystem::path& zipPath, std::wstring_view extraHeaders);

// The file in a base package's base root that lists what the package may replace of the
// program, the member account and the settings ("replace=<path below the install folder>", one a
// line; "replace=program" for the program file). Signed with the package, never copied.
inline constexpr const char* kBaseManifestName = "base_manifest.txt";

// What a package leaves as it is below the install folder unless the base package's signed
// manifest names it: the program files (the installed copy, the running program and its previous
// copy) and what the operator or the program writes (the account, the user key, the settings and
// records, the saved presets). Each is known by its name and by where a write to it really lands,
// so a name that reaches one through a link is known too. Made once per package.
class GuardedInstallFiles {
 public:
  GuardedInstallFiles();
  // The guarded file that a write to `rel` (a path below the install folder) would replace,
  // `landing` being where it lands with every link on its way followed; named as a manifest names
  // it ("system/app_settings.cfg"; "program" for a program file); empty when it replaces none.
  std::string Replaced(const std::string& rel, const std::filesystem::path& landing) const;

 private:
  std::set<std::string> programNames_;         // program files below the install folder, by name
  std::map<std::string, std::string> places_;  // lower-cased real place -> the guarded file's name
  std::string presetsPlace_;                   // lower-cased real place of the presets folder
};

// Downloads the base package into `destPath`; true when a file beginning with the ZIP signature
// was saved. `writeError` gets the system's error number when the file could not be written.
bool DownloadBaseZip(const std::filesystem::path& destPath, std::wstring_view extraHeaders,
                     std::function<void(uint64_t, uint64_t)> progress, int* writeError = nullptr);
