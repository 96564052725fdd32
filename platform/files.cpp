/*
 * Reads, rewrites, lists and holds files through plain descriptors. The readers and the held file
 * start at OpenForReading, so they share one rule about what may be opened, and they count the
 * bytes that really arrive rather than rely on the reported size. Most rewrites go through
 * FileReplacer: construct, Write as often as needed, then Commit once; its first error sticks and
 * turns the later steps into no-ops. HeldRegularFile and HeldFolder keep a descriptor open and
 * give out /proc/self/fd names, which are good only while the object lives.
 */
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {
namespace {

// write() may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
// before any byte was written (EINTR) just repeats the call. On failure errno is left for the
// caller, and part of the bytes may already be written.
bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

// The file opened for reading with its status, or -1 when it cannot be opened or is not a
// regular file. The open does not wait (a FIFO would wait for a writer), and the type is taken
// from the opened file itself, so nothing put in place after a check is read.
int OpenForReading(const fs::path& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A regular file reads the same either way; the flag goes so that reads wait as usual.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Reads into `buf` at most `want` bytes; the count, or -1 on failure.
ssize_t ReadSome(int fd, char* buf, size_t want) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, want);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

std::optional<std::string> ReadFileBytesUpTo(const fs::path& path, uint64_t maxBytes, uint64_t& size) {
  size = 0;
  struct stat st {};
  int fd = OpenForReading(path, st);
  if (fd < 0) return std::nullopt;
  size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // An early refusal by the reported size. A file that reports 0 but has content, as many under
  // /proc do, passes here and is bounded by the loop below.
  if (size > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    // One byte beyond the limit tells a file that grew since its size was taken.
    const uint64_t room = maxBytes + 1 - out.size();
    // With a limit of 10 and a file that has grown to 12, the first read asks for 11 bytes;
    // getting all 11 proves the excess without reading the rest.
    const ssize_t r = ReadSome(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, room)));
    if (r < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
    if (out.size() > maxBytes) {
      // The size reported at the open may lie within the limit, so it is raised to what was read:
      // the caller then sees a size above `maxBytes` and can tell "too large" from a failed read.
      size = std::max<uint64_t>(size, out.size());
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  size = out.size();
  return out;
}

std::optional<std::string> ReadFileBytes(const fs::path& path, uint64_t maxBytes) {
  uint64_t size = 0;
  return ReadFileBytesUpTo(path, maxBytes, size);
}

bool CanReadFile(const fs::path& path) {
  struct stat st {};
  const int fd = OpenForReading(path, st);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadFileBlocks(const fs::path& path, size_t blockSize, uint64_t maxBytes,
                    const std::function<bool(std::string_view block)>& block) {
  struct stat st {};
  int fd = OpenForReading(path, st);
  if (fd < 0) return false;
  // At least one byte, since a read into an empty buffer returns 0 and would look like the end of
  // the file.
  std::vector<char> buffer(std::max<size_t>(blockSize, 1));
  bool ok = true;
  uint64_t total = 0;
  for (;;) {
    // One byte beyond the limit tells a file that holds more (no limit at all stays no limit:
    // one more than the largest value would wrap to a read of nothing).
    const uint64_t left = maxBytes - std::min(maxBytes, total);
    // With a limit of 10 and blocks of 4, the third read has `left` 2 and `room` 3; if a third
    // byte comes, the total is 11 and the file is refused.
    const uint64_t room = left == UINT64_MAX ? left : left + 1;
    const ssize_t r = ReadSome(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), room)));
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    total += static_cast<uint64_t>(r);
    // The block that crosses the limit is not delivered at all, not even its bytes below the
    // limit.
    if (total > maxBytes || !block(std::string_view(buffer.data(), static_cast<size_t>(r)))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

// Blocks "ab\ncd" and "e\nf" give "ab", then "cde" joined through `partial`, then "f" after the
// last block. The view handed to `line` points into the block buffer or `partial`, so a callback
// that keeps the text must copy it. A "\r" before the line feed stays in the line.
bool ReadFileLines(const fs::path& path, uint64_t maxBytes, const std::function<void(std::string_view line)>& line) {
  std::string partial;  // the start of a line that continues in the next block
  const bool read = ReadFileBlocks(path, size_t{1} << 18, maxBytes, [&](std::string_view rest) {
    for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
      if (partial.empty()) {
        line(rest.substr(0, lf));
      } else {
        partial.append(rest.data(), lf);
        line(partial);
        partial.clear();
      }
    }
    partial.append(rest);
    return true;
  });
  if (!read) return false;
  // A file that ends in a line feed leaves nothing here, so no empty extra line is reported.
  if (!partial.empty()) line(partial);
  return true;
}

FilePieces::FilePieces(const fs::path& path) {
  struct stat st {};
  fd_ = OpenForReading(path, st);
  if (fd_ >= 0) size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

FilePieces::~FilePieces() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FilePieces::Read(uint64_t offset, size_t count) const {
  if (fd_ < 0) return std::nullopt;
  // Clamped to the size found at the open: of 100 bytes, offset 90 with count 20 gives 10, and
  // offset 150 gives an empty string, not a failure. The inner min keeps the subtraction from
  // wrapping.
  std::string out(static_cast<size_t>(std::min<uint64_t>(count, size_ - std::min(size_, offset))), '\0');
  size_t got = 0;
  while (got < out.size()) {
    // pread leaves the descriptor's own position alone, so reads at different offsets do not
    // disturb each other.
    const ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;  // the file got shorter meanwhile
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

FileReplacer::FileReplacer(const fs::path& path) : path_(path) {
  static std::atomic<unsigned> serial{0};
  tmp_ = path;
  // The process id and the counter keep the names of two replacers for one target apart. The file
  // lies in the target's folder because rename cannot cross file systems.
  tmp_ += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  fd_ = path.empty() ? -1 : ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) error_ = path.empty() ? ENOENT : errno;
}

FileReplacer::~FileReplacer() {
  // Commit sets `fd_` to -1, so an open descriptor here means it never ran and the temporary file
  // must go.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

bool FileReplacer::Write(std::string_view bytes) {
  if (error_ == 0 && !WriteAll(fd_, bytes)) error_ = errno ? errno : EIO;
  return error_ == 0;
}

// Acts on the temporary file, so the target appears with its final permissions at the rename.
// fchmod is not reduced by the process's mask, and bits beyond read, write and execute are
// dropped.
bool FileReplacer::SetPermissions(fs::perms perms) {
  if (error_ == 0 && ::fchmod(fd_, static_cast<mode_t>(perms & fs::perms::all)) != 0) error_ = errno;
  return error_ == 0;
}

// The order matters: flush, close, then rename, so that a write error reported late by fsync or
// close still keeps the old file in place. A second call returns false, even after a successful
// first one.
bool FileReplacer::Commit(bool flush) {
  if (fd_ < 0) return false;
  if (error_ == 0 && flush && ::fsync(fd_) != 0) error_ = errno;
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ == 0 && ::rename(tmp_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) ::unlink(tmp_.c_str());
  return error_ == 0;
}

namespace {

std::atomic<FailedSaveHook> failedSaveHook{nullptr};

// Writes the temporary file and renames it; the errno of the first step that failed, else 0.
int ReplaceFileError(const fs::path& path, std::string_view bytes, bool flush) {
  std::error_code ec;
  // A failure here is not looked at: opening the temporary file then fails and supplies the errno.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  FileReplacer file(path);
  file.Write(bytes);
  file.Commit(flush);
  return file.error();
}

// The hook hears only of flushed writes, so a failed WriteFileReplacing is told by its result
// alone; an empty path returns before the hook too.
int ReplaceFile(const fs::path& path, std::string_view bytes, bool flush) {
  if (path.empty()) return ENOENT;
  const int error = ReplaceFileError(path, bytes, flush);
  if (error && flush)
    if (FailedSaveHook hook = failedSaveHook.load()) hook(path, error);
  return error;
}

}  // namespace

int TryCreateFile(const fs::path& path) {
  // O_EXCL makes sure that only a file created here is unlinked below; one that already exists is
  // left alone and counts as success.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

void SetFailedSaveHook(FailedSaveHook hook) { failedSaveHook.store(hook); }

bool WriteFileAtomic(const fs::path& path, std::string_view bytes) { return ReplaceFile(path, bytes, true) == 0; }

int WriteFileAtomicError(const fs::path& path, std::string_view bytes) { return ReplaceFile(path, bytes, true); }

bool WriteFileReplacing(const fs::path& path, std::string_view bytes) { return ReplaceFile(path, bytes, false) == 0; }

bool FlushFileSystemOf(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // syncfs covers the whole file system, so one call serves a batch of files; `path` must exist
  // and be readable, but may be a folder.
  bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

bool AppendFileBytes(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  // close stands first so that it runs even when the write failed.
  return (::close(fd) == 0) && ok;
}

std::optional<FileStamp> StatFile(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp s;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  s.fileId = static_cast<uint64_t>(st.st_ino);
  return s;
}

// ENOTDIR counts as missing as well: below a regular file "a", nothing can exist at "a/b". Other
// errors leave open what is there.
PathKind KindOfPath(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kUnreachable;
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kSpecial;
}

namespace {

// The names of `dir` that `wanted` accepts and that are regular files (links followed), or with
// `regularOnly` false every one that is not a folder.
std::vector<std::string> ListNames(const fs::path& dir, const std::function<bool(std::string_view name)>& wanted,
                                   bool regularOnly) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    // Skips just "." and ".."; other names that start with a dot are kept.
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    if (!wanted(e->d_name)) continue;
    bool keep;
    // Some file systems leave the type unknown, and a link's own type says nothing of its target;
    // both need the status call.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // Followed: a loop or a dangling link fails here (ELOOP, ENOENT) and is passed over.
      struct stat st {};
      const bool known = ::fstatat(dfd, e->d_name, &st, 0) == 0;
      // When the status call fails, the entry is dropped for `regularOnly` but kept otherwise, so
      // a dangling link is listed there. A link to a folder is left out either way.
      keep = regularOnly ? known && S_ISREG(st.st_mode) : !(known && S_ISDIR(st.st_mode));
    } else {
      keep = regularOnly ? e->d_type == DT_REG : e->d_type != DT_DIR;
    }
    if (keep) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

std::vector<std::string> ListFileNames(const fs::path& dir) {
  return ListNames(dir, [](std::string_view) { return true; }, true);
}

std::vector<std::string> ListFileNames(const fs::path& dir, const std::function<bool(std::string_view name)>& wanted) {
  return ListNames(dir, wanted, true);
}

std::vector<std::string> ListNonFolderNames(const fs::path& dir,
                                            const std::function<bool(std::string_view name)>& wanted) {
  return ListNames(dir, wanted, false);
}

HeldRegularFile::HeldRegularFile(const fs::path& path) : path_(path) {
  struct stat st {};
  fd_ = OpenForReading(path, st);
}

HeldRegularFile::~HeldRegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HeldRegularFile::LibraryName() const {
  if (fd_ < 0) return path_.string();
  // Opening the descriptor's entry opens the file it holds, whatever now lies at the path.
  const std::string name = "/proc/self/fd/" + std::to_string(fd_);
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? name : path_.string();
}

// Walks down one part at a time, each opened relative to the folder already held, so a rename
// higher up cannot redirect the walk. For top "/data/app" and dir "/data/app/a/b" it opens
// "/data", then "app", "a" and "b".
HeldFolder::HeldFolder(const fs::path& top, const fs::path& dir) : dir_(dir) {
  const fs::path rel = dir.lexically_relative(top);
  // `rel` is empty when the two have no relative form, such as one absolute and one relative path,
  // and starts with ".." when `dir` lies outside `top`. A `top` ending in a slash has no filename.
  if (!top.has_filename() || rel.empty() || *rel.begin() == "..") {
    error_ = EINVAL;
    return;
  }
  std::vector<fs::path> parts = {top.filename()};
  for (const fs::path& part : rel)
    if (part != ".") parts.push_back(part);
  fs::path at = top.parent_path();
  int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  for (const fs::path& part : parts) {
    at /= part;
    // lexically_relative keeps a ".." inside `dir`, as in "a/../b"; it would climb out of the
    // folder held.
    if (part == "..") {
      ::close(fd);
      error_ = EINVAL;
      return;
    }
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before fstatat can overwrite it. The extra look is needed because the open's errno
    // alone need not tell a link from a plain file.
    const int openError = errno;
    struct stat st {};
    const bool link = next < 0 && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    ::close(fd);
    if (next < 0) {
      error_ = link ? ELOOP : openError;
      if (link) link_ = at;
      return;
    }
    fd = next;
  }
  fd_ = fd;
  // Opening the descriptor's entry reaches the folder it holds, whatever now lies at the path.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
  // The /proc name is used only once device and inode prove that it leads to the held folder;
  // otherwise `byDescriptor_` stays empty and PathOf falls back to `dir_`.
  struct stat held {}, seen {};
  if (::fstat(fd_, &held) == 0 && ::stat(byDescriptor.c_str(), &seen) == 0 && held.st_dev == seen.st_dev &&
      held.st_ino == seen.st_ino)
    byDescriptor_ = byDescriptor;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFolder::IsLink(const fs::path& name) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

fs::path HeldFolder::PathOf(const fs::path& name) const {
  if (fd_ < 0) return {};
  const fs::path folder = byDescriptor_.empty() ? dir_ : byDescriptor_;
  // `name` must be relative: joining an absolute path would discard the folder.
  return name.empty() ? folder : folder / name;
}

bool WriteOwnerOnlyFile(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  // Created 0600 from the start, so the text is never readable by others, even briefly; O_EXCL
  // refuses anything that already stands at the name, links included.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // `ok` stands last so that fsync and close run even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace plat
