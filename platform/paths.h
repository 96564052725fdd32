#pragma once
// Install paths. The program names every file by its install path ("<root>/system/x.cfg");
// RealPath is the one place that turns such a name into a file of this machine, under the root
// given by TAVELO_ROOT (else $HOME/tavelo).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

inline constexpr std::wstring_view kInstallRoot = L"<root>";

// The real install root. Read from the environment on first use; tests may set it.
std::filesystem::path RootDir();
void SetRootDir(const std::filesystem::path& root);

// Maps an install path ("<root>/...", or the older program's spelling of its root that its files
// may hold, see paths.cpp) to a real path below the root. Windows names are case-blind, so each existing component is matched without regard to
// case ("p0012.mid" finds "P0012.MID"). A path with a ".." component, or one that is neither an
// install path nor an absolute path of this machine, gives an empty path. A program file named
// with ".exe" maps to the program of that name in lower case ("<root>/Tavelo.exe" -> "tavelo").
std::filesystem::path RealPath(std::wstring_view installPath);

// Where a write to `path` lands: every symbolic link on the way followed, its last component
// included, also a link whose target does not exist yet (a write through it would make that
// target). Empty when the links loop.
std::filesystem::path WriteTargetOf(const std::filesystem::path& path);
// True when a write to `path` lands inside the install root's real folder: no link on its way
// leads out of the root. A root reached through a link counts as the folder it leads to.
bool WritesInsideRoot(const std::filesystem::path& path);
// Where a package's write to `path`, a file below the install root, lands: folder links on the
// way are followed wherever they lead (the operator keeps large folders on another disk so), as
// the program's own writers follow them. A file that is itself a link is followed only while its
// target stays inside the root or inside a folder the path passes through. Empty when it leads
// elsewhere, when `path` is not below the root, or when the links loop.
std::filesystem::path InstallWriteTarget(const std::filesystem::path& path);

// The folders that folder links below `dir` lead to, with every link followed, looking `depth`
// levels down (into folders such a link leads to as well): where the operator keeps parts of the
// install on another disk. Only a link costs more than its directory entry.
std::vector<std::filesystem::path> LinkedFolderTargets(const std::filesystem::path& dir, int depth);

// The first part of `path`, `fromLevel` or more parts below `top` (0: `top` itself), that is a
// symbolic link, each part taken with lstat in turn: the parts before it are followed, as the
// root the operator gives may be a link or hold links. Empty when there is none, when a part is
// missing, or when `path` is not `top` or lexically below it.
std::filesystem::path FirstLinkAtOrBelow(const std::filesystem::path& top, const std::filesystem::path& path,
                                         int fromLevel = 0);

// Resolves many install paths in a row, as RealPath does, listing each folder at most once: for
// writing a package's many files into a large folder. Add tells it of a file it has created.
// One thread at a time.
class PathResolver {
 public:
  std::filesystem::path RealPath(std::wstring_view installPath);
  void Add(const std::filesystem::path& created);

 private:
  // Folder -> lower-case name -> the name as stored.
  std::unordered_map<std::string, std::unordered_map<std::wstring, std::string>> folders_;
};

// How many folders have been listed to match a name without regard to case (tests, benchmarks).
uint64_t CaseMatchListings();

// Joins a relative name to the install root: InstallPath(L"system/x") == L"<root>/system/x".
std::wstring InstallPath(std::wstring_view relative);

// The real path of an install path as text, for what the operator reads ("/home/x/tavelo/synth").
std::wstring ShownPath(std::wstring_view installPath);

// A real path given as wide text (a dialog's pick, a name from the page or a file) as a path of
// this machine: its UTF-8 bytes, as the file system stores names. Never throws, whatever the text
// holds; std::filesystem's own conversion of wide text follows the "C" locale and throws on any
// letter outside ASCII.
std::filesystem::path PathFromWide(std::wstring_view path);
// A path as wide text: its bytes read as UTF-8, a byte that is not valid UTF-8 as U+FFFD. Never
// throws (path::wstring() would, as above).
std::wstring WideFromPath(const std::filesystem::path& path);

// The running program's own file.
std::filesystem::path ExecutablePath();
// For tests: another file stands for the running program's (empty: the real one again).
void SetExecutablePath(const std::filesystem::path& program);

}  // namespace plat
