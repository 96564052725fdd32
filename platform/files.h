#pragma once
// Whole-file reads and safe rewrites. Settings, catalogue and state files are rewritten whole
// through a temporary file beside the target and a rename, so a crash or a full disk never leaves
// half a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Every reader here bounds the bytes it reads, not the size the file claims (a link to
// /dev/zero has none), and takes only a regular file: a FIFO, a device or a folder counts as a
// file that cannot be opened, and opening one never waits for a writer. Links are followed.

// Largest file a whole-file reader takes unless it names its own limit: far above any settings
// file, list or song file the program reads whole.
inline constexpr uint64_t kReadFileDefaultMaxBytes = 64ULL << 20;

// The whole file when it holds at most `maxBytes`; nothing when it cannot be opened or read, is
// not a regular file, or holds more.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path,
                                         uint64_t maxBytes = kReadFileDefaultMaxBytes);
// The same; `size` is the file's size as found: above `maxBytes` when it holds more (nothing
// beyond the limit was read), 0 when it is not there or not a regular file.
std::optional<std::string> ReadFileBytesUpTo(const std::filesystem::path& path, uint64_t maxBytes, uint64_t& size);

// True when the file opens as the readers here open one: a regular file that can be read.
bool CanReadFile(const std::filesystem::path& path);

// Calls `line` for every line of the file in order, without its "\n" (a last line without one
// too), reading in blocks so a large file never sits in memory whole. False when the file cannot
// be opened, a read fails or it holds more than `maxBytes` (the lines before stay delivered).
bool ReadFileLines(const std::filesystem::path& path, uint64_t maxBytes,
                   const std::function<void(std::string_view line)>& line);

// Calls `block` with the file's bytes in order, at most `blockSize` at a time, so a large file
// never sits in memory whole. False when the file cannot be opened, a read fails, `block` returns
// false or the file holds more than `maxBytes` (the blocks before stay delivered).
bool ReadFileBlocks(const std::filesystem::path& path, size_t blockSize, uint64_t maxBytes,
                    const std::function<bool(std::string_view block)>& block);

// A regular file opened for reads at given places: the boxes of a video lie far apart in a file
// too large to read whole. Opened as the readers above open a file; the size is the one found then.
class FilePieces {
 public:
  explicit FilePieces(const std::filesystem::path& path);
  ~FilePieces();
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`, fewer at the file's end; nothing when a read fails.
  std::optional<std::string> Read(uint64_t offset, size_t count) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A file written piece by piece into a temporary file beside `path` (whose folder must exist) and
// renamed over it by Commit; without a Commit the temporary file goes and the old file stays.
class FileReplacer {
 public:
  explicit FileReplacer(const std::filesystem::path& path);
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  // False once anything failed (also when the temporary file could not be made).
  bool ok() const { return error_ == 0; }
  bool Write(std::string_view bytes);
  // The permissions the file gets (else 0644 less the process's mask).
  bool SetPermissions(std::filesystem::perms perms);
  // With `flush` the file reaches the disk before the rename. False (old file untouched) on failure.
  bool Commit(bool flush);
  // The errno of the first step that failed, else 0.
  int error() const { return error_; }

 private:
  std::filesystem::path path_, tmp_;
  int fd_ = -1;
  int error_ = 0;
};

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`. Creates missing parent folders. False (and the old file untouched) on any failure.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);
// The same, giving the errno of the step that failed (ENOSPC for a full disk), else 0.
int WriteFileAtomicError(const std::filesystem::path& path, std::string_view bytes);

// Creates and removes an empty file at `path`: 0 when the folder takes new files, else the errno.
int TryCreateFile(const std::filesystem::path& path);

// Called on the writing thread whenever WriteFileAtomic fails, with the target and the errno of
// the step that failed (full disk, read-only file system, ...). Set once at start.
using FailedSaveHook = void (*)(const std::filesystem::path& path, int error);
void SetFailedSaveHook(FailedSaveHook hook);

// The same without waiting for the disk, for many files written at once: the caller flushes
// them together with FlushFileSystemOf before it records them as written.
bool WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes);
// Waits until everything written to the file system holding `path` is on disk. False on failure.
bool FlushFileSystemOf(const std::filesystem::path& path);

// Appends `bytes` in one write, creating the file when missing. False on failure.
bool AppendFileBytes(const std::filesystem::path& path, std::string_view bytes);

struct FileStamp {
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  int64_t ctimeNs = 0;  // status change time: also moves when a file is put in place by a rename
  uint64_t fileId = 0;  // inode: a file replaced through a rename is another file
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StatFile(const std::filesystem::path& path);

// What stands at a path, links followed, told without opening it.
enum class PathKind {
  kMissing,      // nothing there (a link to nothing as well)
  kRegular,      // a regular file
  kFolder,       // a folder
  kSpecial,      // a FIFO, a socket or a device
  kUnreachable,  // a link loop, or a folder on the way that may not be entered
};
PathKind KindOfPath(const std::filesystem::path& path);

// Names (as stored, UTF-8 on this system) of the regular files of `dir`, links followed: a link
// to a file elsewhere (a font of the system, a song folder on another disk) is listed, while a
// FIFO, a device, a socket, a folder, a dangling link and a link loop are not, so whatever reads
// what is listed never waits on one. Empty when the folder cannot be read. Meant for large
// folders: no per-entry path objects, and a status call only where the directory entry does not
// tell the type (a link).
std::vector<std::string> ListFileNames(const std::filesystem::path& dir);
// The same for the entries whose name `wanted` accepts; no other entry costs more than its name.
std::vector<std::string> ListFileNames(const std::filesystem::path& dir,
                                       const std::function<bool(std::string_view name)>& wanted);
// Every entry of `dir` whose name `wanted` accepts and that is not a folder (links not followed
// but to tell a folder): for sweeps that remove what they find, special files and broken links
// included.
std::vector<std::string> ListNonFolderNames(const std::filesystem::path& dir,
                                            const std::function<bool(std::string_view name)>& wanted);

// A regular file held open for a library that opens files by name (a synthesizer's SoundFont
// loader): LibraryName() names this very file, so the library's own open can neither wait on a
// FIFO or a device nor read another file put in the place of the one checked here.
class HeldRegularFile {
 public:
  // Opened without waiting; not ok() when `path` (links followed) is not a regular file that can
  // be read.
  explicit HeldRegularFile(const std::filesystem::path& path);
  ~HeldRegularFile();
  HeldRegularFile(const HeldRegularFile&) = delete;
  HeldRegularFile& operator=(const HeldRegularFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // "/proc/self/fd/<n>" while the process file system is there, else the path itself.
  std::string LibraryName() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A folder held open, so that a name used in it stays in this very folder whatever is renamed or
// linked into the way to it later. `dir` is `top` or lies below it; the way to `top`'s parent is
// followed as the system follows it (the operator's root may be a link or hold links), then `top`
// and each part below it is opened without following a link: a folder of the program's own that
// nothing is moved through a link at or below.
class HeldFolder {
 public:
  HeldFolder(const std::filesystem::path& top, const std::filesystem::path& dir);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  bool ok() const { return fd_ >= 0; }
  // 0 when held; ELOOP when a part at or below `top` is a link (link() names it as `dir` spells
  // it); else the errno of the part that could not be opened (ENOENT or ENOTDIR: not there).
  int error() const { return error_; }
  const std::filesystem::path& link() const { return link_; }
  // Whether `name` in the folder is a link itself (not followed).
  bool IsLink(const std::filesystem::path& name) const;
  // A path of `name` in this very folder (of the folder itself when `name` is empty): through the
  // descriptor ("/proc/self/fd/<n>/<name>") while the process file system is there, else `dir`
  // joined with `name`. Empty when the folder is not held.
  std::filesystem::path PathOf(const std::filesystem::path& name = {}) const;

 private:
  std::filesystem::path dir_, link_, byDescriptor_;
  int fd_ = -1;
  int error_ = 0;
};

// Writes `text` to `path` readable by its owner only (created 0600, then renamed into place).
bool WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view text);

}  // namespace plat
