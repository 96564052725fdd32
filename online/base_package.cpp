#include "online/base_package.h"

#include <algorithm>
#include <set>
#include <chrono>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "base/debug_log.h"
#include "base/install.h"
#include "base/page_script.h"
#include "base/text.h"
#include "online/account.h"
#include "online/https.h"
#include "online/library_change.h"
#include "online/package.h"
#include "online/services.h"
#include "online/text_refresh.h"
#include "online/update_dialog.h"
#include "songs/song_catalog.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRemoveWaitMs = 30000;
constexpr unsigned kExtractWaitMs = 180000;
constexpr unsigned kFallbackWaitMs = 300000;

constexpr std::wstring_view kBaseZipPath = L"/dataroom/upload_file/pds_lirand/tavelo_program/Tavelo.zip";
constexpr int kDownloadAttempts = 3;
constexpr const wchar_t* kNotReceived =
    L"기초파일(zip)을 받지 못했습니다. 서버에 zip이 올라가 있는지/권한을 확인해주세요.";

std::wstring Num(long long n) { return std::to_wstring(n); }

fs::path ExtractDir() { return plat::RealPath(L"<root>/_dl/ext"); }

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void RemoveExtractDir() {
  plat::RunHiddenAndWaitOrEnd({"rm", "-rf", "--", ExtractDir().string()}, kRemoveWaitMs);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A path below the install folder as the manifest and the checks compare it: forward slashes,
// lower case, no leading "./" or "/".
std::string ComparablePath(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.rfind("./", 0) == 0) p.erase(0, 2);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  return LowerAscii(p);
}

// Where a write to a file really lands, lower-cased (ASCII) as names compare on the program's own
// platform.
std::string ComparablePlace(const fs::path& p) {
  const fs::path place = plat::WriteTargetOf(p);
  return place.empty() ? std::string() : LowerAscii(place.generic_string());
}

// The program files: the installed copy the desktop entries start, the running program and its
// previous copy.
std::vector<fs::path> ProgramFiles() {
  const fs::path running = plat::ExecutablePath();
  // The installed copy by the name the install gives it: no folder listing for a case-blind match.
  std::vector<fs::path> out = {plat::RootDir() / WideToUtf8(kInstalledExe.substr(plat::kInstallRoot.size() + 1))};
  if (!running.empty()) out.insert(out.end(), {running, plat::PreviousProgramFile(running)});
  return out;
}

// What the package's signed manifest allows it to replace; empty without a manifest.
std::set<std::string> ManifestReplaces(const fs::path& baseRoot) {
  constexpr size_t kManifestLimit = 1 << 20;
  std::set<std::string> out;
  std::error_code ec;
  const fs::path file = baseRoot / kBaseManifestName;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kManifestLimit) return out;
  const std::string text = plat::ReadFileBytes(file).value_or("");
  ForEachTextLine(text, [&](std::string_view line) {
    constexpr std::string_view kKey = "replace=";
    if (line.substr(0, kKey.size()) == kKey && line.size() > kKey.size())
      out.insert(ComparablePath(std::string(line.substr(kKey.size()))));
  });
  return out;
}

// What the operator or the program writes below the install folder: the member account, the
// user key, the settings and the program's own records. A base package leaves them alone; the
// tables the program only reads (SOUNDTBL.CFG, PATCHTBL.CFG, ...) are the package's to replace.
constexpr std::string_view kWrittenFiles[] = {
    "license.cfg",
    "system/license.cfg",
    "system/userkey.txt",
    "system/app_settings.cfg",
    "system/env_settings.cfg",
    "system/song_gain.cfg",
    "system/song_tempo.cfg",
    "system/mixer.cfg",
    "system/eq.cfg",
    "system/soundsel.cfg",
    "system/score_oct.cfg",
    "system/usermarks.cfg",
    "system/support.cfg",
    "system/rs_resume.cfg",
    "system/program_update.cfg",
    "system/song_update.cfg",
    "system/song_last_date.cfg",
    "system/applied_wrids.cfg",
    "system/firstinstall.flag",
    "system/autostart_off.flag",
    "system/history.log",
    "system/favorites.log",
};

// A name that leaves the folder it is unpacked into (absolute, with a drive, with a ".." part);
// a folder entry's closing "/" aside.
bool LeavesTheFolder(std::string_view name) {
  if (name.ends_with('/')) name.remove_suffix(1);
  return !IsSafeEntryName(Utf8ToWide(name));
}

// Where an unpacking tool may still put such a name: bsdtar drops its leading "/", unzip its ".."
// parts as well.
std::string StrippedName(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t next = name.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = name.size();
    const std::string_view part = name.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == "." || part == ".." || (out.empty() && part.size() == 2 && part[1] == ':')) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// What the archive's own list says before it is unpacked: the names (below the extraction
// folder) that are not copied, each logged once here.
std::set<std::string> RefusedArchiveNames(const fs::path& zipPath) {
  std::set<std::string> refused;
  const std::optional<std::vector<ZipListedEntry>> entries = ListZipFile(zipPath);
  if (!entries) {
    DebugLog(L"프로그램 업데이트: zip 목록(중앙 디렉터리)을 읽지 못해 항목 이름을 미리 보지 못함");
    return refused;
  }
  std::set<std::string> safe;
  for (const ZipListedEntry& e : *entries)
    if (!LeavesTheFolder(e.name)) safe.insert(e.folder ? e.name.substr(0, e.name.size() - 1) : e.name);
  for (const ZipListedEntry& e : *entries) {
    if (LeavesTheFolder(e.name)) {
      DebugLog(L"프로그램 업데이트: 설치 폴더를 벗어나는 이름이라 쓰지 않음 - " + Utf8ToWide(e.name));
      const std::string stripped = StrippedName(e.name);
      if (e.folder || stripped.empty()) continue;
      // Where a tool keeps the name as it is ("..\\x" is a plain name here), or strips it.
      refused.insert(e.name);
      refused.insert(stripped);
      // A tool may have put it where a proper entry of the archive belongs: neither is copied.
      if (safe.count(stripped))
        DebugLog(L"프로그램 업데이트: 설치 폴더를 벗어나는 이름과 같은 곳이라 쓰지 않음 - " + Utf8ToWide(stripped));
    } else if (e.link) {
      DebugLog(L"프로그램 업데이트: 압축 안의 링크라 쓰지 않음 - " + Utf8ToWide(e.name));
      refused.insert(e.name);
    }
  }
  return refused;
}

// Moves the base root over the install folder in one change a crash cannot split: each file
// unpacked is moved to its place (songs.csv last), what it replaces kept until the change is done. Folder links of the install folder
// are followed wherever they lead, as the program's own writers follow them (song and style
// folders kept on another disk). Left as they are, each with a log line: a link or special file
// of the archive, a name that leaves the folder, a file that is a link out of the install folder
// (a package never writes a file outside it), and a guarded file its signed manifest does not
// name. The manifest itself is not copied.
LibraryChangeOutcome CopyBaseRoot(const fs::path& ext, const fs::path& baseRoot, const std::set<std::string>& refused) {
  LibraryChangePlan plan;
  plan.kind = LibraryChangeKind::kBasePackage;
  plan.trash = plat::RealPath(L"<root>/_dl/base_trash");
  plan.cleared = {ext};
  // Where songs.csv lands, compared with each file's landing in the same form (links followed).
  const fs::path catalogue = plat::InstallWriteTarget(plat::RealPath(kSongsCsvPath));
  std::optional<LibraryChangePlan::Put> cataloguePut;
  std::map<fs::path, fs::path> relOf;  // where each file lands -> its name below the install folder
  const std::set<std::string> replaces = ManifestReplaces(baseRoot);
  const GuardedInstallFiles guarded;
  const fs::path installRoot = plat::RootDir();
  // A write the system refused also says why (read-only, a link that leads nowhere).
  auto log = [](std::wstring_view why, const fs::path& rel, int error = 0) {
    DebugLog(L"프로그램 업데이트: " + std::wstring(why) + L" - " + Utf8ToWide(rel.generic_string()) +
             (error != 0 ? L" (" + SystemErrorText(error) + L")" : std::wstring()));
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(baseRoot, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(baseRoot);
    if (refused.count(it->path().lexically_relative(ext).generic_string())) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code statError;
    const fs::file_status st = it->symlink_status(statError);
    if (fs::is_directory(st)) {
      std::error_code dirError;
      fs::create_directories(installRoot / rel, dirError);
      if (dirError) {
        // A folder link that leads nowhere is told as the missing folder it is, not as the name
        // in the way that the system reports.
        std::error_code linkError;
        const bool nowhere = fs::is_symlink(installRoot / rel, linkError) && !fs::exists(installRoot / rel, linkError);
        log(L"폴더를 만들지 못해 그 안의 항목은 쓰지 않음", rel, nowhere ? ENOENT : dirError.value());
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!fs::is_regular_file(st)) {
      log(L"압축 안의 링크/특수 파일 제외", rel);
      continue;
    }
    if (rel == kBaseManifestName) continue;
    const fs::path landing = plat::InstallWriteTarget(installRoot / rel);
    if (landing.empty()) {
      log(L"설치 폴더 밖으로 이어지는 링크를 지나는 항목은 쓰지 않음", rel);
      continue;
    }
    const std::string replaced = guarded.Replaced(rel.generic_string(), landing);
    if (!replaced.empty() && !replaces.count(ComparablePath(rel.generic_string())) && !replaces.count(replaced)) {
      log(L"서명된 목록에 없는 보호 파일은 바꾸지 않음", rel);
      continue;
    }
    relOf[landing] = rel;
    const LibraryChangePlan::Put put{it->path(), landing, false, installRoot / rel};
    if (landing == catalogue) cataloguePut = put;
    else plan.puts.push_back(put);
  }
  if (cataloguePut) {
    // The operator's catalogue that the program cannot read is kept before the package's replaces it.
    if (!KeepSongsCsvIfUnread()) {
      LibraryChangeOutcome refused;
      refused.error = EIO;
      refused.failedAt = catalogue;
      log(L"읽지 못하는 songs.csv 를 복사해 두지 못해 설치하지 않음", "system/songs.csv", EIO);
      return refused;
    }
    plan.puts.push_back(*cataloguePut);
  }
  const LibraryChangeOutcome outcome = CommitLibraryChange(plan);
  if (!outcome.done) {
    const auto rel = relOf.find(outcome.failedAt);
    log(L"파일을 쓰지 못해 설치 전으로 되돌림", rel != relOf.end() ? rel->second : outcome.failedAt, outcome.error);
  }
  return outcome;
}

}  // namespace

GuardedInstallFiles::GuardedInstallFiles() {
  const fs::path root = plat::RootDir();
  for (const fs::path& program : ProgramFiles()) {
    if (program.empty()) continue;
    places_[ComparablePlace(program)] = "program";
    // Its name below the install folder, the root reached through a link or not.
    const fs::path rel = plat::WriteTargetOf(program).lexically_relative(plat::WriteTargetOf(root));
    if (!rel.empty() && *rel.begin() != "..") programNames_.insert(ComparablePath(rel.generic_string()));
  }
  // Places compare without regard to case: the names as the program spells them find them
  // without a folder listing.
  for (std::string_view written : kWrittenFiles) places_[ComparablePlace(root / written)] = std::string(written);
  places_.erase(std::string());
  presetsPlace_ = ComparablePlace(root / "presets");
}

std::string GuardedInstallFiles::Replaced(const std::string& rel, const fs::path& landing) const {
  const std::string name = ComparablePath(rel);
  if (programNames_.count(name)) return "program";
  for (std::string_view written : kWrittenFiles)
    if (name == written) return name;
  constexpr std::string_view kPresets = "presets/";
  const auto isPreset = [](std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           path.find('/', folder.size()) == std::string_view::npos && path.ends_with(".cfg");
  };
  if (isPreset(name, kPresets)) return name;
  const std::string place = LowerAscii(landing.generic_string());
  if (const auto it = places_.find(place); it != places_.end()) return it->second;
  if (!presetsPlace_.empty() && isPreset(place, presetsPlace_ + "/"))
    return std::string(kPresets) + place.substr(presetsPlace_.size() + 1);
  return {};
}

bool BaseMarkerPresent() {
  return Exists(plat::RealPath(L"<root>/pxr/DS1-P1.MID")) ||
         Exists(plat::RealPath(L"<root>/system/DS1-P1.MID"));
}

fs::path FindBaseRoot(const fs::path& dir, int depth) {
  if (Exists(dir / "pxr" / "DS1-P1.MID") || Exists(dir / "system" / "DS1-P1.MID")) return dir;
  if (depth <= 0) return {};
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    fs::path found = FindBaseRoot(it->path(), depth - 1);
    if (!found.empty()) return found;
  }
  return {};
}

std::wstring ListDirEntries(const fs::path& dir, bool& anyEntry) {
  anyEntry = false;
  std::wstring out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    anyEntry = true;
    out += Utf8ToWide(it->path().filename().string());
    if (it->is_directory(ec)) out += L'\\';
    out += L' ';
  }
  return out;
}

int RunTarExtract(const fs::path& zipPath, const fs::path& destDir) {
  std::error_code ec;
  fs::create_directories(destDir, ec);
  // Without -P, bsdtar refuses entries with ".." and absolute names.
  return plat::RunHiddenAndWaitOrEnd({"bsdtar", "-xf", zipPath.string(), "-C", destDir.string()}, kExtractWaitMs);
}

bool InstallBaseZip(const fs::path& zipPath, std::wstring* failure) {
  WaitForLibraryRecovery();
  const fs::path ext = ExtractDir();
  RemoveExtractDir();
  std::error_code ec;
  fs::create_directories(ext, ec);
  const std::set<std::string> refused = RefusedArchiveNames(zipPath);
  LibraryChangeStep("extract");
  const int tarExit = RunTarExtract(zipPath, ext);
  // A disk that filled up while unpacking leaves files cut short: nothing of them is installed.
  if (tarExit != 0) {
    const fs::path probe = ext / "space.probe";
    if (const int error = plat::TryCreateFile(probe); error != 0) {
      DebugLog(L"프로그램 업데이트: 압축을 다 풀지 못함 - " + SystemErrorText(error));
      if (failure) *failure = WriteFailureWord(error, probe);
      RemoveExtractDir();
      return false;
    }
  }
  bool any = false;
  std::wstring listing = ListDirEntries(ext, any);
  if (!any) {
    DebugLog(L"프로그램 업데이트: tar 추출 결과가 비어있음 - unzip 으로 재시도");
    // unzip strips "../" parts and a leading "/" from such names, refused above and not copied.
    plat::RunHiddenAndWaitOrEnd({"unzip", "-q", "-o", zipPath.string(), "-d", ext.string()}, kFallbackWaitMs);
    listing = ListDirEntries(ext, any);
  }
  DebugLog(L"프로그램 업데이트: zip 최상위 항목 = [" + listing + L"] (있음=" + (any ? L"1" : L"0") + L")");
  const fs::path root = FindBaseRoot(ext, 4);
  if (root.empty()) {
    DebugLog(L"프로그램 업데이트: 푼 내용 안에서 pxr\\DS1-P1.MID(또는 system\\DS1-P1.MID)를 못 찾음 - "
             L"위 '최상위 항목'을 확인해주세요(zip에 그 파일이 그 경로로 들어있는지)");
    return false;
  }
  const LibraryChangeOutcome outcome = CopyBaseRoot(ext, root, refused);
  RemoveExtractDir();
  if (!outcome.done && failure) *failure = NotDoneWord(outcome, L"");
  return outcome.done && BaseMarkerPresent();
}

bool BoardAnswers() { return HttpsRequest(WebHost(), L"/", L"GET", L"", "", nullptr).completed; }

std::wstring BoardSilentWord() {
  return WebHost() + L" 서버가 응답하지 않습니다(인터넷 연결 또는 서버 상태를 확인해주세요).";
}

bool IsWebPageAnswer(std::string_view body) { return LooksLikeHtmlPage(body, true, 32, 4); }

bool IsCutShortAnswer(bool completed, std::string_view body, uint64_t contentLength) {
  return completed && !IsWebPageAnswer(body) && contentLength != 0 && body.size() < contentLength;
}

bool IsCutShortDownload(const HttpResult& r) {
  return r.completed && !IsWebPageAnswer(r.body) && r.contentLength != 0 && r.bodySize < r.contentLength;
}

void PostReinstallProgress(int percent, std::wstring_view text) { PostUpdateDialogProgress(percent, text, 0, 0); }

void PostUpdateDone(std::wstring_view text) { PostScriptToPage(PageCall(L"updateDone", text)); }

void PostUpdateFailed(std::wstring_view text) { PostScriptToPage(PageCall(L"updateDone", text, -1, 1)); }

void ReportBaseZipDownloadProgress(uint64_t received, uint64_t total) {
  if (total == 0) return;
  int percent = std::min(80, static_cast<int>(static_cast<double>(received) * 35.0 / static_cast<double>(total) + 45.0));
  char mb[64];
  std::snprintf(mb, sizeof mb, "%.1f / %.1f MB", static_cast<double>(received) / 1048576.0,
                static_cast<double>(total) / 1048576.0);
  PostReinstallProgress(percent, L"기초파일(zip) 다운로드 중... " + Utf8ToWide(mb));
}

ReleaseSignature CheckBaseZipSignature(const fs::path& zipPath, std::wstring_view extraHeaders) {
  return FetchAndCheckReleaseSignature(zipPath, std::wstring(kBaseZipPath) + L".sig", extraHeaders,
                                       L"기초 zip(고정 URL):");
}

bool DownloadBaseZip(const fs::path& destPath, std::wstring_view extraHeaders,
                     std::function<void(uint64_t, uint64_t)> progress, int* writeError) {
  const std::wstring host = WebHost();
  // The zip goes to disk as it arrives, beside its place, and is renamed there once it is whole.
  const fs::path part = destPath.string() + ".part";
  HttpResult r;
  bool cut = false, page = false;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    r = HttpsDownload(host, kBaseZipPath, extraHeaders, part.string(), progress);
    if (writeError) *writeError = r.writeError;
    if (r.writeError != 0) {
      // Asking again cannot help a disk that is full.
      DebugLog(L"기초 zip(고정 URL): 받은 파일을 저장하지 못함 - " + SystemErrorText(r.writeError));
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
    page = IsWebPageAnswer(r.body);
    cut = IsCutShortDownload(r);
    DebugLog(L"기초 zip(고정 URL) 다운로드 시도" + Num(attempt) + L"/" + Num(kDownloadAttempts) + L" ok=" +
             Num(r.completed) + L" status=" + Num(r.status) + L" 받음=" + Num(static_cast<long long>(r.bodySize)) +
             L" 기대=" + Num(static_cast<long long>(r.contentLength)) + L" html=" + Num(page) + L" 잘림=" + Num(cut));
    if (r.completed && !r.body.empty() && !page && !cut) break;
    if (r.completed && !cut) break;  // an empty answer or a page: asking again changes nothing
  }
  if (r.completed && !r.body.empty() && !page && !cut) {
    std::error_code ec;
    fs::rename(part, destPath, ec);
    if (ec) {
      fs::remove(part, ec);
      DebugLog(L"기초 zip(고정 URL): 저장 파일 열기 실패 " + Utf8ToWide(destPath.string()));
      return false;
    }
    if (r.body.size() >= 2 && r.body[0] == 'P' && r.body[1] == 'K') return true;
    DebugLog(L"기초 zip(고정 URL): 받은 파일이 zip(PK)이 아님 - URL/권한 확인 필요(저장은 해둠)");
    return false;
  }
  std::error_code ec;
  fs::remove(part, ec);
  const std::wstring copy = L"<root>/system/debug_basezip_dl.html";
  plat::WriteFileAtomic(plat::RealPath(copy), r.body);
  DebugLog(L"기초 zip(고정 URL) 다운로드 실패 - 응답을 " + copy + L" 에 저장(HTML/권한오류/잘림 등 확인). URL=" + host +
           std::wstring(kBaseZipPath));
  return false;
}

namespace {

// The reinstall with the busy flag held; ends with exactly one PostUpdateDone or PostUpdateFailed.
void RunReinstall() {
  WaitForLibraryRecovery();
  if (!HasMemberAccount()) {
    PostUpdateFailed(L"회원 로그인 정보가 필요합니다.");
    return;
  }
  PostReinstallProgress(10, L"서버 로그인 중...");
  std::wstring diagnostics;
  const std::wstring cookies = GnuboardLoginViaWebView2(diagnostics);
  if (cookies.empty()) {
    DebugLog(L"zip 재설치: 로그인 실패");
    PostUpdateFailed(BoardAnswers() ? L"로그인에 실패했습니다(인터넷/계정 확인)." : BoardSilentWord());
    return;
  }
  const std::wstring cookieHeader = L"Cookie: " + cookies + L"\r\n";
  std::error_code ec;
  const fs::path dl = plat::RealPath(L"<root>/_dl");
  fs::create_directories(dl, ec);
  // From here until the install is over, a start that finds this record clears what it left.
  const fs::path zip = plat::RealPath(L"<root>/_dl/Tavelo.zip");
  const std::vector<fs::path> leftovers = {ExtractDir(), zip, zip.string() + ".part"};
  // The download and the unpacking go into the download folder: nothing through a link there.
  if (const fs::path link = WorkFolderLink(leftovers); !link.empty()) {
    DebugLog(L"zip 재설치: 작업 폴더 안의 링크라 받지 않음 - " + plat::WideFromPath(link));
    PostUpdateFailed(L"기초파일(zip)을 받지 않았습니다: " + WorkFolderLinkWord(link) + L" 예전 파일을 그대로 두었습니다.");
    return;
  }
  BeginLibraryChange(LibraryChangeKind::kBasePackage, leftovers);
  // However the steps before the install end, the record goes with what they left.
  struct EndRecord {
    const std::vector<fs::path>& leftovers;
    bool ended = false;
    ~EndRecord() {
      if (!ended) AbandonLibraryChange(leftovers);
    }
  } record{leftovers};
  PostReinstallProgress(45, L"기초파일(zip) 다운로드 중... (파일이 크면 몇 분 걸립니다)");
  DebugLog(L"zip 재설치: 고정 URL에서 기초 zip 다운로드 시작");
  LibraryChangeStep("download");
  int writeError = 0;
  if (!DownloadBaseZip(zip, cookieHeader, ReportBaseZipDownloadProgress, &writeError)) {
    DebugLog(L"zip 재설치: 고정 URL 다운로드 실패 - URL/권한/파일 존재 확인 필요");
    PostUpdateFailed(writeError != 0 ? L"기초파일(zip)을 받지 못했습니다: " + WriteFailureWord(writeError, zip) : kNotReceived);
    return;
  }
  LibraryChangeStep("check");
  if (CheckBaseZipSignature(zip, cookieHeader) != ReleaseSignature::kGood) {
    DebugLog(L"zip 재설치: 서명이 없거나 맞지 않아 설치하지 않음");
    std::error_code removeError;
    fs::remove(zip, removeError);
    PostUpdateFailed(kUnsignedBasePackage);
    return;
  }
  PostReinstallProgress(80, L"기초파일 설치(압축 해제) 중...");
  std::wstring failure;
  const bool installed = InstallBaseZip(zip, &failure);
  // The install's own change has ended (done or put back); a record of an install that never
  // reached its change goes now, leaving the archive and what was unpacked for the log's reader
  // until the next start.
  record.ended = true;
  AbandonLibraryChange({});
  RefreshHelpText(cookieHeader);
  if (!installed && !failure.empty()) {
    DebugLog(L"zip 재설치: 설치하지 못해 예전 파일 그대로 둠 - " + failure);
    PostUpdateFailed(L"기초파일(zip)을 설치하지 못했습니다: " + failure + L" 예전 파일을 그대로 두었습니다.");
  } else if (installed) {
    DebugLog(L"zip 재설치: 완료(고정 URL)");
    ReloadSongDbWithIndexes();
    PostSongListToPages();
    PostUpdateDone(L"기초파일(zip) 설치가 완료되었습니다.");
  } else {
    DebugLog(L"zip 재설치: 해제 후 기초파일 확인 실패(고정 URL) - zip 내용/구조 확인 필요");
    PostUpdateFailed(kNotReceived);
  }
}

}  // namespace

void ForceReinstallBaseZip() {
  uint8_t idle = 0;
  if (!Online.UpdateBusyFlag.compare_exchange_strong(idle, 1)) {
    PostUpdateFailed(L"다른 업데이트가 진행 중입니다. 잠시 후 다시 시도해주세요.");
    return;
  }
  MarkUpdateDialogRun(true);  // started from the page's dialog
  try {
    RunReinstall();
  } catch (const std::exception& e) {
    DebugLog(L"zip 재설치: 예외 " + Utf8ToWide(e.what()));
    PostUpdateFailed(kNotReceived);
  }
  MarkUpdateDialogRun(false);
  Online.UpdateBusyFlag.store(0);
}
