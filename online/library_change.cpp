#include "online/library_change.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalHead = "tavelo library change 1";
constexpr uint64_t kJournalMaxBytes = 256ULL << 20;

std::mutex recoveryLock;
std::condition_variable recoveryDone;
bool recoveryPending = false;  // guarded by recoveryLock

std::mutex hookLock;
std::function<void(std::string_view, int)> stepHook;

fs::path JournalPath() { return plat::RealPath(L"<root>/library_change.journal"); }

// A path in the journal: its bytes, with the few that would break a line or a field escaped.
std::string Escape(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == '%') out += "%25";
    else if (c == '\t') out += "%09";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

fs::path Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      if (hex == "25") out += '%';
      else if (hex == "09") out += '\t';
      else if (hex == "0A") out += '\n';
      else if (hex == "0D") out += '\r';
      else {
        out += s[i];
        continue;
      }
      i += 2;
    } else {
      out += s[i];
    }
  }
  return fs::path(out);
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t tab = line.find('\t', pos);
    out.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
    if (tab == std::string_view::npos) return out;
    pos = tab + 1;
  }
}

const char* KindName(LibraryChangeKind kind) { return kind == LibraryChangeKind::kBasePackage ? "base" : "full"; }

bool Present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

fs::path RemoveTrash(const LibraryChangePlan& plan, size_t i) { return plan.trash / ("r" + std::to_string(i)); }
fs::path PutTrash(const LibraryChangePlan& plan, size_t i) { return plan.trash / ("p" + std::to_string(i)); }

// Copies a file through a temporary file beside `to`; 0 or the error number.
int CopyThrough(const fs::path& from, const fs::path& to) {
  plat::FileReplacer out(to);
  if (!out.ok()) return out.error();
  const bool read = plat::ReadFileBlocks(from, size_t{1} << 20, uint64_t{1} << 48,
                                         [&out](std::string_view block) { return out.Write(block); });
  if (!read) return out.error() != 0 ? out.error() : EIO;
  std::error_code ec;
  const fs::perms perms = fs::status(from, ec).permissions();
  if (!ec) out.SetPermissions(perms);
  out.Commit(true);
  return out.error();
}

// Moves a file, replacing what stands at `to`: a rename, or across file systems a copy and then
// the removal of the original. 0 or the error number.
int MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return 0;
  if (ec.value() != EXDEV) return ec.value();
  if (const int error = CopyThrough(from, to); error != 0) return error;
  fs::remove(from, ec);
  return 0;
}

// Keeps what stands at `place` in the trash without taking it away: a hard link, else a copy.
int KeepCopy(const fs::path& place, const fs::path& kept) {
  std::error_code ec;
  fs::create_hard_link(place, kept, ec);
  if (!ec) return 0;
  return CopyThrough(place, kept);
}

bool IsCatalogue(const fs::path& place) { return place == plat::RealPath(kSongsCsvPath); }

std::string JournalText(const LibraryChangePlan& plan, bool commit) {
  std::string text = std::string(kJournalHead) + "\nkind\t" + KindName(plan.kind) + "\nstate\t" +
                     (commit ? "commit" : "preparing") + "\ntrash\t" + Escape(plan.trash) + "\n";
  for (const fs::path& c : plan.cleared) text += "clear\t" + Escape(c) + "\n";
  for (const fs::path& r : plan.removes) text += "remove\t" + Escape(r) + "\n";
  for (const auto& p : plan.puts)
    text += "put\t" + Escape(p.staged) + "\t" + Escape(p.place) + (p.existed ? "\tkept\n" : "\tnew\n");
  if (!plan.rebuiltSongs.empty()) {
    text += "rebuild";
    for (int n : plan.rebuiltSongs) text += "\t" + std::to_string(n);
    text += "\n";
  }
  return text + "end\n";
}

// A path the change may touch: below the install root, with no step back out of it. The journal
// is the program's own, but a record naming anything else (edited by hand, or from another
// install) is not acted on.
bool InsideRoot(const fs::path& p) {
  const fs::path root = JournalPath().parent_path().lexically_normal();
  const fs::path below = p.lexically_normal().lexically_relative(root);
  return p.is_absolute() && !below.empty() && below != "." && *below.begin() != "..";
}

bool AllInsideRoot(const LibraryChangePlan& plan) {
  if (!plan.trash.empty() && !InsideRoot(plan.trash)) return false;
  for (const fs::path& c : plan.cleared)
    if (!InsideRoot(c)) return false;
  for (const fs::path& r : plan.removes)
    if (!InsideRoot(r)) return false;
  for (const auto& p : plan.puts)
    if (!InsideRoot(p.staged) || !InsideRoot(p.place)) return false;
  return true;
}

// The journal as written; nothing when it is missing, cut, unknown or naming a path outside the
// install root. `commit` tells its state.
std::optional<LibraryChangePlan> ReadJournal(bool& commit, bool& unreadable) {
  unreadable = false;
  const fs::path path = JournalPath();
  if (!Present(path)) return std::nullopt;
  const std::optional<std::string> bytes = plat::ReadFileBytes(path, kJournalMaxBytes);
  LibraryChangePlan plan;
  bool head = false, end = false, kind = false;
  commit = false;
  if (bytes) {
    ForEachTextLine(*bytes, [&](std::string_view line) {
      if (!head) {
        head = line == kJournalHead;
        return;
      }
      const std::vector<std::string_view> f = Fields(line);
      if (f[0] == "end") end = true;
      else if (f[0] == "kind" && f.size() == 2) {
        kind = true;
        plan.kind = f[1] == "base" ? LibraryChangeKind::kBasePackage : LibraryChangeKind::kFullReinstall;
      } else if (f[0] == "state" && f.size() == 2) commit = f[1] == "commit";
      else if (f[0] == "trash" && f.size() == 2) plan.trash = Unescape(f[1]);
      else if (f[0] == "clear" && f.size() == 2) plan.cleared.push_back(Unescape(f[1]));
      else if (f[0] == "remove" && f.size() == 2) plan.removes.push_back(Unescape(f[1]));
      else if (f[0] == "put" && f.size() >= 3)
        plan.puts.push_back({Unescape(f[1]), Unescape(f[2]), f.size() < 4 || f[3] != "new"});
      else if (f[0] == "rebuild")
        for (size_t i = 1; i < f.size(); ++i)
          if (const int n = LeadingInt(f[i], true); n > 0) plan.rebuiltSongs.push_back(n);
    });
  }
  if (!head || !end || !kind || (commit && plan.trash.empty()) || !AllInsideRoot(plan)) {
    unreadable = true;
    return std::nullopt;
  }
  return plan;
}

void ClearFolders(const std::vector<fs::path>& folders) {
  for (const fs::path& f : folders) {
    std::error_code ec;
    fs::remove_all(f, ec);
  }
}

void DropJournal() {
  std::error_code ec;
  fs::remove(JournalPath(), ec);
}

// The steps of a committed change, each done unless already done: what goes to the trash, the
// new files in, songs.csv last, then the rebuilt rows. Safe to run again after a crash.
LibraryChangeOutcome CarryOut(const LibraryChangePlan& plan) {
  LibraryChangeOutcome out;
  auto fail = [&](int error, const fs::path& at) {
    out.error = error;
    out.failedAt = at;
    DebugLog(L"곡 라이브러리 변경: 실패 - " + Utf8ToWide(at.string()) + L" (" + SystemErrorText(error) + L")");
    return out;
  };
  for (size_t i = 0; i < plan.removes.size(); ++i) {
    LibraryChangeStep("remove", static_cast<int>(i));
    const fs::path& place = plan.removes[i];
    if (!Present(place) || Present(RemoveTrash(plan, i))) continue;
    if (const int error = MoveFile(place, RemoveTrash(plan, i)); error != 0) return fail(error, place);
  }
  for (size_t i = 0; i < plan.puts.size(); ++i) {
    const auto& put = plan.puts[i];
    const bool catalogue = IsCatalogue(put.place);
    LibraryChangeStep(catalogue ? "catalogue" : "move", static_cast<int>(i));
    if (!Present(put.staged)) continue;
    if (put.existed && Present(put.place) && !Present(PutTrash(plan, i)))
      if (const int error = KeepCopy(put.place, PutTrash(plan, i)); error != 0) return fail(error, put.place);
    std::error_code ec;
    fs::create_directories(put.place.parent_path(), ec);
    std::optional<std::lock_guard<std::mutex>> csvLock;
    if (catalogue) csvLock.emplace(SongsCsvFileMutex());
    if (const int error = MoveFile(put.staged, put.place); error != 0) return fail(error, put.place);
  }
  if (!plan.rebuiltSongs.empty()) {
    std::wstring why;
    if (!RegenerateSongsCsv(plan.rebuiltSongs, false, &why))
      DebugLog(L"곡 라이브러리 변경: 곡 텍스트에서 만든 줄을 songs.csv 에 넣지 못함 - " + why);
  }
  out.done = true;
  return out;
}

// Puts back what was there: new files out (or their old ones back), then what went.
void PutBack(const LibraryChangePlan& plan) {
  for (size_t i = plan.puts.size(); i-- > 0;) {
    const auto& put = plan.puts[i];
    std::error_code ec;
    if (Present(PutTrash(plan, i))) {
      std::optional<std::lock_guard<std::mutex>> csvLock;
      if (IsCatalogue(put.place)) csvLock.emplace(SongsCsvFileMutex());
      MoveFile(PutTrash(plan, i), put.place);
    } else if (!put.existed && !Present(put.staged) && Present(put.place)) {
      fs::remove(put.place, ec);
    }
  }
  for (size_t i = plan.removes.size(); i-- > 0;)
    if (Present(RemoveTrash(plan, i)) && !Present(plan.removes[i])) MoveFile(RemoveTrash(plan, i), plan.removes[i]);
}

// Whether everything the journal moves in is still in hand (staged, or already in place).
bool CanFinish(const LibraryChangePlan& plan) {
  for (size_t i = 0; i < plan.puts.size(); ++i) {
    const auto& put = plan.puts[i];
    if (Present(put.staged)) continue;
    // Moved in already: the new file stands there, and what stood there before is in the trash.
    const bool movedIn = Present(put.place) && (!put.existed || Present(PutTrash(plan, i)));
    if (!movedIn) return false;
  }
  return true;
}

std::wstring RecoveryWord(LibraryChangeKind kind, bool finished, bool touched) {
  if (kind == LibraryChangeKind::kBasePackage) {
    if (finished) return L"중간에 끊긴 기초파일(zip) 설치를 마저 끝냈습니다.";
    return touched ? L"중간에 끊긴 기초파일(zip) 설치를 되돌려 예전 파일을 그대로 두었습니다."
                   : L"기초파일(zip) 설치가 중간에 끊겨 설치하지 않았습니다. 예전 파일 그대로입니다.";
  }
  if (finished) return L"중간에 끊긴 전체곡 재설치를 마저 끝냈습니다. 곡 목록은 새로 받은 곡입니다.";
  return touched ? L"중간에 끊긴 전체곡 재설치를 되돌려 예전 곡을 그대로 두었습니다."
                 : L"전체곡 재설치가 중간에 끊겨 하지 않았습니다. 예전 곡 그대로입니다.";
}

}  // namespace

void SetLibraryChangeStepHookForTest(std::function<void(std::string_view, int)> hook) {
  std::lock_guard g(hookLock);
  stepHook = std::move(hook);
}

void LibraryChangeStep(std::string_view step, int index) {
  std::function<void(std::string_view, int)> hook;
  {
    std::lock_guard g(hookLock);
    hook = stepHook;
  }
  if (hook) hook(step, index);
}

bool BeginLibraryChange(LibraryChangeKind kind, const std::vector<fs::path>& cleared) {
  LibraryChangePlan plan;
  plan.kind = kind;
  plan.cleared = cleared;
  return plat::WriteFileAtomic(JournalPath(), JournalText(plan, false));
}

void AbandonLibraryChange(const std::vector<fs::path>& cleared) {
  DropJournal();
  ClearFolders(cleared);
}

LibraryChangeOutcome CommitLibraryChange(const LibraryChangePlan& planned) {
  LibraryChangePlan plan = planned;
  for (auto& put : plan.puts) put.existed = Present(put.place);
  std::error_code ec;
  fs::create_directories(plan.trash, ec);
  // What is staged reaches the disk before the journal says it is there to move in.
  plat::FlushFileSystemOf(plan.trash);
  if (!plat::WriteFileAtomic(JournalPath(), JournalText(plan, true))) {
    LibraryChangeOutcome out;
    out.error = ENOSPC;
    out.failedAt = JournalPath();
    if (const int error = plat::TryCreateFile(JournalPath().string() + ".probe"); error != 0) out.error = error;
    AbandonLibraryChange(plan.cleared);
    return out;
  }
  LibraryChangeOutcome out = CarryOut(plan);
  if (!out.done) PutBack(plan);
  // Done or put back, the change is over: its record goes first, then what it kept.
  DropJournal();
  ClearFolders(plan.cleared);
  ClearFolders({plan.trash});
  return out;
}

void MarkLibraryRecoveryPending() {
  std::lock_guard g(recoveryLock);
  recoveryPending = true;
}

void WaitForLibraryRecovery() {
  std::unique_lock g(recoveryLock);
  recoveryDone.wait(g, [] { return !recoveryPending; });
}

LibraryRecovery RecoverLibraryChange() {
  struct Done {
    ~Done() {
      {
        std::lock_guard g(recoveryLock);
        recoveryPending = false;
      }
      recoveryDone.notify_all();
    }
  } done;
  LibraryRecovery r;
  bool commit = false, unreadable = false;
  const std::optional<LibraryChangePlan> plan = ReadJournal(commit, unreadable);
  if (unreadable) {
    // A record this program cannot read is kept for whoever can; the library is left as it is.
    std::error_code ec;
    fs::rename(JournalPath(), JournalPath().string() + ".unread", ec);
    r.found = true;
    r.word = L"중간에 끊긴 설치 기록(" + plat::ShownPath(L"<root>/library_change.journal") +
             L")을 읽지 못해 곡 파일을 그대로 두었습니다.";
  } else if (plan) {
    r.found = true;
    r.kind = plan->kind;
    if (commit && CanFinish(*plan)) {
      r.finished = CarryOut(*plan).done;
      if (!r.finished) PutBack(*plan);
    } else if (commit) {
      PutBack(*plan);
    }
    DropJournal();
    ClearFolders(plan->cleared);
    if (!plan->trash.empty()) ClearFolders({plan->trash});
    r.word = RecoveryWord(plan->kind, r.finished, commit);
  }
  // Logged and kept for the page that loads later.
  if (r.found) ShowPageNotice(r.word);
  // No install runs yet: what an earlier one downloaded or staged is of no use.
  for (const wchar_t* folder : {L"<root>/_dl", L"<root>/system/reinstall_staging"}) {
    const fs::path dir = plat::RealPath(folder);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
    }
  }
  return r;
}

std::wstring WriteFailureWord(int error, const fs::path& at) {
  if (error == 0) return {};
  const fs::path folder = at.has_parent_path() ? at.parent_path() : at;
  if (error == ENOSPC || error == EDQUOT)
    return L"디스크가 가득 찼습니다(" + Utf8ToWide(folder.string()) + L"). 공간을 비운 뒤 다시 해주세요.";
  return L"파일을 쓰지 못했습니다(" + Utf8ToWide(at.string()) + L": " + SystemErrorText(error) + L").";
}
