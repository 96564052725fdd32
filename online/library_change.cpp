#include "online/library_change.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
// About five times the journal of the largest real reinstall (a 60,000-row catalogue's, about
// 6 MB): a larger record is no journal of this program, and acting on it would hold the start.
// One at the limit is read and checked in a few seconds.
constexpr uint64_t kJournalMaxBytes = 32ULL << 20;

// How far below the install root the operator's folder links are followed to places a change may
// write: the root's folders and theirs (`system/` or `system/songs` kept on another disk).
constexpr int kLinkedFolderLevels = 2;

std::mutex recoveryLock;
std::condition_variable recoveryDone;
bool recoveryPending = false;  // guarded by recoveryLock

// Set when a change could be neither done nor put back whole: its journal and trash stay for the
// next start, and no other change begins or clears anything until then.
std::atomic<bool> changeLeftUnfinished{false};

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

// Where a change keeps what goes or is replaced; empty (nothing there) without a trash folder.
fs::path RemoveTrash(const LibraryChangePlan& plan, size_t i) {
  return plan.trash.empty() ? fs::path() : plan.trash / ("r" + std::to_string(i));
}
fs::path PutTrash(const LibraryChangePlan& plan, size_t i) {
  return plan.trash.empty() ? fs::path() : plan.trash / ("p" + std::to_string(i));
}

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

// songs.csv as a change names it: as the install path gives it, or with its links followed.
struct CatalogueForms {
  fs::path written = plat::RealPath(kSongsCsvPath);
  fs::path landing = plat::InstallWriteTarget(written);
  bool Is(const fs::path& place) const { return place == written || (!landing.empty() && place == landing); }
};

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

// Whether `path` is `folder` or lies below it; both absolute, in the same form.
bool AtOrBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// An absolute path with no empty, "." or ".." component: the only kind the program writes.
bool PlainAbsolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (size_t pos = 1; pos <= path.size();) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, slash - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = slash + 1;
  }
  return true;
}

// The program's own work folders: the download folder and the full reinstall's staging.
std::vector<fs::path> WorkFolders() {
  return {plat::RealPath(L"<root>/_dl"), plat::RealPath(L"<root>/system/reinstall_staging")};
}

bool IsLink(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink && !ec;
}

// The places a change may name. A file of the library lies in the install root or in a folder an
// operator's link of the root leads to (`system/` kept on another disk), compared with every link
// of its folder followed. What a change stages, keeps or clears lies in the program's own work
// folders, reached as the path spells it: the way to a work folder may pass the operator's links,
// but nothing at or below one is a link. A record naming anything else (edited by hand, or from
// another install) is not acted on.
class ChangePlaces {
 public:
  ChangePlaces() {
    root_ = plat::WriteTargetOf(plat::RootDir()).native();
    written_ = WorkFolders();
    for (const fs::path& folder : written_) work_.push_back(Resolved(folder));
  }

  bool InLibrary(const fs::path& p) {
    const std::string real = Resolved(p);
    if (real.empty()) return false;
    if (AtOrBelow(real, root_)) return true;
    if (!linksListed_) {
      // Looked for only when needed: the root and its folders (a linked system folder's as well).
      linksListed_ = true;
      for (const fs::path& target : plat::LinkedFolderTargets(plat::RootDir(), kLinkedFolderLevels))
        linked_.push_back(target.native());
    }
    for (const std::string& folder : linked_)
      if (AtOrBelow(real, folder)) return true;
    return false;
  }

  bool InWorkFolder(const fs::path& p) { return !WorkFolderOf(p).empty(); }

  // The part of `p` that names a work folder (`p` itself or a folder it lies in), spelt as `p`
  // spells it; empty when `p` lies in none.
  fs::path WorkFolderOf(const fs::path& p) {
    if (!PlainAbsolute(p.native())) return {};
    // Spelt as the program spells the folder (nearly every journal), it is found at once.
    for (const fs::path& folder : written_)
      if (AtOrBelow(p.native(), folder.native())) return folder;
    fs::path part = p.root_path();
    for (const fs::path& name : p.relative_path()) {
      part /= name;
      const std::string named = Resolved(part);
      if (!named.empty() && std::find(work_.begin(), work_.end(), named) != work_.end()) return part;
    }
    return {};
  }

  // The first link at or below its work folder on the way to `p`, `p` itself included; empty when
  // there is none or `p` lies in no work folder.
  fs::path LinkOf(const fs::path& p) {
    const fs::path top = WorkFolderOf(p);
    return top.empty() ? fs::path() : plat::FirstLinkAtOrBelow(top, p);
  }

  // Removes what a change staged, kept or cleared, never through a link: a link in its place goes
  // as a link, and nothing is removed below a link at or below a work folder (a work folder that
  // is itself a link leads to a folder of the operator's). Anything outside the work folders stays.
  void Clear(const fs::path& p) {
    const fs::path top = WorkFolderOf(p);
    std::error_code ec;
    if (!top.empty() && p == top && !IsLink(p)) {
      fs::remove_all(p, ec);  // a link inside goes as the link
      return;
    }
    if (!top.empty() && p != top) {
      // Removed in the folder held open: no link put in the way meanwhile is followed.
      const plat::HeldFolder folder(top, p.parent_path());
      if (folder.ok()) fs::remove_all(folder.PathOf(p.filename()), ec);
      if (folder.ok() || folder.link().empty()) return;
    }
    if (Present(p)) DebugLog(L"곡 라이브러리 변경: 작업 폴더 밖이거나 링크 너머라 지우지 않음 - " + plat::WideFromPath(p));
  }

 private:
  // The path with its folder's links followed (the last name as it is); empty when it is not a
  // plain absolute path or its links loop. Folders are resolved once: a journal names few.
  std::string Resolved(const fs::path& p) {
    if (!PlainAbsolute(p.native())) return {};
    const std::string folder = p.parent_path().native();
    auto it = folders_.find(folder);
    if (it == folders_.end()) it = folders_.emplace(folder, plat::WriteTargetOf(folder).native()).first;
    if (it->second.empty()) return {};
    return it->second == "/" ? "/" + p.filename().native() : it->second + "/" + p.filename().native();
  }

  std::string root_;
  std::vector<fs::path> written_;  // the work folders as the program spells them
  std::vector<std::string> work_;  // each with its folder's links followed, its own name kept
  bool linksListed_ = false;
  std::vector<std::string> linked_;
  std::unordered_map<std::string, std::string> folders_;
};

// A change's places in the work folders as its moves reach them: each folder held open, opened part
// by part below its work folder without following a link, so that nothing is moved into, out of
// or through a link there, nor through one put in the way while the change runs. Every folder and
// file the change stages, keeps or clears there is checked for a link at once.
class WorkPlaces {
 public:
  WorkPlaces(const LibraryChangePlan& plan, ChangePlaces& places) {
    for (const fs::path& c : plan.cleared) Note(places.LinkOf(c));
    if (!plan.trash.empty()) {
      const plat::HeldFolder* trash = Folder(plan.trash, places);
      if (trash) trash_ = trash->PathOf();
      for (size_t i = 0; trash && i < plan.removes.size(); ++i)
        if (trash->IsLink(RemoveTrash(plan, i).filename())) Note(RemoveTrash(plan, i));
      for (size_t i = 0; trash && i < plan.puts.size(); ++i)
        if (trash->IsLink(PutTrash(plan, i).filename())) Note(PutTrash(plan, i));
    }
    staged_.reserve(plan.puts.size());
    for (const auto& put : plan.puts) staged_.push_back(Reach(put.staged, places));
  }

  // Swaps the trash and the staged files of `plan` (the plan this was made for) with their paths
  // through the held folders, each empty when its folder is not there; a second call swaps them
  // back. Swapped, not copied: a journal may name hundreds of thousands of files.
  void Swap(LibraryChangePlan& plan) {
    std::swap(plan.trash, trash_);
    for (size_t i = 0; i < plan.puts.size() && i < staged_.size(); ++i) std::swap(plan.puts[i].staged, staged_[i]);
  }

  // The first link found at or below a work folder, as the plan spells it; empty when none.
  const fs::path& link() const { return link_; }
  // A folder that is there but could not be held open (its error number), and which.
  int error() const { return error_; }
  const fs::path& errorAt() const { return errorAt_; }

 private:
  void Note(const fs::path& link) {
    if (link_.empty()) link_ = link;
  }

  const plat::HeldFolder* Folder(const fs::path& dir, ChangePlaces& places) {
    auto [it, fresh] = folders_.try_emplace(dir.native());
    if (fresh) {
      it->second = std::make_unique<plat::HeldFolder>(places.WorkFolderOf(dir), dir);
      const plat::HeldFolder& folder = *it->second;
      Note(folder.link());
      if (!folder.ok() && folder.link().empty() && folder.error() != ENOENT && folder.error() != ENOTDIR &&
          error_ == 0) {
        error_ = folder.error();
        errorAt_ = dir;
      }
    }
    return it->second->ok() ? it->second.get() : nullptr;
  }

  fs::path Reach(const fs::path& file, ChangePlaces& places) {
    const plat::HeldFolder* folder = Folder(file.parent_path(), places);
    if (!folder) return {};
    if (folder->IsLink(file.filename())) {
      Note(file);
      return {};
    }
    return folder->PathOf(file.filename());
  }

  std::unordered_map<std::string, std::unique_ptr<plat::HeldFolder>> folders_;
  fs::path trash_;
  std::vector<fs::path> staged_;
  fs::path link_, errorAt_;
  int error_ = 0;
};

// While it lives, `plan` names its places in the work folders as the moves reach them: through
// their held folders. Afterwards it names them as written again.
class HeldMoves {
 public:
  HeldMoves(WorkPlaces& work, LibraryChangePlan& plan) : work_(work), plan_(plan) { work_.Swap(plan_); }
  ~HeldMoves() { work_.Swap(plan_); }
  HeldMoves(const HeldMoves&) = delete;
  HeldMoves& operator=(const HeldMoves&) = delete;

 private:
  WorkPlaces& work_;
  LibraryChangePlan& plan_;
};

// A folder link three or more levels below the install root on the way to a place the plan writes
// outside the library: such a link is not followed (the places it may lead to are not looked
// for), so the change could not keep what it leads to.
fs::path UnsupportedFolderLink(const LibraryChangePlan& plan, ChangePlaces& places) {
  for (const auto& put : plan.puts)
    if (!put.installPath.empty() && !places.InLibrary(put.place))
      if (fs::path link = plat::FirstLinkAtOrBelow(plat::RootDir(), put.installPath, kLinkedFolderLevels + 1);
          !link.empty())
        return link;
  return {};
}

std::wstring UnsupportedFolderLinkWord(const fs::path& link) {
  return L"설치 폴더에서 세 단계 이상 아래의 폴더 링크(" + plat::WideFromPath(link) +
         L")는 지원하지 않습니다. 폴더 링크는 설치 폴더에서 두 단계 아래까지만 둘 수 있습니다(예: system, system/songs).";
}

// The first path of the plan that is not the change's own to touch (an empty one among them), or
// nothing when all are.
std::optional<fs::path> OutOfPlace(const LibraryChangePlan& plan, ChangePlaces& places) {
  if (!plan.trash.empty() && !places.InWorkFolder(plan.trash)) return plan.trash;
  for (const fs::path& c : plan.cleared)
    if (!places.InWorkFolder(c)) return c;
  for (const fs::path& r : plan.removes)
    if (!places.InLibrary(r)) return r;
  for (const auto& p : plan.puts) {
    if (!places.InWorkFolder(p.staged) || places.WorkFolderOf(p.staged) == p.staged) return p.staged;
    if (!places.InLibrary(p.place)) return p.place;
  }
  return std::nullopt;
}

// What a start found in the journal's place.
struct JournalFound {
  enum Kind { kNone, kRead, kUnreadable, kTooLarge, kLinked } kind = kNone;
  LibraryChangePlan plan;
  std::optional<WorkPlaces> work;  // read or linked: its places in the work folders (and the link)
  bool commit = false;
  uint64_t bytes = 0;
};

// The journal as written; unreadable when it is cut, unknown or naming a path that is not its
// own to touch, too large when it holds more than any real change writes (nothing of it read),
// linked when a place it names in the work folders lies at or below a link there.
JournalFound ReadJournal(const fs::path& path, ChangePlaces& places) {
  JournalFound found;
  if (!Present(path)) return found;
  const std::optional<std::string> bytes = plat::ReadFileBytesUpTo(path, kJournalMaxBytes, found.bytes);
  if (!bytes && found.bytes > kJournalMaxBytes) {
    found.kind = JournalFound::kTooLarge;
    return found;
  }
  LibraryChangePlan& plan = found.plan;
  bool& commit = found.commit;
  bool head = false, end = false, kind = false;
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
  found.kind = !head || !end || !kind || (commit && plan.trash.empty()) || OutOfPlace(plan, places)
                   ? JournalFound::kUnreadable
                   : JournalFound::kRead;
  if (found.kind == JournalFound::kRead) {
    found.work.emplace(plan, places);
    if (!found.work->link().empty()) found.kind = JournalFound::kLinked;
  }
  return found;
}

void ClearFolders(const std::vector<fs::path>& folders) {
  ChangePlaces places;
  for (const fs::path& f : folders) places.Clear(f);
}

void DropJournal() {
  std::error_code ec;
  fs::remove(JournalPath(), ec);
}

// Told how many of a change's files are handled so far, before each next one (a recovery's page word).
using FileCount = std::function<void(size_t)>;

// The steps of a committed change, each done unless already done: what goes to the trash, the
// new files in, songs.csv last, then the rebuilt rows. Safe to run again after a crash. The
// change is done only once songs.csv lists what it brought.
LibraryChangeOutcome CarryOut(const LibraryChangePlan& plan, const FileCount& count = {}) {
  LibraryChangeOutcome out;
  auto fail = [&](int error, const fs::path& at) {
    out.error = error;
    out.failedAt = at;
    DebugLog(L"곡 라이브러리 변경: 실패 - " + Utf8ToWide(at.string()) + L" (" + SystemErrorText(error) + L")");
    return out;
  };
  const CatalogueForms catalogueForms;
  for (size_t i = 0; i < plan.removes.size(); ++i) {
    LibraryChangeStep("remove", static_cast<int>(i));
    if (count) count(i);
    const fs::path& place = plan.removes[i];
    if (!Present(place) || Present(RemoveTrash(plan, i))) continue;
    if (const int error = MoveFile(place, RemoveTrash(plan, i)); error != 0) return fail(error, place);
  }
  for (size_t i = 0; i < plan.puts.size(); ++i) {
    const auto& put = plan.puts[i];
    const bool catalogue = catalogueForms.Is(put.place);
    LibraryChangeStep(catalogue ? "catalogue" : "move", static_cast<int>(i));
    if (count) count(plan.removes.size() + i);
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
    LibraryChangeStep("rebuild");
    std::wstring why;
    int error = 0;
    if (!RegenerateSongsCsv(plan.rebuiltSongs, false, &why, &error)) {
      DebugLog(L"곡 라이브러리 변경: 곡 텍스트에서 만든 줄을 songs.csv 에 넣지 못함 - " + why);
      return fail(error != 0 ? error : EIO, catalogueForms.written);
    }
  }
  out.done = true;
  return out;
}

// Puts back what was there: new files out (or their old ones back), then what went. 0, or the
// error number of a file that could not be put back (its journal and trash must then stay).
int PutBack(const LibraryChangePlan& plan, fs::path* failedAt = nullptr, const FileCount& count = {}) {
  const CatalogueForms catalogueForms;
  int failed = 0;
  auto note = [&](int error, const fs::path& at) {
    if (error == 0 || failed != 0) return;
    failed = error;
    if (failedAt) *failedAt = at;
    DebugLog(L"곡 라이브러리 변경: 되돌리지 못함 - " + Utf8ToWide(at.string()) + L" (" + SystemErrorText(error) + L")");
  };
  for (size_t i = plan.puts.size(); i-- > 0;) {
    if (count) count(plan.puts.size() - 1 - i);
    const auto& put = plan.puts[i];
    std::error_code ec;
    if (Present(PutTrash(plan, i))) {
      std::optional<std::lock_guard<std::mutex>> csvLock;
      if (catalogueForms.Is(put.place)) csvLock.emplace(SongsCsvFileMutex());
      note(MoveFile(PutTrash(plan, i), put.place), put.place);
    } else if (!put.existed && !Present(put.staged) && Present(put.place)) {
      fs::remove(put.place, ec);
    }
  }
  for (size_t i = plan.removes.size(); i-- > 0;) {
    if (count) count(plan.puts.size() + plan.removes.size() - 1 - i);
    if (Present(RemoveTrash(plan, i)) && !Present(plan.removes[i]))
      note(MoveFile(RemoveTrash(plan, i), plan.removes[i]), plan.removes[i]);
  }
  return failed;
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

// Moves a work folder (or a journal) out of the way of every clean-up, whole (a link as the link),
// to the first free name "<name>.kept", "<name>.kept2", ... (or with `suffix`): it may hold the
// old songs of a change that could not be read, and one kept earlier is never replaced. The new
// name, or empty when there was nothing to keep or it could not be moved.
fs::path KeepAside(const fs::path& folder, const std::string& suffix = ".kept") {
  std::error_code ec;
  if (folder.empty() || !Present(folder) || (!IsLink(folder) && fs::is_directory(folder, ec) && fs::is_empty(folder, ec)))
    return {};
  for (int n = 1; n < 100; ++n) {
    fs::path kept = folder;
    kept += n == 1 ? suffix : suffix + std::to_string(n);
    if (Present(kept)) continue;
    fs::rename(folder, kept, ec);
    return ec ? fs::path() : kept;
  }
  return {};
}

// Empties a work folder for a start with no install running. A link in its place is removed as
// the link: what it leads to is the operator's.
void EmptyWorkFolder(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty()) return;
  if (IsLink(dir)) {
    fs::remove(dir, ec);
    DebugLog(L"곡 라이브러리 변경: 작업 폴더 자리의 링크는 링크만 지움 - " + plat::WideFromPath(dir));
    return;
  }
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);  // a link among them goes as the link
  }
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
  if (changeLeftUnfinished) return false;
  LibraryChangePlan plan;
  plan.kind = kind;
  plan.cleared = cleared;
  return plat::WriteFileAtomic(JournalPath(), JournalText(plan, false));
}

void AbandonLibraryChange(const std::vector<fs::path>& cleared) {
  if (changeLeftUnfinished) return;
  DropJournal();
  ClearFolders(cleared);
}

LibraryChangeOutcome CommitLibraryChange(const LibraryChangePlan& planned) {
  LibraryChangePlan plan = planned;
  for (auto& put : plan.puts) put.existed = Present(put.place);
  LibraryChangeOutcome out;
  auto refuse = [&](int error, const fs::path& at) {
    out.error = error;
    out.failedAt = at;
    AbandonLibraryChange(plan.cleared);
    return out;
  };
  if (changeLeftUnfinished) {
    out.error = EBUSY;
    out.failedAt = JournalPath();
    return out;
  }
  // A journal the next start could not act on would leave a change cut short half made.
  ChangePlaces places;
  if (plan.trash.empty()) return refuse(EINVAL, plan.trash);
  if (const std::optional<fs::path> stray = OutOfPlace(plan, places)) {
    if (const fs::path link = UnsupportedFolderLink(plan, places); !link.empty()) {
      DebugLog(L"곡 라이브러리 변경: 설치 폴더에서 세 단계 이상 아래의 폴더 링크라 하지 않음 - " + plat::WideFromPath(link));
      out.unsupportedLink = link;
      return refuse(EXDEV, link);
    }
    DebugLog(L"곡 라이브러리 변경: 작업 폴더나 설치 폴더 밖의 곳이라 하지 않음 - " + plat::WideFromPath(*stray));
    return refuse(EXDEV, *stray);
  }
  // Nothing moves through a link at or below the work folders: looked for before the trash is
  // made, and again once it is, with every folder held open for the moves.
  auto refuseLink = [&](const fs::path& link) {
    DebugLog(L"곡 라이브러리 변경: 작업 폴더 안의 링크라 하지 않음 - " + plat::WideFromPath(link));
    out.workFolderLink = link;
    return refuse(ELOOP, link);
  };
  if (const fs::path link = WorkPlaces(plan, places).link(); !link.empty()) return refuseLink(link);
  // The trash starts empty: what an earlier change left there is not this change's to put back.
  places.Clear(plan.trash);
  if (Present(plan.trash)) return refuse(EEXIST, plan.trash);
  std::error_code ec;
  fs::create_directories(plan.trash, ec);
  WorkPlaces work(plan, places);
  if (!work.link().empty()) return refuseLink(work.link());
  if (work.error() != 0) return refuse(work.error(), work.errorAt());
  // What is staged reaches the disk before the journal says it is there to move in.
  plat::FlushFileSystemOf(plan.trash);
  if (!plat::WriteFileAtomic(JournalPath(), JournalText(plan, true))) {
    int error = ENOSPC;
    if (const int probe = plat::TryCreateFile(JournalPath().string() + ".probe"); probe != 0) error = probe;
    return refuse(error, JournalPath());
  }
  bool over = false;  // done, or wholly put back
  {
    const HeldMoves held(work, plan);
    out = CarryOut(plan);
    over = out.done || PutBack(plan) == 0;
  }
  // A change neither done nor wholly put back keeps its journal and trash for the next start.
  if (!over) {
    changeLeftUnfinished = true;
    out.leftForNextStart = true;
    return out;
  }
  // Done or put back, the change is over: its record goes first, then what it kept.
  DropJournal();
  for (const fs::path& c : plan.cleared) places.Clear(c);
  places.Clear(plan.trash);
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

bool LibraryRecoveryPending() {
  std::lock_guard g(recoveryLock);
  return recoveryPending;
}

LibraryRecovery RecoverLibraryChange(const std::function<void(const LibraryRecoveryProgress&)>& progress) {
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
  ChangePlaces places;
  const fs::path journal = JournalPath();
  LibraryRecoveryProgress told;  // what `progress` was last told
  auto tell = [&](LibraryRecoveryProgress::Stage stage, size_t done) {
    if (!progress) return;
    told.stage = stage;
    told.done = done;
    progress(told);
  };
  if (Present(journal)) tell(LibraryRecoveryProgress::Stage::kReading, 0);
  JournalFound found = ReadJournal(journal, places);
  bool keepWork = false;  // the work folders hold what a journal still needs
  if (found.kind == JournalFound::kUnreadable || found.kind == JournalFound::kTooLarge ||
      found.kind == JournalFound::kLinked) {
    // A record this program cannot act on is kept for whoever can, and so is everything it may
    // guard: the old songs in its trash and the files it staged. The library is left as it is.
    const fs::path journalAside = KeepAside(journal, ".unread");
    r.found = true;
    const std::wstring shown = plat::ShownPath(L"<root>/library_change.journal");
    if (found.kind == JournalFound::kTooLarge)
      r.word = L"중간에 끊긴 설치 기록(" + shown + L")이 너무 커서(" + std::to_wstring(found.bytes >> 20) + L" MB, 최대 " +
               std::to_wstring(kJournalMaxBytes >> 20) + L" MB) 읽지 않고 곡 파일을 그대로 두었습니다.";
    else if (found.kind == JournalFound::kLinked)
      r.word = L"중간에 끊긴 설치 기록(" + shown + L")대로 하면 작업 폴더 안의 링크(" +
               plat::WideFromPath(found.work->link()) + L") 너머의 파일을 옮기거나 지우게 되어, 기록대로 하지 않고 곡 파일을 그대로 두었습니다.";
    else
      r.word = L"중간에 끊긴 설치 기록(" + shown + L")을 읽지 못해 곡 파일을 그대로 두었습니다.";
    if (!journalAside.empty()) r.word += L" 기록은 " + plat::WideFromPath(journalAside) + L" 로 옮겨 두었습니다.";
    std::wstring kept;
    for (const fs::path& folder : WorkFolders())
      if (const fs::path aside = KeepAside(folder); !aside.empty()) kept += (kept.empty() ? L"" : L", ") + plat::WideFromPath(aside);
    if (!kept.empty()) r.word += L" 예전 곡 파일과 받은 파일은 지우지 않고 " + kept + L" 에 그대로 두었습니다.";
  } else if (found.kind == JournalFound::kRead) {
    LibraryChangePlan& plan = found.plan;
    r.found = true;
    r.kind = plan.kind;
    LibraryChangeOutcome out;
    using Stage = LibraryRecoveryProgress::Stage;
    told.kind = plan.kind;
    told.total = plan.removes.size() + plan.puts.size();
    const FileCount finishing = [&](size_t done) { tell(Stage::kFinishing, done); };
    const FileCount puttingBack = [&](size_t done) { tell(Stage::kPuttingBack, done); };
    // A folder it needs that could not be held open: nothing is moved until a start can.
    int putBackError = found.work->error();
    fs::path putBackAt = found.work->errorAt();
    if (putBackError == 0 && found.commit) {
      const HeldMoves held(*found.work, plan);
      if (CanFinish(plan)) {
        out = CarryOut(plan, finishing);
        r.finished = out.done;
        if (r.finished) tell(Stage::kFinishing, told.total);
        else putBackError = PutBack(plan, &putBackAt, puttingBack);
      } else {
        putBackError = PutBack(plan, &putBackAt, puttingBack);
      }
    }
    if (told.stage == Stage::kPuttingBack) tell(Stage::kPuttingBack, told.total);
    if (putBackError != 0) {
      // Neither finished nor put back whole: the journal and what it kept stay for the next start.
      keepWork = true;
      r.word = std::wstring(plan.kind == LibraryChangeKind::kBasePackage ? L"중간에 끊긴 기초파일(zip) 설치를"
                                                                         : L"중간에 끊긴 전체곡 재설치를") +
               L" 끝내지도 되돌리지도 못했습니다: " + WriteFailureWord(putBackError, putBackAt) +
               L" 다음에 시작할 때 다시 합니다.";
    } else {
      DropJournal();
      for (const fs::path& c : plan.cleared) places.Clear(c);
      if (!plan.trash.empty()) places.Clear(plan.trash);
      r.word = RecoveryWord(plan.kind, r.finished, found.commit);
      if (out.error != 0) r.word += L" " + WriteFailureWord(out.error, out.failedAt);
    }
  }
  // Logged, and the program's alert: it stays on the page, also one that loads later, until the
  // operator closes it.
  if (r.found) {
    DebugLog(r.word);
    PostAlertToPage(r.word);
  }
  // No install runs yet: what an earlier one downloaded or staged is of no use.
  if (!keepWork)
    for (const fs::path& folder : WorkFolders()) EmptyWorkFolder(folder);
  return r;
}

std::wstring WriteFailureWord(int error, const fs::path& at) {
  if (error == 0) return {};
  const fs::path folder = at.has_parent_path() ? at.parent_path() : at;
  if (error == ENOSPC || error == EDQUOT)
    return L"디스크가 가득 찼습니다(" + Utf8ToWide(folder.string()) + L"). 공간을 비운 뒤 다시 해주세요.";
  return L"파일을 쓰지 못했습니다(" + Utf8ToWide(at.string()) + L": " + SystemErrorText(error) + L").";
}

fs::path WorkFolderLink(const std::vector<fs::path>& paths) {
  ChangePlaces places;
  for (const fs::path& p : paths)
    if (fs::path link = places.LinkOf(p); !link.empty()) return link;
  return {};
}

std::wstring WorkFolderLinkWord(const fs::path& link) {
  return L"작업 폴더 안의 링크(" + plat::WideFromPath(link) + L")를 지나서는 파일을 옮기지 않습니다.";
}

std::wstring NotDoneWord(const LibraryChangeOutcome& outcome, std::wstring_view keptWord) {
  std::wstring word = !outcome.unsupportedLink.empty() ? UnsupportedFolderLinkWord(outcome.unsupportedLink)
                      : !outcome.workFolderLink.empty() ? WorkFolderLinkWord(outcome.workFolderLink)
                                                        : WriteFailureWord(outcome.error, outcome.failedAt);
  if (outcome.leftForNextStart) return word + L" 다음에 프로그램을 시작할 때 이 설치를 마저 끝내거나 되돌립니다.";
  if (!keptWord.empty()) word += (word.empty() ? L"" : L" ") + std::wstring(keptWord);
  return word;
}

std::wstring RecoveryProgressWord(const LibraryRecoveryProgress& progress) {
  using Stage = LibraryRecoveryProgress::Stage;
  if (progress.stage == Stage::kReading) return L"중간에 끊긴 설치 기록을 읽는 중입니다. 끝나면 곡 목록이 나옵니다.";
  const std::wstring change =
      progress.kind == LibraryChangeKind::kBasePackage ? L"중간에 끊긴 기초파일(zip) 설치를" : L"중간에 끊긴 전체곡 재설치를";
  return change + (progress.stage == Stage::kFinishing ? L" 마저 끝내는 중입니다 (" : L" 되돌리는 중입니다 (") +
         std::to_wstring(std::min(progress.done, progress.total)) + L" / " + std::to_wstring(progress.total) +
         L"). 끝나면 곡 목록이 나옵니다.";
}
