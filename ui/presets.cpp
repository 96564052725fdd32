#include "ui/presets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/debug_log.h"
#include "base/message_box.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/settings/settings_files.h"
#include "base/settings/song_settings.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "sound/services.h"
#include "ui/page_assets.h"
#include "ui/script_channel.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsDeviceLine(std::string_view line) {
  return StartsWith(line, "port1Device=") || StartsWith(line, "port2Device=");
}

std::string HeaderLine(const PresetSection& section) {
  return std::string("[") + section.name + "]\n";
}

// The body of a section: from the end of its header line to the LF before the next "[" that
// starts a line (that LF included), or to the end. npos start when the header is missing.
struct SectionSpan {
  size_t begin = std::string::npos;
  size_t end = std::string::npos;
};

SectionSpan FindSection(const std::string& text, const std::string& header) {
  SectionSpan span;
  size_t at = 0;
  // The header must start a line.
  for (;;) {
    at = text.find(header, at);
    if (at == std::string::npos) return span;
    if (at == 0 || text[at - 1] == '\n') break;
    ++at;
  }
  span.begin = at + header.size();
  size_t next = text.find("\n[", span.begin == 0 ? 0 : span.begin - 1);
  span.end = next == std::string::npos ? text.size() : next + 1;
  if (span.end < span.begin) span.end = span.begin;
  return span;
}

// A preset saved from now on says in its meta lines that it ends with the end line; a file cut at
// a line end inside its last section loses that line and is known as cut. The end line is a
// section header of no section: a reader that knows only the five sections ends the last one
// before it and takes nothing from it.
constexpr std::string_view kEndPromise = "end=[end]";
constexpr std::string_view kEndLine = "[end]\n";

// True when the meta lines promise the end line.
bool PromisesEndLine(const std::string& text) {
  const SectionSpan meta = FindSection(text, "[meta]\n");
  if (meta.begin == std::string::npos) return false;
  bool promised = false;
  ForEachTextLine(std::string_view(text).substr(meta.begin, meta.end - meta.begin),
                  [&](std::string_view line) { promised = promised || line == kEndPromise; });
  return promised;
}

// The slot number of a "PRESET_...:" N command.
int SlotArgument(const std::wstring& message) {
  size_t colon = message.find(L':');
  return colon == std::wstring::npos ? 0 : LeadingInt(std::wstring_view(message).substr(colon + 1));
}

}  // namespace

std::wstring PresetPath(int slot) { return L"<root>/presets/p" + std::to_wstring(slot) + L".cfg"; }

std::string PresetTextAsSaved(std::string_view text) {
  // A text editor may put a byte-order mark in front and end the lines with CR LF.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

std::string StripPortDeviceLines(std::string_view text, bool keepDeviceLines) {
  std::string out;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || IsDeviceLine(line) != keepDeviceLines) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

bool SavePreset(int slot, std::wstring* failure) {
  auto fail = [&](const std::wstring& what) {
    DebugLog(L"프리셋 저장 실패(" + std::to_wstring(slot) + L"번): " + what);
    if (failure) *failure = what;
    return false;
  };
  if (slot < 1 || slot > 6) return fail(L"슬롯 번호가 1~6 밖임");
  // Sound choices still waiting for their debounced save go to disk first, so the snapshot holds
  // what the operator hears now.
  FlushDeferredSoundSaves();
  // The slot is written only when the working file holds the values now in effect: otherwise the
  // two would disagree, and the slot would hold the older values from disk.
  if (!SaveAppSettings()) return fail(L"app_settings.cfg 를 쓰지 못함 - 슬롯은 그대로 둠");
  SaveMixerConfig();

  plat::LocalTime now = plat::LocalNow();
  char saved[64];
  std::snprintf(saved, sizeof saved, "saved=%04d-%02d-%02d %02d:%02d\n", now.year, now.month,
                now.day, now.hour, now.minute);
  std::string text = "[meta]\n";
  text += saved;
  text += kEndPromise;
  text += '\n';
  for (const PresetSection& section : PresetSections) {
    std::string body;
    {
      std::lock_guard lock(SettingsFileLock(section.file));
      body = ReadFileText(section.file);
    }
    const std::string_view name(section.name);
    if (name == "app") body = StripPortDeviceLines(body, false);
    if (name == "env" && !body.empty()) {
      // Only the blob as one checked line goes into a preset: a line break followed by "[" would
      // start a section of its own when the preset is loaded.
      std::wstring why;
      std::optional<std::string> json = NormalizeEnvSettingsJson(body, /*asciiOnly=*/false, &why);
      if (!json) {
        DebugLog(L"프리셋 저장: env_settings.cfg 를 넣지 않음 - " + why);
        continue;  // without the section a load leaves the working file alone
      }
      body = std::move(*json);
    }
    text += HeaderLine(section);
    text += body;
    if (!body.empty() && body.back() != '\n') text += '\n';
  }
  text += kEndLine;
  if (!WriteFileText(PresetPath(slot), text)) return fail(L"프리셋 파일을 쓰지 못함 - " + PresetPath(slot));
  return true;
}

namespace {

// The page's settings are left out of a preset when they are no whole object; the meta lines and
// every other section are always written, empty or not, and every line with its line end.
bool AlwaysWritten(const PresetSection& section) { return std::string_view(section.name) != "env"; }

}  // namespace

std::wstring PresetFileProblem(std::string_view bytes) {
  if (bytes.empty()) return L"파일이 비어 있습니다 (0바이트).";
  const std::string whole = PresetTextAsSaved(bytes);
  const std::string_view text(whole);
  if (text.empty()) return L"파일이 비어 있습니다 (바이트 순서 표시만 있습니다).";
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t number = 0;
  std::wstring problem;
  ForEachTextLine(text, [&](std::string_view line) {
    ++number;
    if (!problem.empty()) return;
    if (const LineText kind = CheckLineText(line); kind != LineText::kWhole)
      problem = number == lines && kind == LineText::kCutInCharacter
                    ? L"파일이 중간에 끊겼습니다 (마지막 줄이 글자 중간에서 끝납니다)."
                    : L"프리셋 파일이 아닙니다 (" + std::to_wstring(number) + L"번째 줄이 글자가 아닙니다).";
  });
  if (!problem.empty()) return problem;
  const bool meta = FindSection(whole, "[meta]\n").begin != std::string::npos;
  std::wstring missing = meta ? L"" : L"[meta]";
  bool anySection = meta;
  for (const PresetSection& section : PresetSections) {
    const SectionSpan span = FindSection(whole, HeaderLine(section));
    if (span.begin == std::string::npos) {
      if (AlwaysWritten(section)) missing += (missing.empty() ? L"[" : L", [") + Utf8ToWide(section.name) + L"]";
      continue;
    }
    anySection = true;
    if (std::string_view(section.name) != "env") continue;
    // The page's settings go into its file as they stand: only a whole object may.
    const std::string_view body = std::string_view(whole).substr(span.begin, span.end - span.begin);
    std::wstring why;
    if (body.find_first_not_of(" \t\r\n") != std::string_view::npos && !NormalizeEnvSettingsJson(body, false, &why))
      problem = L"화면 설정(env) 구역이 온전하지 않습니다: " + why;
  }
  if (!anySection) return L"프리셋 파일이 아닙니다 (설정 구역이 하나도 없습니다).";
  // A file cut inside a line lacks that line's end; one cut at a line end lacks the sections after
  // the cut. A cut at a line end inside the last section ("sound") lacks only the end line, which
  // files of older versions never had: those are taken as they stand.
  if (text.back() != '\n') return L"파일이 중간에 끊겼습니다 (마지막 줄이 줄 끝 없이 끝납니다).";
  if (!missing.empty()) return L"파일이 중간에 끊겼거나 일부가 빠졌습니다 (" + missing + L" 구역이 없습니다).";
  if (PromisesEndLine(whole) && FindSection(whole, std::string(kEndLine)).begin == std::string::npos)
    return L"파일이 중간에 끊겼습니다 (마지막 [sound] 구역 뒤의 끝 줄 [end] 가 없습니다).";
  return problem;
}

bool LoadPreset(int slot, std::wstring* why) {
  uint64_t size = 0;
  const std::filesystem::path file = plat::RealPath(PresetPath(slot));
  const std::optional<std::string> bytes = file.empty() ? std::nullopt : plat::ReadFileBytesUpTo(file, kPresetMaxBytes, size);
  if (!bytes) {
    if (size > kPresetMaxBytes && why)
      *why = L"파일이 너무 큽니다 (" + std::to_wstring(size) + L"바이트). 프리셋 파일이 아닙니다.";
    return false;
  }
  // Checked whole before any working file is written: a cut or foreign file changes none of them.
  if (std::wstring problem = PresetFileProblem(*bytes); !problem.empty()) {
    if (why) *why = std::move(problem);
    return false;
  }
  const std::string text = PresetTextAsSaved(*bytes);
  for (const PresetSection& section : PresetSections) {
    SectionSpan span = FindSection(text, HeaderLine(section));
    if (span.begin == std::string::npos) continue;
    std::string body = text.substr(span.begin, span.end - span.begin);
    std::lock_guard lock(SettingsFileLock(section.file));
    if (std::string_view(section.name) == "app")
      body += StripPortDeviceLines(ReadFileText(section.file), true);
    if (!WriteFileTextLocked(section.file, body))
      DebugLog(L"프리셋 불러오기: 쓰지 못함 - " + std::wstring(section.file));
  }
  return true;
}

bool LoadPresetAndApply(int slot, std::wstring* why) {
  if (!LoadPreset(slot, why)) return false;
  SendEnvSettingsToPage();
  return true;
}

bool SetPresetAppKey(std::string_view key, std::string_view value) {
  const std::wstring path = PresetPath(1);
  std::lock_guard lock(SettingsFileLock(path));
  std::string text = PresetTextAsSaved(ReadFileText(path));
  if (text.empty()) return false;
  SectionSpan span = FindSection(text, "[app]\n");
  if (span.begin == std::string::npos) return false;
  std::string prefix = std::string(key) + "=";
  std::string rebuilt;
  std::string_view body(text.data() + span.begin, span.end - span.begin);
  while (!body.empty()) {
    size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    body = lf == std::string_view::npos ? std::string_view{} : body.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || StartsWith(line, prefix)) continue;
    rebuilt.append(line);
    rebuilt += '\n';
  }
  rebuilt += prefix;
  rebuilt.append(value);
  rebuilt += '\n';
  std::string out = text.substr(0, span.begin) + rebuilt + text.substr(span.end);
  return WriteFileTextLocked(path, out);
}

std::wstring ReadPresetSavedTime(int slot) {
  std::string text = ReadFileText(PresetPath(slot));
  if (text.size() < 6) return {};
  size_t at = text.find("saved=");
  if (at == std::string::npos) return {};
  at += 6;
  size_t end = text.find_first_of("\r\n", at);
  return Utf8ToWide(std::string_view(text).substr(at, end == std::string::npos ? end : end - at));
}

std::wstring BuildPresetInfoList() {
  std::wstring out = L"[";
  for (int slot = 1; slot <= 6; ++slot) {
    if (slot > 1) out += L',';
    out += L"{s:" + std::to_wstring(slot) + L",w:" + ScriptString(ReadPresetSavedTime(slot)) + L"}";
  }
  return out + L"]";
}

void PostPresetInfo() {
  const std::wstring slots = BuildPresetInfoList();
  PostScriptToPage(PageCall(L"setPresetInfo", ScriptLiteral{slots}));
}

void PostPresetModal(std::wstring_view kind, int slot) {
  PostScriptToPage(PageCall(L"presetModal", kind, slot, ReadPresetSavedTime(slot)));
}

std::wstring InitAppSettingsCallText(const std::wstring& port1Module, const std::wstring& port2Module) {
  const AppSettings& s = Settings;
  auto n = [](int v) { return std::to_wstring(v); };
  // Two small objects of numbers only.
  const std::wstring reverb = L"{on:" + n(s.reverbShapeOn) + L",macro:" + n(s.reverbMacro) + L",time:" +
                              n(s.reverbTime) + L",preLpf:" + n(s.reverbPreLpf) + L"}";
  const std::wstring chorus = L"{macro:" + n(s.chorusMacro) + L",level:" + n(s.chorusLevel) + L",depth:" +
                              n(s.chorusDepth) + L"}";
  // The value 100 only keeps the place of a retired setting, so the later arguments keep theirs.
  return PageCallText(L"initAppSettings", s.autoKeyMode, port1Module, port2Module, s.outputMode, s.chordYAdj,
                      s.jumpMarkYAdj, s.reverbLevel, s.startFullscreen, s.moduleTonePreset, s.use8850NativeMap, 100,
                      ScriptLiteral{reverb}, s.fullScore, ScriptLiteral{chorus});
}

std::wstring BuildAppSettingsInitScript() {
  const AppSettings& s = Settings;
  std::wstring port1Module, port2Module, lyricFont, waitColor, sungColor;
  {
    std::lock_guard lock(AppSettings::Mutex);
    port1Module = s.port1Module;
    port2Module = s.port2Module;
    lyricFont = s.lyricFont;
    waitColor = s.lyricWaitColor;
    sungColor = s.lyricSungColor;
  }
  std::wstring js = InitAppSettingsCallText(port1Module, port2Module);
  // The display setters exist only on pages that have their panel.
  auto ifPresent = [&js](std::wstring_view name, const std::wstring& call) {
    js += L"; if(typeof ";
    js += name;
    js += L"==='function') ";
    js += call;
  };
  ifPresent(L"setRawSoundDisplay", PageCallText(L"setRawSoundDisplay", s.rawSound));
  ifPresent(L"setSaxExprDisplay", PageCallText(L"setSaxExprDisplay", s.saxExpr));
  ifPresent(L"setSaxLayerDisplay", PageCallText(L"setSaxLayerDisplay", s.saxLayer));
  ifPresent(L"setSaxBoostDisplay", PageCallText(L"setSaxBoostDisplay", s.saxBoost));
  ifPresent(L"setSaxInsFxDisplay", PageCallText(L"setSaxInsFxDisplay", s.saxInsFx, s.saxInsLv));
  ifPresent(L"setSaxPlayDisplay", PageCallText(L"setSaxPlayDisplay", s.saxBend, s.saxBreath, s.saxGate));
  ifPresent(L"setCcDedupDisplay", PageCallText(L"setCcDedupDisplay", s.ccDedupOn));
  ifPresent(L"setBuiltinSynthDisplay", PageCallText(L"setBuiltinSynthDisplay", s.builtinSynth ? 1 : 0));
  ifPresent(L"setBgRandomDisplay", PageCallText(L"setBgRandomDisplay", s.bgRandom));
  ifPresent(L"setLyricFontDisplay", PageCallText(L"setLyricFontDisplay", lyricFont));
  ifPresent(L"setLyricWaitColorDisplay", PageCallText(L"setLyricWaitColorDisplay", waitColor));
  ifPresent(L"setLyricSungColorDisplay", PageCallText(L"setLyricSungColorDisplay", sungColor));
  ifPresent(L"setLyricFontScaleDisplay", PageCallText(L"setLyricFontScaleDisplay", s.lyricFontScale));
  const std::wstring fonts = ListFontFiles();
  ifPresent(L"initCustomFonts", PageCallText(L"initCustomFonts", ScriptLiteral{fonts}));
  ifPresent(L"renderSettingsPanel", PageCallText(L"renderSettingsPanel"));
  js += L";";
  return GuardedScript(js);
}

void SendEnvSettingsToPage() {
  LoadAppSettings();
  LoadMixerConfig();
  LoadEqConfig();
  LoadSoundSel();

  std::vector<int> channels;
  for (int ch = 0; ch < 16; ++ch) channels.push_back(ch);
  ResendChannelVolumes(channels, false);
  SendEqSetup(true);
  ApplyCvtTones();
  ResendSendOffsets();
  SendDryDrumBassSends();
  if (Settings.moduleTonePreset) {
    SendChorusSetup(0, GetSettingText(&AppSettings::port1Module));
    SendChorusSetup(1, GetSettingText(&AppSettings::port2Module));  // nothing when port 2 is closed
  }

  if (std::wstring env = EnvSettingsScriptArgument(); !env.empty())
    PostScriptToPage(GuardedScript(PageCallText(L"applyEnvSettings", JsonText{std::move(env)}) +
                                   L"; if(typeof scoreRedraw==='function') scoreRedraw();"));
  // The page stops a level at its ceiling when the operator changes it: the loaded settings' ceiling
  // goes with the levels it bounds, else a level above the old ceiling would come down at the next step.
  PostScriptToPage(GuardedScript(PageCallText(L"setMixerMaxPct", Settings.mixerMaxPct) + L"; " +
                                 BuildMixerInitScript() + L";"));
  PostScriptToPage(BuildAppSettingsInitScript());

  SendReverbSetup();
  if (Settings.rawSound == 0) ResendSendOffsets();
  SendDryDrumBassSends();
}

void HandlePresetInfo(const std::wstring&) { PostPresetInfo(); }

void HandlePresetSaveBase(const std::wstring&) {
  std::wstring failure;
  if (!SavePreset(1, &failure)) {
    PostAlertToPage(L"설정을 저장하지 못했습니다: " + failure);
    return;
  }
  PostPresetInfo();
  PostPresetModal(L"savebase", 1);
}

void HandlePresetSaveSlot(const std::wstring& message) {
  int slot = SlotArgument(message);
  if (slot < 2 || slot > 6) return;
  std::wstring failure;
  if (!SavePreset(slot, &failure)) {
    PostAlertToPage(L"설정을 저장하지 못했습니다: " + failure);
    return;
  }
  PostPresetInfo();
  PostPresetModal(L"save", slot);
}

void HandlePresetLoad(const std::wstring& message) {
  int slot = SlotArgument(message);
  std::wstring why;
  if (LoadPresetAndApply(slot, &why)) {
    // A synthesizer the preset switched on is still loading: its sound settings go to it once it plays.
    if (BuiltInSynthStarting()) WhenBuiltInSynthStarted(false, SendEnvSettingsToPage);
    PostPresetInfo();
    return;
  }
  // A slot holding something that is no file to read (a FIFO, a socket, a link to a device) is
  // not empty: it is named with what it is, as is a file that is no whole preset.
  const std::filesystem::path real = plat::RealPath(PresetPath(slot));
  if (why.empty() && !real.empty()) why = NotPlainFileText(plat::KindOfPath(real));
  if (why.empty()) {
    PostPresetModal(L"empty", slot);
    return;
  }
  DebugLog(L"프리셋 불러오기: " + std::to_wstring(slot) + L"번 자리를 읽지 못함 - " + plat::WideFromPath(real) + L" - " + why);
  // The page said "loaded" as it sent the command; that word goes before the true one comes.
  PostScriptToPage(PageCall(L"presetModalClose"));
  PostAlertToPage(L"프리셋 " + std::to_wstring(slot) + L"번을 불러오지 못했습니다. 설정은 그대로입니다.\n\n" +
                  plat::WideFromPath(real) + L"\n\n" + why);
}
