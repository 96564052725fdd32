#pragma once
// Presets: snapshots of the five settings files in six slots. Slot 1 is the base, restored over the
// working files at every start; slots 2 to 6 are saved and loaded by hand.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct PresetSection {
  const char* name;
  std::wstring_view file;
};

// The sections of a preset, in the order of saving and loading.
inline constexpr std::array<PresetSection, 5> PresetSections{{
    {"app", L"<root>/system/app_settings.cfg"},
    {"env", L"<root>/system/env_settings.cfg"},
    {"mixer", L"<root>/system/mixer.cfg"},
    {"eq", L"<root>/system/eq.cfg"},
    {"sound", L"<root>/system/soundsel.cfg"},
}};

// "<root>/presets/p" + N + ".cfg".
std::wstring PresetPath(int slot);

// The text of a preset file as the program writes it: a UTF-8 byte-order mark in front dropped and
// every CR LF turned into LF, so a file that a text editor saved is the same preset.
std::string PresetTextAsSaved(std::string_view text);

// Lines split at LF, one trailing CR removed, empty lines dropped; keeps only the output-device
// lines ("port1Device=", "port2Device=") when keepDeviceLines, else every other line. Each kept
// line ends with LF.
std::string StripPortDeviceLines(std::string_view text, bool keepDeviceLines);

// Snapshot of the current settings into slot 1..6, its meta lines promising the end line "[end]"
// that it ends with. Pending sound saves and the application
// settings are written first; when app_settings.cfg cannot be written the slot is left as it was,
// so slot and working file never disagree. False, with what failed in `failure` (and the log),
// for a slot outside 1..6 or when a file could not be written.
bool SavePreset(int slot, std::wstring* failure = nullptr);
// Above the largest real preset (the page's settings are at most 256 KiB, the rest a few KiB).
inline constexpr uint64_t kPresetMaxBytes = 4 << 20;

// Why a preset file's text cannot be loaded whole, in the operator's words; empty when it can. The
// text is judged as PresetTextAsSaved gives it: empty, a line in neither UTF-8 nor the code page,
// no section at all, a last line without its line end, one of the sections every preset holds
// missing (all but the page's settings, which a save leaves out when they are no whole object),
// the end line "[end]" missing from a file whose meta lines promise it ("end=[end]", written by
// every save), or page settings that are no whole object. A file without the promise (saved by an
// older version) is taken without the end line.
std::wstring PresetFileProblem(std::string_view text);

// Copies the slot's sections over the working files, keeping this computer's device lines.
// False when the slot's file is missing, or (with `why` saying why) empty or no whole preset:
// then no working file changes.
bool LoadPreset(int slot, std::wstring* why = nullptr);
// LoadPreset, then SendEnvSettingsToPage.
bool LoadPresetAndApply(int slot, std::wstring* why = nullptr);

// Replaces one key of the base preset's "app" section (nothing when there is no base preset or no
// such section). Read and write hold the preset file's lock, so concurrent patches are both kept.
// False when nothing was written.
bool SetPresetAppKey(std::string_view key, std::string_view value);

// The saved time of a slot ("" when none), as written after "saved=".
std::wstring ReadPresetSavedTime(int slot);
// The page array of the six slots: [{s:1,w:'...'},...].
std::wstring BuildPresetInfoList();
void PostPresetInfo();
void PostPresetModal(std::wstring_view kind, int slot);

// The scripts that bring the page up to date with the working settings (settings blob, mixer,
// settings values), in the order they are posted.
std::wstring BuildAppSettingsInitScript();
// The page's initAppSettings(...) call, without a guard (the page boot and the preset load both
// send it); the module names are passed in as read under the settings lock.
std::wstring InitAppSettingsCallText(const std::wstring& port1Module, const std::wstring& port2Module);

// Re-reads the working files, re-sends the sound state and refreshes the page.
void SendEnvSettingsToPage();

// Page commands.
void HandlePresetInfo(const std::wstring& message);       // "PRESET_INFO"
void HandlePresetSaveBase(const std::wstring& message);   // "PRESET_SAVE_BASE"
void HandlePresetSaveSlot(const std::wstring& message);   // "PRESET_SAVE_SLOT:" N
void HandlePresetLoad(const std::wstring& message);       // "PRESET_LOAD:" N
