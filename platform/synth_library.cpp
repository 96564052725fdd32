#include "platform/synth_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "platform/stand_in_switches.h"

namespace plat {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWithSf2(std::string_view name) {
  return name.size() > 4 && Lower(std::string(name.substr(name.size() - 4))) == ".sf2";
}

}  // namespace

std::vector<std::filesystem::path> SynthLibraryFiles(const std::filesystem::path& synthDir) {
  std::vector<std::filesystem::path> out;
  // Regular files only: loading a FIFO or a device given a library's name would wait for good.
  for (const std::string& name : ListFileNames(synthDir, [](std::string_view n) {
         const std::string lower = Lower(std::string(n));
         return lower.size() > 9 && lower.find("fluidsynth") != std::string::npos;
       }))
    out.push_back(synthDir / name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::filesystem::path> SoundFontFilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const std::string& name : ListFileNames(dir, EndsWithSf2)) out.push_back(dir / name);
  std::sort(out.begin(), out.end());
  return out;
}

void* LoadLibraryFile(const std::string& pathOrName, LibraryLoadError* error) {
  // A file named by its path is checked without waiting first: the loader's own open would wait
  // for good on a FIFO put there.
  if (pathOrName.find('/') != std::string::npos && !CanReadFile(pathOrName)) {
    if (error) *error = {0, pathOrName + ": not a regular file that can be read"};
    return nullptr;
  }
  dlerror();
  void* lib = dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib) return lib;
  if (error) {
    const char* text = dlerror();
    error->message = text ? text : "";
    if (error->message.find("wrong ELF class") != std::string::npos)
      error->code = 193;
    else if (error->message.find("cannot open shared object file") != std::string::npos &&
             error->message.find(pathOrName) == std::string::npos)
      error->code = 126;
    else
      error->code = 0;
  }
  return nullptr;
}

void* LibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

namespace {
std::mutex soundFontDirMutex;
// Never destroyed: the synthesizer's loader thread may still look for SoundFonts as the process exits.
std::filesystem::path& soundFontDirOverride = *new std::filesystem::path;

// The folder the system's SoundFonts are looked for in: a test's own, else the stand-in switch's,
// else the one Debian's packages fill.
std::filesystem::path SystemSoundFontDir() {
  {
    std::lock_guard lock(soundFontDirMutex);
    if (!soundFontDirOverride.empty()) return soundFontDirOverride;
  }
  const std::string standIn = StandInSwitch(StandIn::kSoundFontDir);
  return standIn.empty() ? std::filesystem::path("/usr/share/sounds/sf2") : std::filesystem::path(standIn);
}
}  // namespace

void SetSystemSoundFontDir(const std::filesystem::path& dir) {
  std::lock_guard lock(soundFontDirMutex);
  soundFontDirOverride = dir;
}

std::vector<std::filesystem::path> SystemSoundFontFiles() {
  std::vector<std::filesystem::path> out = SoundFontFilesIn(SystemSoundFontDir());  // default-GM.sf2 is a link
  // The alternatives system's choice of General MIDI SoundFont comes first.
  std::stable_partition(out.begin(), out.end(),
                        [](const std::filesystem::path& p) { return p.filename() == "default-GM.sf2"; });
  return out;
}

}  // namespace plat
