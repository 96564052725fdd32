#include "online/song_update.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/program_messages.h"
#include "base/text.h"
#include "online/account.h"
#include "online/base_package.h"
#include "online/library_change.h"
#include "online/package.h"
#include "online/text_refresh.h"
#include "online/update_dialog.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"

SongUpdateStateValues SongUpdateState;

namespace {

constexpr std::wstring_view kSystemDir = L"<root>/system/";
constexpr int kMaxBoardPages = 500;
constexpr size_t kPendingBatch = 200;

std::mutex textLock;
std::wstring resultText;
bool resultFailed = false;  // the run stopped before fetching: refused, not logged in, no board
std::optional<std::string> pendingListUpdate;  // see PostSongListUpdate

void SetResult(std::wstring text, bool failed = false) {
  std::lock_guard g(textLock);
  resultText = std::move(text);
  resultFailed = failed;
}

void WriteDebugFile(std::wstring_view name, std::string_view bytes) {
  auto path = plat::RealPath(std::wstring(kSystemDir) + std::wstring(name));
  if (!path.empty()) plat::WriteFileAtomic(path, bytes);
}

std::wstring ToLowerAscii(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// Case-blind match of a name against a pattern with one "*".
bool MatchesPattern(std::wstring_view name, std::wstring_view pattern) {
  std::wstring n = ToLowerAscii(std::wstring(name)), p = ToLowerAscii(std::wstring(pattern));
  size_t star = p.find(L'*');
  if (star == std::wstring::npos) return n == p;
  std::wstring_view head = std::wstring_view(p).substr(0, star), tail = std::wstring_view(p).substr(star + 1);
  return n.size() >= head.size() + tail.size() && std::wstring_view(n).starts_with(head) &&
         std::wstring_view(n).ends_with(tail);
}

// First run of ASCII digits in the name, 0 when none or too large.
int FirstNumberInName(std::wstring_view name) {
  size_t b = name.find_first_of(L"0123456789");
  if (b == std::wstring_view::npos) return 0;
  size_t e = name.find_first_not_of(L"0123456789", b);
  return LeadingInt(name.substr(b, e == std::wstring_view::npos ? std::wstring_view::npos : e - b), true);
}

// What the entries of one package share: each folder is listed once, the guarded files are
// found once.
struct PackagePaths {
  plat::PathResolver names;
  GuardedInstallFiles guarded;
};

// Where an entry goes: its path below the system folder, matched without regard to case, and
// where a write there lands. Folder links on the way are followed wherever they lead, as the
// program's own writers follow them (a song folder kept on another disk); `refusal` tells why
// an entry is not written.
struct EntryPlace {
  std::filesystem::path path, landing;
  std::wstring refusal;
};

EntryPlace PlaceOf(std::wstring_view name, PackagePaths& paths) {
  EntryPlace place;
  if (IsSafeEntryName(name)) {
    auto system = paths.names.RealPath(L"<root>/system").lexically_normal();
    place.path = paths.names.RealPath(std::wstring(kSystemDir) + std::wstring(name)).lexically_normal();
    auto rel = place.path.lexically_relative(system);
    if (place.path.empty() || rel.empty() || rel.native().starts_with("..") || rel.is_absolute()) place.path.clear();
  }
  if (place.path.empty()) {
    place.refusal = L"위험한 파일 이름이라 쓰지 않음";
    return place;
  }
  // A song file that is itself a link out of the root is left as it is: a package never writes
  // a file outside the install folder.
  place.landing = plat::InstallWriteTarget(place.path);
  if (place.landing.empty())
    place.refusal = L"설치 폴더 밖으로 이어지는 링크라 쓰지 않음";
  else if (!paths.guarded.Replaced("system/" + WideToUtf8(name), place.landing).empty())
    place.refusal = L"프로그램 파일이나 보호된 파일이라 쓰지 않음";
  return place;
}

// The report's line for a post with entries that were not written for a reason of their own:
// how many, the first few names (the log has each with its reason).
std::wstring RefusedEntriesLine(int id, const std::vector<std::wstring>& names) {
  constexpr size_t kNamed = 3, kNameChars = 80;
  std::wstring line = L"  wr_id=" + std::to_wstring(id) + L": 쓰지 않은 항목 " + std::to_wstring(names.size()) + L"개(";
  for (size_t i = 0; i < std::min(names.size(), kNamed); ++i) {
    if (i > 0) line += L", ";
    for (wchar_t c : std::wstring_view(names[i]).substr(0, kNameChars)) line += c < 0x20 ? L'?' : c;
  }
  if (names.size() > kNamed) line += L" 외 " + std::to_wstring(names.size() - kNamed) + L"개";
  return line + L") - 이유는 debug_log.txt 에\n";
}

void ReleaseRun() {
  MarkUpdateDialogRun(false);
  SongUpdateState.SongUpdateRunningFlag.store(0);
  DebugLog(L"실행 플래그 해제됨(함수 종료)");
  plat::PostWindowMessage(WM_RESTORE_FOCUS);
}

// The whole result on one line for the page's dialog: its lines joined, each trimmed.
std::wstring OneLine(std::wstring_view text) {
  std::wstring out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring line = TrimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (!out.empty()) out += L" / ";
    out += line;
  }
  return out;
}

void Run(bool automatic, bool& dialogOpen);

}  // namespace

bool SongUpdateFailed() {
  std::lock_guard g(textLock);
  return resultFailed;
}

std::wstring SongUpdateResultText() {
  std::lock_guard g(textLock);
  return resultText;
}

std::optional<std::string> TakePendingSongListUpdate() {
  std::lock_guard g(textLock);
  return std::exchange(pendingListUpdate, std::nullopt);
}

void PostUpdateModalProgress(int percent, std::wstring_view status, int done, int total) {
  PostUpdateDialogProgress(percent, status, done, total);
}

void ReportSongDownloadProgress(int id, int done, int total, uint64_t received, uint64_t announced) {
  std::wstring status = L"신곡 받는 중... (글 " + std::to_wstring(id) + L")\n";
  char buf[96];
  if (announced > 0) {
    uint64_t pct = std::min<uint64_t>(100, received * 100 / announced);
    std::snprintf(buf, sizeof buf, "%d%%  (%.1f MB / %.1f MB)", static_cast<int>(pct), received / 1048576.0,
                  announced / 1048576.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB 받음...", received / 1048576.0);
  }
  status += Utf8ToWide(buf);
  int overall = 0;
  if (total > 0) {
    double fraction = announced > 0 ? static_cast<double>(received) / static_cast<double>(announced) : 0.0;
    overall = static_cast<int>((done + fraction) * 100.0 / total);
  }
  PostUpdateModalProgress(overall, status, done, total);
}

namespace {

// Writes each entry of a package below the system folder as its data arrives: songs.csv is kept
// as catalogue rows, every other file goes through a temporary file beside its place.
class PackageEntryWriter : public ZipEntrySink {
 public:
  PackageEntryWriter(int id, PackageApplyResult& out, std::filesystem::path stageDir = {})
      : idText_(std::to_wstring(id)), out_(out), stageDir_(std::move(stageDir)) {}

  void EntryBegin(const std::wstring& name, uint64_t) override {
    name_ = name;
    catalogue_ = false;
    file_.reset();
    if (name.empty()) return;
    lower_ = ToLowerAscii(name);
    if (lower_ == L"songs.csv") {
      catalogue_ = true;
      rows_.clear();
      return;
    }
    // A folder entry names a folder that the package's files need to find in place.
    if (name.ends_with(L'/') && IsSafeEntryName(std::wstring_view(name).substr(0, name.size() - 1))) return;
    place_ = PlaceOf(name, paths_);
    if (!place_.refusal.empty()) {
      DebugLog(L"wr_id=" + idText_ + L" " + place_.refusal + L": " + name);
      out_.refusedEntries.push_back(name);
      return;
    }
    // A folder that cannot take the file (read-only, a link that leads nowhere) fails here.
    target_ = stageDir_.empty() ? place_.landing : stageDir_ / (WideToUtf8(idText_) + "_" + std::to_string(++staged_));
    file_.emplace(target_);
    if (!file_->ok()) Failed(file_->error());
  }

  void EntryData(std::string_view piece) override {
    if (catalogue_) rows_.append(piece);
    else if (file_) file_->Write(piece);
  }

  void EntryEnd() override {
    if (catalogue_) {
      ForEachTextLine(rows_, [&](std::string_view line) {
        if (!line.empty()) out_.catalogueRows.emplace_back(line);
      });
      rows_.clear();
      rows_.shrink_to_fit();
      return;
    }
    if (!file_) return;
    if (!file_->Commit(false)) {
      Failed(file_->error());
      return;
    }
    file_.reset();
    paths_.names.Add(place_.path);
    if (!stageDir_.empty()) out_.staged.push_back({target_, place_.landing, false, place_.path});
    ++out_.filesWritten;
    LibraryChangeStep("file", out_.filesWritten);
    out_.writtenNames.push_back(name_);
    if (lower_.ends_with(L".mid") || lower_.ends_with(L".txt")) {
      int number = FirstNumberInName(name_);
      if (number > 0) out_.songNumbers.push_back(number);
    }
  }

 private:
  // The log line names the entry and why the system refused it.
  void Failed(int error) {
    file_.reset();
    if (out_.writeError == 0) {
      out_.writeError = error;
      out_.writeErrorAt = place_.landing;
    }
    DebugLog(L"wr_id=" + idText_ + L" 파일 쓰기 실패: " + std::wstring(kSystemDir) + name_ + L" (" + SystemErrorText(error) +
             L")");
    out_.writeFailed = true;
  }

  std::wstring idText_;
  PackageApplyResult& out_;
  PackagePaths paths_;
  std::wstring name_, lower_;
  EntryPlace place_;
  std::optional<plat::FileReplacer> file_;  // the entry being written
  std::filesystem::path stageDir_;          // where files go instead of their places, when set
  std::filesystem::path target_;            // where the entry being written goes
  int staged_ = 0;
  bool catalogue_ = false;
  std::string rows_;  // songs.csv as it arrives
};

// The song files reach the disk before the post can be recorded as applied.
void FlushPackageFiles(PackageApplyResult& out) {
  if (out.filesWritten > 0 && !plat::FlushFileSystemOf(plat::RealPath(L"<root>/system"))) out.writeFailed = true;
}

}  // namespace

bool WritePackageEntries(std::string_view zip, int id, PackageApplyResult& out) {
  // The whole archive is walked once before anything is written.
  if (!CheckStoredZip(zip, out.entryCount)) return false;
  PackageEntryWriter writer(id, out);
  WalkStoredZip(zip, writer);
  FlushPackageFiles(out);
  return true;
}

bool WritePackageFile(const std::filesystem::path& file, int id, PackageApplyResult& out,
                      const std::filesystem::path& stageDir) {
  PackageEntryWriter writer(id, out, stageDir);
  const PackageFileCheck pass = ReadPackageFile(file, writer);
  out.entryCount = pass.entries;
  // A file that no longer reads as it did in the check leaves the post for the next run.
  if (!pass.unpacked) out.writeFailed = true;
  if (stageDir.empty()) FlushPackageFiles(out);
  return pass.unpacked;
}

void WriteSongNewCsv(const std::vector<int>& songNumbers) {
  if (songNumbers.empty()) return;
  std::unordered_set<int> wanted(songNumbers.begin(), songNumbers.end());
  std::optional<std::string> bytes;
  std::wstring refusal;
  {
    std::lock_guard lock(SongsCsvFileMutex());
    bytes = ReadSongsCsvBytes(refusal);
  }
  if (!bytes) {
    DebugLog(refusal.empty() ? std::wstring(L"song_new.csv: songs.csv를 못 열어 건너뜀")
                             : L"song_new.csv: songs.csv를 읽지 않고 건너뜀 - " + refusal);
    return;
  }
  std::string_view text(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string header;
  bool first = true;
  std::vector<std::string> rows;
  ForEachTextLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (first) {
      header = line;
      first = false;
      return;
    }
    std::vector<std::string> fields = SplitCsvLine(line);
    int key = fields.empty() ? 0 : LeadingInt(std::string_view(fields[0]), true);
    if (wanted.count(key)) rows.emplace_back(line);
  });
  if (rows.empty()) {
    DebugLog(L"song_new.csv: songs.csv에서 이번 신곡 id를 하나도 못 찾음(반영 순서 확인 필요)");
    return;
  }
  if (WriteSongNewCsvRows(header, rows))
    DebugLog(L"song_new.csv 생성(songs.csv에서 추출): 이번 업데이트 " + std::to_wstring(rows.size()) + L"곡 기록");
}

bool ReadSongBoard(std::wstring_view cookieHeader, std::vector<int>& posts, BoardDateMap& dates, HttpResult& firstPage,
                   int& pagesRead, bool logPages) {
  posts.clear();
  dates.clear();
  pagesRead = 0;
  std::set<int> all;
  for (int n = 1; n <= kMaxBoardPages; ++n) {
    HttpResult r = HttpsRequest(WebHost(), BoardListPath(kSongBoard, n), L"GET", cookieHeader, "", nullptr);
    if (!r.completed || r.body.empty()) {
      if (n == 1) return false;
      break;
    }
    ++pagesRead;
    std::vector<int> ids = ExtractWrIds(r.body, kSongBoard);
    BoardDateMap pageDates = ExtractWrIdDates(r.body, kSongBoard);
    size_t before = all.size();
    all.insert(ids.begin(), ids.end());
    for (auto& [id, date] : pageDates) dates.emplace(id, date);
    size_t added = all.size() - before;
    if (logPages)
      DebugLog(L"게시판 " + std::to_wstring(n) + L"페이지: 글 " + std::to_wstring(ids.size()) + L"개(새 " +
               std::to_wstring(added) + L"개), 누적 " + std::to_wstring(all.size()) + L"개");
    if (n == 1) firstPage = std::move(r);
    if (ids.empty() || added == 0) break;
  }
  posts.assign(all.rbegin(), all.rend());
  return true;
}

void CheckAndApplySongUpdate(bool automatic) {
  DebugLog(L"===== CheckAndApplySongUpdate 진입 =====");
  uint8_t expected = 0;
  if (!SongUpdateState.SongUpdateRunningFlag.compare_exchange_strong(expected, 1)) {
    SetResult(L"이미 신곡 업데이트를 확인하는 중입니다. 잠시 후 다시 시도해주세요.", true);
    DebugLog(L"이미 실행 중이라 즉시 리턴");
    return;
  }
  DebugLog(L"실행 플래그 획득 성공");
  RunSongUpdateWithFlag(automatic);
}

void RunSongUpdateWithFlag(bool automatic) {
  struct Release {
    ~Release() { ReleaseRun(); }
  } release;
  bool dialogOpen = false;
  MarkUpdateDialogRun(!automatic);
  try {
    Run(automatic, dialogOpen);
  } catch (...) {
    // The dialog this run opened must not stay busy.
    if (dialogOpen) PostScriptToPage(PageCall(L"updateDone", L"업데이트 중 오류가 발생했습니다. 다시 시도해주세요.", -1, 1));
    throw;
  }
}

namespace {

// Where a full reinstall holds the packages it fetched until all of them are in hand: beside the
// library, so that a library kept on another disk gets its packages from there. A run cut short
// leaves it behind; the next run clears it.
constexpr std::wstring_view kStagingDir = L"<root>/system/reinstall_staging";

std::filesystem::path StagedName(int id) { return "song_package_" + std::to_string(id) + ".pkg"; }

// Removes a file or folder when the scope ends, however it ends.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// What the packages of one run brought, counted as they are applied.
struct RunTally {
  std::vector<int> newSongs;      // numbers of every song file written
  std::vector<int> pendingSongs;  // numbers of packages without songs.csv whose rows are not made yet
  // The posts that brought them (post, list date): recorded once those rows are in songs.csv, so
  // that a run cut short before leaves them for the next run to fetch again.
  std::vector<std::pair<int, std::wstring>> waitingPosts;
  std::vector<int> recorded;          // posts this run recorded as applied
  int oldestUnlisted = INT_MAX;       // the oldest post left unrecorded for want of its rows
  int lastSaved = 0;                  // the post song_update.cfg names, as this run wrote it
  int appliedCount = 0, filesWritten = 0, rowsMerged = 0;
  // Songs whose rows could not reach songs.csv, and why: their files are in place, but the list
  // does not show them until songs.csv can be written again.
  size_t unlistedSongs = 0;
  std::wstring catalogueFailure;
  std::wstring newestDate;
  bool writeFailed = false;  // a package could not be written whole
  int writeError = 0;        // the first write's error number, and its file
  std::filesystem::path writeErrorAt;
  ReinstalledSongs reinstalled;  // what a full reinstall keeps
  // A full reinstall's staged files (later ones take an earlier one's place) and
  // its packages' catalogue rows, header first.
  std::vector<LibraryChangePlan::Put> staged;
  std::vector<std::string> stagedRows;
};

// What every post of a run shares.
struct PostContext {
  const std::wstring& cookieHeader;
  const BoardDateMap& dates;
  int total;
  std::wstringstream& report;
  AppliedPostSet& applied;
  RunTally& tally;
  const std::function<bool(const std::vector<int>&)>& regenerate;
};

// Fetches post `id`'s package into `file` and checks it whole (decryption and archive) without
// writing anything else. False, with its report line, when it is not in hand.
bool FetchPackage(PostContext& c, int id, int done, const std::filesystem::path& file, std::wstring& listDate) {
  const int total = c.total;
  std::wstring idText = std::to_wstring(id);
  PostUpdateModalProgress(done * 100 / total, L"곡 다운로드 중... (글 " + idText + L")", done, total);
  DebugLog(L"wr_id=" + idText + L" 글 페이지 요청 직전");
  HttpResult post = HttpsRequest(WebHost(), BoardPostPath(kSongBoard, id), L"GET", c.cookieHeader, "", nullptr);
  DebugLog(L"wr_id=" + idText + L" 글 페이지 요청 완료, ok=" + (post.completed ? L"1" : L"0"));
  if (!post.completed) {
    c.report << L"  wr_id=" << id << L": 글 페이지 요청 실패\n";
    return false;
  }
  WriteDebugFile(L"debug_post_" + idText + L".html", post.body);
  PostInfo info = ParsePostInfo(post.body, kSongBoard, id);
  DebugLog(L"wr_id=" + idText + L" ParsePostInfo 완료, found=1, downloadPath=" + info.downloadPath);
  listDate = GetPostListDate(c.dates, id);
  std::wstring used = (listDate.size() == 10 ? listDate : info.date).substr(0, 10);
  DebugLog(L"wr_id=" + idText + L" 작성일 판정: 목록date=[" + (listDate.empty() ? std::wstring(L"(없음)") : listDate) +
           L"] 상세date=[" + info.date + L"] -> 사용=[" + used + L"]");
  DebugLog(L"wr_id=" + idText + L" 첨부파일 다운로드 요청 직전");
  HttpResult answer = HttpsDownload(WebHost(), info.downloadPath, c.cookieHeader, file.string(),
                                    [id, done, total](uint64_t received, uint64_t announced) {
                                      ReportSongDownloadProgress(id, done, total, received, announced);
                                    });
  DebugLog(L"wr_id=" + idText + L" 첨부파일 다운로드 요청 완료, ok=" + (answer.completed ? L"1" : L"0") + L", 크기=" +
           std::to_wstring(answer.bodySize));
  if (answer.writeError != 0) {
    // Not the board's fault: the package could not be kept here (a full disk names its folder).
    c.report << L"  wr_id=" << id << L": 첨부파일을 저장하지 못함 - " << WriteFailureWord(answer.writeError, file) << L"\n";
    c.tally.writeFailed = true;
    if (c.tally.writeError == 0) {
      c.tally.writeError = answer.writeError;
      c.tally.writeErrorAt = file;
    }
    return false;
  }
  if (!answer.completed || answer.bodySize == 0 || answer.body.empty()) {
    c.report << L"  wr_id=" << id << L": 첨부파일 다운로드 실패(경로=" << info.downloadPath << L")\n";
    return false;
  }
  // The answer's head (kept with the download) tells a server page from a package.
  std::string head = PageHead(answer.body, 20);
  if (head.starts_with("<!doctype") || head.starts_with("<html")) {
    std::wstring name = L"debug_download_" + idText + L".html";
    // The page is moved into place rather than read: it may be as large as a download can be.
    std::error_code moveError;
    std::filesystem::rename(file, plat::RealPath(std::wstring(kSystemDir) + name), moveError);
    if (moveError) WriteDebugFile(name, answer.body);
    c.report << L"  wr_id=" << id << L": download.php가 파일 대신 HTML 페이지를 반환함(첨부파일이 실제로 없거나 접근 불가) - "
             << plat::ShownPath(std::wstring(kSystemDir) + name) << L"에 저장함\n";
    return false;
  }
  // A transfer that ended before the length the server announced is no package to decrypt.
  if (IsCutShortDownload(answer)) {
    c.report << L"  wr_id=" << id << L": 첨부파일이 끝까지 받아지지 않음(받은 " << answer.bodySize << L"바이트 / 알린 "
             << answer.contentLength << L"바이트)\n";
    return false;
  }
  // A first pass decrypts and walks the whole package without keeping it: its padding, known
  // only at the end, must be right before the second pass writes anything.
  LibraryChangeStep("check", done);
  const PackageFileCheck check = CheckPackageFile(file);
  DebugLog(L"wr_id=" + idText + L" AesDecryptCbc 완료, 입력=" + std::to_wstring(answer.bodySize) + L"바이트, 출력=" +
           std::to_wstring(check.decrypted ? check.plainBytes : 0) + L"바이트");
  if (!check.decrypted || check.plainBytes == 0) {
    c.report << L"  wr_id=" << id << L": AES 복호화 실패(파일 크기=" << answer.bodySize
             << L"바이트) - 키/IV 불일치 또는 파일이 암호화된 게 아닐 수 있음\n";
    return false;
  }
  DebugLog(L"wr_id=" + idText + L" ExtractStoredZip 완료, 성공=" + (check.unpacked ? L"1" : L"0") + L", 파일수=" +
           std::to_wstring(check.entries));
  if (!check.unpacked) {
    c.report << L"  wr_id=" << id << L": zip 해제 실패(압축 방식이 Store가 아니거나 zip이 아닐 수 있음)\n";
    return false;
  }
  return true;
}

// Counts post `id` as applied, for the report and the records (SaveRecordedPosts writes them).
void RecordPost(PostContext& c, int id, const std::wstring& listDate) {
  RunTally& tally = c.tally;
  ++tally.appliedCount;
  if (listDate.size() == 10 && (tally.newestDate.empty() || listDate > tally.newestDate)) tally.newestDate = listDate;
  c.report << L"  wr_id=" << id << L": 등록일(" << (listDate.empty() ? L"미확인" : listDate) << L") -> 받음\n";
  DebugLog(L"wr_id=" + std::to_wstring(id) + L" 받음 (등록일=[" + listDate + L"])");
  c.applied.insert(id);
  tally.recorded.push_back(id);
}

// Writes the applied set, and song_update.cfg with the newest post recorded that no older post of
// this run still waiting for its rows precedes: that file alone counts every post up to it as applied.
void SaveRecordedPosts(PostContext& c) {
  RunTally& tally = c.tally;
  int oldestLeft = tally.oldestUnlisted;
  for (const auto& waiting : tally.waitingPosts) oldestLeft = std::min(oldestLeft, waiting.first);
  int last = 0;
  for (int id : tally.recorded)
    if (id < oldestLeft) last = std::max(last, id);
  if (last > 0 && last != tally.lastSaved) {
    SaveLastAppliedSongPost(std::to_wstring(last));
    tally.lastSaved = last;
  }
  SaveAppliedPostIds(c.applied);
}

// Makes the rows of the songs waiting for them from their song texts (a batch of 200 or more, or
// the rest at the run's end), then records the posts that brought them. Posts whose rows could
// not be written stay unrecorded: the next run fetches them again.
void ListPendingSongs(PostContext& c, bool atEnd, int index) {
  RunTally& tally = c.tally;
  std::vector<int>& songs = tally.pendingSongs;
  std::sort(songs.begin(), songs.end());
  songs.erase(std::unique(songs.begin(), songs.end()), songs.end());
  DebugLog(atEnd ? L"마무리: 자투리 " + std::to_wstring(songs.size()) + L"곡 songs.csv 반영"
                 : L"신곡 중간 반영: " + std::to_wstring(songs.size()) + L"곡 songs.csv에 즉시 반영(중간에 멈춰도 유실 방지)");
  LibraryChangeStep(atEnd ? "rest" : "batch", index);
  const bool listed = c.regenerate(songs);
  LibraryChangeStep(atEnd ? "rested" : "batched", index);
  songs.clear();
  const bool recordsChange = listed && !tally.waitingPosts.empty();
  for (const auto& [id, listDate] : std::exchange(tally.waitingPosts, {})) {
    if (listed) {
      RecordPost(c, id, listDate);
      continue;
    }
    tally.oldestUnlisted = std::min(tally.oldestUnlisted, id);
    c.report << L"  wr_id=" << id << L": songs.csv 에 곡을 올리지 못해 다음에 다시 받음\n";
    DebugLog(L"wr_id=" + std::to_wstring(id) + L" songs.csv 반영 실패로 받은 글로 기록하지 않음");
  }
  if (recordsChange) SaveRecordedPosts(c);
}

// Writes a checked package into the system folder, merges its catalogue rows and records the post.
// A package without songs.csv waits for its songs' rows (ListPendingSongs) before it is recorded.
// With `stageDir` (a full reinstall) nothing of the library changes: the files go to that folder,
// the rows and the songs whose rows are made from their texts are kept in the tally, and the post
// is recorded once the whole change is in place.
void ApplyPackage(PostContext& c, int id, const std::filesystem::path& file, const std::wstring& listDate,
                  const std::filesystem::path& stageDir = {}) {
  RunTally& tally = c.tally;
  const bool staging = !stageDir.empty();
  std::wstring idText = std::to_wstring(id);
  PackageApplyResult pkg;
  WritePackageFile(file, id, pkg, stageDir);
  tally.newSongs.insert(tally.newSongs.end(), pkg.songNumbers.begin(), pkg.songNumbers.end());
  for (const std::wstring& name : pkg.writtenNames) tally.reinstalled.files.insert(ToLowerAscii(name));
  tally.staged.insert(tally.staged.end(), pkg.staged.begin(), pkg.staged.end());
  if (pkg.writeError != 0 && tally.writeError == 0) {
    tally.writeError = pkg.writeError;
    tally.writeErrorAt = pkg.writeErrorAt;
  }
  int merged = 0;
  if (!pkg.catalogueRows.empty()) {
    for (size_t i = 1; i < pkg.catalogueRows.size(); ++i) {
      std::vector<std::string> fields = SplitCsvLine(pkg.catalogueRows[i]);
      if (!fields.empty()) tally.reinstalled.rowKeys.insert(fields[0]);
    }
    if (staging) {
      if (tally.stagedRows.empty()) tally.stagedRows.push_back(pkg.catalogueRows.front());
      tally.stagedRows.insert(tally.stagedRows.end(), pkg.catalogueRows.begin() + 1, pkg.catalogueRows.end());
      merged = static_cast<int>(pkg.catalogueRows.size()) - 1;
    } else {
      LibraryChangeStep("merge", id);
      if (std::wstring why; !MergeSongsCsvRows(pkg.catalogueRows, merged, &why)) {
        // Rows that could not reach songs.csv would leave the songs unlisted for good.
        pkg.writeFailed = true;
        tally.unlistedSongs += pkg.catalogueRows.size() - 1;
        tally.catalogueFailure = why;
      }
      LibraryChangeStep("merged", id);
    }
  } else if (!pkg.songNumbers.empty()) {
    tally.pendingSongs.insert(tally.pendingSongs.end(), pkg.songNumbers.begin(), pkg.songNumbers.end());
  }
  tally.filesWritten += pkg.filesWritten;
  tally.rowsMerged += merged;
  const std::wstring refused = pkg.refusedEntries.empty() ? L"" : RefusedEntriesLine(id, pkg.refusedEntries);
  if (pkg.writeFailed) {
    // The files that were written stay; the post is fetched again by the next run.
    tally.writeFailed = true;
    c.report << L"  wr_id=" << id << L": 일부 파일을 쓰지 못해 다음에 다시 받음(파일 " << pkg.filesWritten << L"개 씀)\n"
             << refused;
    DebugLog(L"wr_id=" + idText + L" 파일 쓰기 실패가 있어 받은 글로 기록하지 않음");
  } else {
    c.report << L"  wr_id=" << id << L": 적용 성공(파일 " << pkg.entryCount << L"개)\n" << refused;
    DebugLog(L"wr_id=" + idText + L" 최종: updatedFilesCount=" + std::to_wstring(pkg.filesWritten) +
             L", mergedSongsCount=" + std::to_wstring(merged));
    if (!staging && pkg.catalogueRows.empty() && !pkg.songNumbers.empty()) {
      tally.waitingPosts.emplace_back(id, listDate);
      DebugLog(L"wr_id=" + idText + L" 곡 목록(songs.csv)에 오른 뒤에 받은 글로 기록");
    } else {
      RecordPost(c, id, listDate);
      if (!staging) SaveRecordedPosts(c);
    }
  }
  if (!staging && tally.pendingSongs.size() >= kPendingBatch) ListPendingSongs(c, false, id);
}

// The records of which posts were applied, for a full reinstall that applies them all again.
void ForgetAppliedPosts() {
  SaveAppliedPostIds({});
  for (const wchar_t* f : {L"song_update.cfg", L"post_songs.cfg", L"song_last_date.cfg"}) {
    std::error_code ec;
    if (auto path = plat::RealPath(std::wstring(kSystemDir) + f); !path.empty()) std::filesystem::remove(path, ec);
  }
}

// The old song files a full reinstall removes: the numbered song files of the system folder that
// its packages do not bring again.
std::vector<std::filesystem::path> OldSongFiles(const std::unordered_set<std::wstring>& kept) {
  std::vector<std::filesystem::path> out;
  auto dir = plat::RealPath(L"<root>/system");
  if (dir.empty()) return out;
  for (const std::string& raw : plat::ListNonFolderNames(dir, [](std::string_view) { return true; })) {
    std::wstring name = Utf8ToWide(raw);
    if (name.size() < 2 || name[1] < L'0' || name[1] > L'9' || kept.count(ToLowerAscii(name))) continue;
    for (const wchar_t* p : {L"P*.MID", L"P*.txt", L"J*.txt", L"C*.txt", L"E*.txt"})
      if (MatchesPattern(name, p)) {
        out.push_back(dir / raw);
        break;
      }
  }
  return out;
}

// A full reinstall takes the place of the whole library: every package is fetched and checked
// whole beside it, its files and the new catalogue are staged there, and only then does the
// library change, in one step a crash cannot split. False (with the result set, failure first)
// when the library was left as it was.
bool RunFullReinstall(PostContext& post, const std::vector<int>& fetch, std::wstringstream& report) {
  RunTally& tally = post.tally;
  const std::filesystem::path staging = plat::RealPath(kStagingDir);
  const std::filesystem::path packages = staging / "packages", fresh = staging / "new";
  BeginLibraryChange(LibraryChangeKind::kFullReinstall, {staging});
  auto notDone = [&](const std::wstring& why) {
    AbandonLibraryChange({staging});
    DebugLog(L"전체곡 재설치: 하지 않음 - " + why);
    SetResult(L"전체곡 재설치를 하지 않았습니다: " + why + L"\n" + report.str(), true);
    return false;
  };
  std::error_code dirError;
  std::filesystem::create_directories(packages, dirError);
  std::filesystem::create_directories(fresh, dirError);
  std::vector<std::pair<int, std::wstring>> inHand;  // post, its list date
  int processed = 0;
  for (int id : fetch) {
    LibraryChangeStep("download", processed);
    std::wstring listDate;
    if (FetchPackage(post, id, processed++, packages / StagedName(id), listDate)) inHand.emplace_back(id, listDate);
  }
  if (inHand.empty() || inHand.size() < fetch.size()) {
    DebugLog(L"전체곡 재설치: 받을 곡을 모두 받지 못해 기존 곡을 그대로 둠 (받음 " + std::to_wstring(inHand.size()) + L" / " +
             std::to_wstring(fetch.size()) + L")");
    if (tally.writeError != 0) return notDone(WriteFailureWord(tally.writeError, tally.writeErrorAt) + L" 기존 곡을 그대로 둡니다.");
    return notDone(fetch.empty() ? L"게시판에 받을 글이 없어 기존 곡을 그대로 둡니다." : L"받지 못한 글이 있어 기존 곡을 그대로 둡니다.");
  }
  PostUpdateModalProgress(99, L"받은 곡 " + std::to_wstring(post.total) + L"개 설치 중...", post.total, post.total);
  for (auto& [id, listDate] : inHand) {
    ApplyPackage(post, id, packages / StagedName(id), listDate, fresh);
    std::error_code ec;
    std::filesystem::remove(packages / StagedName(id), ec);
  }
  if (tally.writeFailed)
    return notDone((tally.writeError != 0 ? WriteFailureWord(tally.writeError, tally.writeErrorAt) + L" "
                                          : std::wstring(L"쓰지 못한 곡이 있어 ")) +
                   L"예전 곡을 지우지 않았습니다.");

  LibraryChangePlan plan;
  plan.kind = LibraryChangeKind::kFullReinstall;
  plan.trash = staging / "trash";
  plan.cleared = {staging};
  // A later package's file takes an earlier one's place.
  std::unordered_map<std::string, size_t> byPlace;
  for (const LibraryChangePlan::Put& put : tally.staged) {
    auto [it, inserted] = byPlace.try_emplace(put.place.string(), plan.puts.size());
    if (inserted) {
      plan.puts.push_back(put);
    } else {
      std::error_code ec;
      std::filesystem::remove(plan.puts[it->second].staged, ec);
      plan.puts[it->second].staged = put.staged;
    }
  }
  plan.removes = OldSongFiles(tally.reinstalled.files);
  std::sort(tally.pendingSongs.begin(), tally.pendingSongs.end());
  tally.pendingSongs.erase(std::unique(tally.pendingSongs.begin(), tally.pendingSongs.end()), tally.pendingSongs.end());
  plan.rebuiltSongs = tally.pendingSongs;
  tally.reinstalled.rebuiltSongs.insert(tally.pendingSongs.begin(), tally.pendingSongs.end());
  tally.pendingSongs.clear();
  // The new catalogue: the packages' rows, and of the old rows only those of songs it brings again.
  const std::filesystem::path catalogue = staging / "songs.csv";
  std::vector<std::string> lines = tally.stagedRows;
  if (lines.empty()) lines.push_back(std::string(kSongsCsvHeader));
  int merged = 0, dropped = 0;
  std::wstring why;
  const ReinstalledSongs& kept = tally.reinstalled;
  if (!StageSongsCsvRows(lines,
                         [&](std::string_view key) {
                           if (kept.rowKeys.count(std::string(key))) return true;
                           const int number = LeadingInt(key, true);
                           return number > 0 && kept.rebuiltSongs.count(number) > 0;
                         },
                         catalogue, merged, dropped, &why))
    return notDone(L"곡 목록(songs.csv)을 만들지 못해 예전 곡을 지우지 않았습니다 - " + why);
  plan.puts.push_back({catalogue, plat::RealPath(kSongsCsvPath)});
  const LibraryChangeOutcome outcome = CommitLibraryChange(plan);
  if (!outcome.done)
    return notDone(NotDoneWord(outcome, L"예전 곡을 그대로 두었습니다."));
  DebugLog(L"전체(클린) 재설치: 새로 받지 않은 곡 파일 " + std::to_wstring(plan.removes.size()) + L"개, songs.csv 줄 " +
           std::to_wstring(dropped) + L"개 삭제");
  // The records start again with the posts of this reinstall.
  ForgetAppliedPosts();
  SaveAppliedPostIds(post.applied);
  if (!inHand.empty()) SaveLastAppliedSongPost(std::to_wstring(inHand.back().first));
  return true;
}

void Run(bool automatic, bool& dialogOpen) {
  WaitForLibraryRecovery();
  {
    // What a full reinstall cut short had fetched is of no use to this run.
    std::error_code ec;
    if (auto staging = plat::RealPath(kStagingDir); !staging.empty()) std::filesystem::remove_all(staging, ec);
  }
  if (!HasMemberAccount()) {
    SetResult(plat::ShownPath(L"<root>/license.cfg") + L"에 mb_id/mb_pw가 모두 설정되어 있어야 합니다.", true);
    DebugLog(L"license.cfg 비어있어 리턴");
    return;
  }
  DebugLog(L"GnuboardLoginViaWebView2 호출 직전");
  std::wstring diagnostics;
  std::wstring cookies = GnuboardLoginViaWebView2(diagnostics);
  DebugLog(L"GnuboardLoginViaWebView2 반환됨, cookie 비어있음=" + std::wstring(cookies.empty() ? L"1" : L"0"));
  if (cookies.empty()) {
    SetResult((BoardAnswers() ? WebHost() + L" 로그인에 실패했습니다." : BoardSilentWord()) + L"\n" + diagnostics, true);
    return;
  }
  std::wstring cookieHeader = L"Cookie: " + cookies + L"\r\n";
  RefreshHelpText(cookieHeader);

  DebugLog(L"게시판 목록 요청 직전(전체 페이지 순회)");
  std::vector<int> posts;
  BoardDateMap dates;
  HttpResult firstPage;
  int pagesRead = 0;
  if (!ReadSongBoard(cookieHeader, posts, dates, firstPage, pagesRead, true)) {
    SetResult(L"신곡 게시판(tavelo_download_6)을 불러오지 못했습니다.\n로그인 쿠키: " + cookies + L"\n[로그인 진단]\n" +
              diagnostics, true);
    return;
  }
  DebugLog(L"게시판 전체 " + std::to_wstring(pagesRead) + L"페이지 순회 완료: 총 글 " + std::to_wstring(posts.size()) +
           L"개, 작성일 " + std::to_wstring(dates.size()) + L"건");
  WriteDebugFile(L"debug_songlist.html", firstPage.body);
  DebugLog(L"진단: 신곡 게시판 목록 HTML(1페이지)을 debug_songlist.html 에 저장");
  DebugLog(L"목록에서 작성일 파싱: " + std::to_wstring(dates.size()) + L"건");
  std::wstring dateLine;
  for (auto& [id, date] : dates) dateLine += L"wr" + std::to_wstring(id) + L"=" + date + L" ";
  DebugLog(L"진단: 목록 작성일 = " + (dates.empty() ? std::wstring(L"(하나도 못 뽑음 - 목록 날짜 형식이 예상과 다름)") : dateLine));
  if (posts.empty()) {
    SetResult(L"신곡 게시판에서 게시글을 찾지 못했습니다.\n로그인 쿠키: " + cookies + L"\n게시판 페이지 제목: " +
              ExtractPostTitle(firstPage.body) + L"\n[로그인 진단]\n" + diagnostics, true);
    return;
  }
  bool full = SongUpdateState.SongUpdateFullFlag.load() != 0;
  std::wstring lastDate = full ? std::wstring() : LoadSongLastDate();
  DebugLog(L"신곡 기준: 마지막 받은 등록일 lastDate=[" + (lastDate.empty() ? std::wstring(L"(없음)") : lastDate) + L"]");
  AppliedPostSet applied = full ? AppliedPostSet() : LoadAppliedPostIds();
  DebugLog(L"신곡 기준(집합): 이미 받은 글 " + std::to_wstring(applied.size()) +
           L"개 - 집합에 없는 글은 전부 새 글(실패했던 글 포함)로 재시도");

  std::vector<int> fetch;
  for (int id : posts)
    if (!GetPostListDate(dates, id).empty() && !applied.count(id)) fetch.push_back(id);
  std::sort(fetch.begin(), fetch.end());
  const int total = static_cast<int>(fetch.size());

  std::wstringstream report;
  report << L"게시판 글 " << posts.size() << L"개, 마지막 받은 등록일 " << (lastDate.empty() ? L"(없음)" : lastDate)
         << L", 새로 받을 글 " << total << L"개\n";
  if (automatic && total > 0) {
    PostScriptToPage(GuardedScript(L"window.__autoCloseUpdate=true; openUpdateModal(); updateRunning=true; var "
                                   L"sb=document.getElementById('update-start-btn'); if(sb) sb.disabled=true; "
                                   L"if(typeof __updStartWatch==='function') __updStartWatch();"));
    dialogOpen = true;
    MarkUpdateDialogRun(true);
  }
  if (total > 0)
    PostUpdateModalProgress(0, L"새 곡 " + std::to_wstring(total) + L"개 확인 - 다운로드 시작...", 0, total);
  else
    PostUpdateModalProgress(100, L"새로 받을 곡이 없습니다(이미 최신).", 0, 0);

  RunTally tally;
  tally.newestDate = lastDate;
  auto regenerate = [&](const std::vector<int>& songs) {
    tally.reinstalled.rebuiltSongs.insert(songs.begin(), songs.end());
    if (std::wstring why; !RegenerateSongsCsv(songs, false, &why)) {
      tally.unlistedSongs += songs.size();
      tally.catalogueFailure = why;
      return false;
    }
    return true;
  };
  PostContext post{cookieHeader, dates, total, report, applied, tally, regenerate};
  std::error_code dirError;
  std::filesystem::create_directories(plat::RealPath(L"<root>/_dl"), dirError);
  if (!full) {
    int processed = 0;
    for (int id : fetch) {
      // The package goes to disk as it arrives and is read back in pieces, never whole.
      const std::filesystem::path part = plat::RealPath(L"<root>/_dl/song_package_" + std::to_wstring(id) + L".part");
      RemoveOnExit removePart{part};
      std::wstring listDate;
      if (FetchPackage(post, id, processed++, part, listDate)) ApplyPackage(post, id, part, listDate);
    }
  } else if (!RunFullReinstall(post, fetch, report)) {
    return;
  }

  // The rest of the rows first: the posts waiting for them count among the applied ones after it.
  if (!tally.pendingSongs.empty()) {
    ListPendingSongs(post, true, 0);
  } else if (tally.appliedCount > 0) {
    DebugLog(L"마무리: 남은 자투리 없음(번들 songs.csv로 반영됐거나, 중간 반영에서 이미 다 처리됨)");
  }
  if (tally.newestDate.size() == 10 && tally.newestDate != lastDate) {
    SaveSongLastDate(tally.newestDate);
    DebugLog(L"마지막 받은 등록일 저장 = [" + tally.newestDate + L"]");
  }
  std::vector<int>& newSongs = tally.newSongs;
  std::sort(newSongs.begin(), newSongs.end());
  newSongs.erase(std::unique(newSongs.begin(), newSongs.end()), newSongs.end());
  if (!newSongs.empty()) WriteSongNewCsv(newSongs);
  const bool songsGone = ReloadSongDbWithIndexes();
  {
    std::lock_guard g(textLock);
    pendingListUpdate.reset();
  }
  std::optional<std::string> listUpdate;
  if (songsGone) {
    // A merge would leave the gone songs on the page, where they could still be reserved.
    DebugLog(L"화면 곡목록 갱신: 목록에서 빠진 곡이 있어 전체 " + std::to_wstring(GetSongCount()) + L"곡 다시 심음");
    listUpdate = std::string();
  } else if (tally.appliedCount > 0) {
    listUpdate = PostSongListUpdate(newSongs);
  }
  std::wstring result;
  if (tally.writeFailed && tally.writeError != 0) result = L"일부 곡을 쓰지 못했습니다: " + WriteFailureWord(tally.writeError, tally.writeErrorAt) + L"\n";
  if (tally.appliedCount > 0) {
    result += std::wstring(!tally.catalogueFailure.empty() ? L"[신곡 업데이트 - 곡 목록 반영 실패] "
                           : tally.writeFailed         ? L"[신곡 업데이트 - 일부 실패] "
                                                       : L"[신곡 업데이트 완료] ") +
             std::to_wstring(tally.appliedCount) + L"건 받음(파일 " + std::to_wstring(tally.filesWritten) + L"개, songs.csv " +
             std::to_wstring(tally.rowsMerged) + L"곡). 마지막 받은 등록일: " +
             (tally.newestDate.empty() ? std::wstring(L"-") : tally.newestDate) + L"\n" + report.str();
  } else {
    result += report.str();
  }
  if (!tally.catalogueFailure.empty())
    result += L"  songs.csv 에 " + std::to_wstring(tally.unlistedSongs) + L"곡을 쓰지 못함 - " + tally.catalogueFailure + L"\n";
  const bool partFailed = tally.writeFailed || !tally.catalogueFailure.empty();
  SetResult(result, partFailed);
  if (!automatic) {
    std::lock_guard g(textLock);
    pendingListUpdate = std::move(listUpdate);
  } else {
    if (tally.appliedCount > 0 || total > 0) {
      MarkUpdateDialogRun(false);
      // A run that failed in part shows its whole result, failure first; one that did not, its summary.
      PostScriptToPage(PageCall(L"updateDone", partFailed ? OneLine(result) : OneLine(result.substr(0, result.find(L'\n'))),
                                GetSongCount(), partFailed ? 1 : 0));
      dialogOpen = false;
    }
    if (listUpdate) PostSongListRefresh(*listUpdate);
  }
}

}  // namespace

