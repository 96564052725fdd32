/*
 * Carries out the page's sound commands: mixer and volumes, channel sounds, output ports, the
 * built-in synthesizer with its SoundFont, effects and the sax options. A typical handler parses
 * its argument, stores and saves the value, and then sends MIDI or a page script; the storing
 * comes first because senders such as SendReverbSetup are given no values. Choosing the
 * synthesizer takes two steps: the handler requests the start or the font load, and a callback
 * answers the page once that has ended. HandleSetBuiltin and FinishSynthChoice do not reopen the
 * ports while a song or the rhythm is playing.
 */
#include "ui/sound_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/settings/song_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playback/sax_melody.h"
#include "playback/services.h"
#include "songs/song_model.h"
#include "sound/services.h"
#include "ui/presets.h"

namespace {

std::wstring ArgOf(const std::wstring& m) {
  const size_t colon = m.find(L':');
  return colon == std::wstring::npos ? std::wstring() : m.substr(colon + 1);
}

bool Bool(const std::wstring& m) { return LeadingInt(ArgOf(m)) != 0; }
std::string Num(int v) { return std::to_string(v); }

// The rhythm can run without a song, so both are asked before the ports are closed and reopened.
bool PlayingOrRhythm() { return PlaybackState.isPlaying.load() != 0 || CvtState.rhythm.load() != 0; }

void PostGuarded(const std::wstring& code) { PostScriptToPage(GuardedScript(code + L";")); }

// `display` is the beginning of a page call, with its bracket and any leading argument; the new
// state and the closing bracket are added here. For the first solo this gives
// "updateSoloMuteDisplay(1,true)".
void ToggleMute(std::atomic<uint8_t>& flag, const std::vector<int>& channels, const std::wstring& display) {
  const bool on = flag.load() == 0;
  flag = on ? 1 : 0;
  // Muting also ends the notes already sounding on these channels. Unmuting sends nothing.
  if (on) AllNotesOffChannels(channels);
  PostGuarded(display + (on ? L"true" : L"false") + L")");
}

// Stores a switch of the sax options and mirrors it into the base preset.
void SetSaxSwitch(SettingInt& setting, const char* key, int value) {
  setting = value;
  SaveAppSettings();
  SetPresetAppKey(key, Num(value));
}

void ReopenPorts() {
  CloseMidiPorts();
  // Clears the mark of an earlier attempt, so the second port is tried afresh below.
  Sound.Port2OpenTried = 0;
  OpenMidiPort1();
  OpenMidiPort2();
}

std::wstring SynthReason() {
  std::wstring reason = GetSynthStatusText();
  return reason.empty() ? std::wstring(L"원인 불명(system/debug_log.txt 확인)") : reason;
}

}  // namespace

// `values` brings the defaults and sets how many fields are read; a field that is missing keeps
// its default. "3:50" with {0, 0, 100} gives {3, 50, 100}. The reading ends at the first field
// without digits, so ":50" changes nothing, even though a number follows.
std::vector<int> ScanColonInts(std::wstring_view argument, std::vector<int> values) {
  size_t pos = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      if (pos >= argument.size() || argument[pos] != L':') break;
      ++pos;
    }
    size_t p = pos;
    while (p < argument.size() && (argument[p] == L' ' || argument[p] == L'\t')) ++p;
    // Marks the place after the blanks, so LeadingInt gets just the sign and the digits.
    size_t sign = p;
    if (p < argument.size() && (argument[p] == L'+' || argument[p] == L'-')) ++p;
    size_t digits = p;
    while (p < argument.size() && argument[p] >= L'0' && argument[p] <= L'9') ++p;
    if (p == digits) break;
    values[i] = LeadingInt(argument.substr(sign, p - sign));
    pos = p;
  }
  return values;
}

// ---- mixer, volume and channel sound ----

void HandleToggleMelodyMute(const std::wstring&) {
  ToggleMute(PlaybackState.MelodyMute, {0}, L"updateMelodyMuteDisplay(");
}
void HandleToggleSolo1Mute(const std::wstring&) {
  ToggleMute(PlaybackState.Solo1Mute, {1, 2}, L"updateSoloMuteDisplay(1,");
}
void HandleToggleSolo2Mute(const std::wstring&) {
  // Channels count from 0 here, so these are MIDI channels 4, 5 and 16.
  ToggleMute(PlaybackState.Solo2Mute, {3, 4, 15}, L"updateSoloMuteDisplay(2,");
}

void HandleApplySound(const std::wstring& m) {
  // The argument is part, variant and index, cut at its first two colons. With fewer than two
  // colons nothing is applied.
  const std::wstring a = ArgOf(m);
  const size_t c1 = a.find(L':');
  if (c1 == std::wstring::npos) return;
  const size_t c2 = a.find(L':', c1 + 1);
  if (c2 == std::wstring::npos) return;
  const int part = LeadingInt(std::wstring_view(a).substr(0, c1), true);
  const bool variant = LeadingInt(std::wstring_view(a).substr(c1 + 1, c2 - c1 - 1), true) != 0;
  const int index = LeadingInt(std::wstring_view(a).substr(c2 + 1), true);
  // The sound is applied first. The deferred save is started only if that worked and the part is 0
  // to 7; another part can be applied but is not saved from here.
  if (ApplySoundSelection(part, variant, index) && part >= 0 && part <= 7) StartDeferredSoundSelSave();
}

// This and the handlers below pass the argument on unparsed and differ only in the parameter and
// the step: 5 for volume, both filters and reverb, 1 for pitch, octave and comp.
void HandleSoundVolUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamVolume, 5); }
void HandleSoundVolDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamVolume, -5); }
void HandleSoundPitchUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamPitch, 1); }
void HandleSoundPitchDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamPitch, -1); }
void HandleSoundFilterUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamFilter, 5); }
void HandleSoundFilterDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamFilter, -5); }
void HandleSoundReverbUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamReverb, 5); }
void HandleSoundReverbDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamReverb, -5); }
void HandleSoundFilterLowUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamFilterLow, 5); }
void HandleSoundFilterLowDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamFilterLow, -5); }
void HandleSoundOctUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamOctave, 1); }
void HandleSoundOctDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamOctave, -1); }
void HandleSoundCompUp(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamComp, 1); }
void HandleSoundCompDown(const std::wstring& m) { HandleSoundToneAdjust(ArgOf(m), kParamComp, -1); }

namespace {

// The answer to the synthesizer switch once the ports are open again.
void TellBuiltinSwitch(bool on) {
  // Switching off needs no proof. Switching on counts as done only when the first port really
  // holds the synthesizer; otherwise the setting is taken back below and the reason is shown.
  if (!on || IsSynthMarker(Sound.MidiOutPort1.load())) {
    PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", Settings.builtinSynth ? 1 : 0));
    return;
  }
  Settings.builtinSynth = 0;
  SaveAppSettings();
  PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", 0));
  PostAlertToPage(L"내장음원을 열지 못했습니다.\n\n원인: " + SynthReason() + L"\n\n" + plat::ShownPath(L"<root>/synth") +
                  L" 폴더에 사운드폰트(.sf2)를 넣거나 timgm6mb-soundfont 패키지를 설치해주세요 (FluidSynth 는 "
                  L"libfluidsynth3 패키지).");
}

}  // namespace

void HandleSetBuiltin(const std::wstring& m) {
  const bool on = Bool(m);
  Settings.builtinSynth = on ? 1 : 0;
  SaveAppSettings();
  // Puts a state of -1 back to 0 so that this request begins from a fresh state.
  if (on && Sound.BuiltInSynthState.load() == -1) Sound.BuiltInSynthState = 0;
  // During a song or rhythm the choice is stored and shown, but the ports stay as they are, so the
  // sound is not cut off.
  if (PlayingOrRhythm()) {
    PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", on ? 1 : 0));
    return;
  }
  ReopenPorts();
  if (!on) return TellBuiltinSwitch(false);
  // The synthesizer may still be loading: the answer comes once it has started or failed to.
  WhenBuiltInSynthStarted(false, [] {
    if (!Settings.builtinSynth) return;  // switched off again meanwhile: that answer stands
    // Opened again because the attempt in ReopenPorts may have come while the synthesizer was
    // still loading.
    OpenMidiPort1();
    OpenMidiPort2();
    TellBuiltinSwitch(true);
  });
}

void HandleSetChPct(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 0, 100});
  SetMixerChannelPercent(v[0], v[1], v[2]);
}

void HandleSetCvtPct(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 0, 100});
  // The first field is read but not used, yet it must be there: "0:9:80" passes on 9 and 80.
  SetRhythmChannelPercent(v[1], v[2]);
}

void HandleSetMixMaster(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 100});
  SetMixerGroupMaster(v[0], v[1]);
}

void HandleVolGlobal(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 0});
  PostScriptToPage(AdjustUserVolume(v[0], v[1]));
}

// Saving is a command of its own: HandleVolGlobal posts the result of a volume step and makes no
// save call itself.
void HandleVolGlobalSave(const std::wstring&) { SaveAppSettings(); }

void HandleSongVolSave(const std::wstring&) {
  const int song = PlaybackState.CurrentSongId.load();
  if (song < 1) {
    PostAlertToPage(L"곡을 먼저 거신 뒤에 눌러 주세요.");
    return;
  }
  // Folds the operator's volume into the song's own gain, with 64 as the neutral volume. A gain of
  // 100% at volume 80 becomes 125%; the volume then returns to 64, so the song sounds as loud as
  // before.
  const double exact = SongSettings.SongGainPercent.load() * Settings.volAllUser.load() / 64.0;
  // The limits can change the loudness: 300% at volume 100 comes to 469%, and 400% is kept.
  const int gain = std::clamp(static_cast<int>(std::lround(exact)), 25, 400);
  SongSettings.SongGainMap[song] = gain;
  SaveSongGains();
  SongSettings.SongGainManual = 1;
  Settings.volAllUser = 64;
  SongSettings.SongGainPercent = gain;
  SaveAppSettings();
  // Both factors of the volume have changed, so it is sent again to all 16 channels.
  ResendChannelVolumes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false);
  PostScriptToPage(PageCall(L"updateGlobalVolDisplay", Settings.volAllUser.load(), Settings.volOrchUser.load()));
  const int level = GainPercentToLevel(gain);
  // The level is in tenths of a decibel. The sign is written separately because -5 divided by 10
  // is 0 and would lose its minus; this way it reads "-0.5dB".
  ShowPageToast(L"이 곡 볼륨 저장  " + std::to_wstring(song) + L"번  " + (level >= 0 ? L"+" : L"-") +
                std::to_wstring(std::abs(level) / 10) + L"." + std::to_wstring(std::abs(level) % 10) + L"dB");
  DebugLog(L"[곡음량] ALT+V 저장 " + std::to_wstring(song) + L" = " + std::to_wstring(gain) + L"%");
}

void HandleSongVolClear(const std::wstring&) {
  const int song = PlaybackState.CurrentSongId.load();
  // Without a stored gain for this song the erase returns 0 and nothing else happens, not even a
  // toast.
  if (song < 1 || SongSettings.SongGainMap.erase(song) == 0) return;
  SaveSongGains();
  const auto loaded = LoadedSong();
  // Comes after the erase, so the gain is worked out without the stored value, from the loaded
  // song's loudness, or from kUnknownLoudness when no song is loaded.
  UpdateCurrentSongGain(song, loaded ? loaded->SongLoudness : kUnknownLoudness);
  ResendChannelVolumes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false);
  ShowPageToast(L"이 곡 볼륨 지움 - 자동으로 되돌림 (" + std::to_wstring(SongSettings.SongGainPercent.load()) + L"%)");
  DebugLog(L"[곡음량] ALT+SHIFT+V 지움 " + std::to_wstring(song));
}

void HandleRequestChVols(const std::wstring&) { PostScriptToPage(BuildMixerVolumesScript()); }
void HandleRequestChAct(const std::wstring&) { PostScriptToPage(BuildChannelActivityScript()); }

// ---- output devices, modules and effects ----

void HandleOpenMidiDeviceSelect(const std::wstring&) {
  // While the synthesizer is on, both ports are shown under its name. The stored device names are
  // not touched.
  const bool synth = Settings.builtinSynth != 0;
  const std::wstring p1 = synth ? std::wstring(kBuiltInSynthDeviceName) : GetSettingText(&AppSettings::port1Device);
  const std::wstring p2 = synth ? std::wstring(kBuiltInSynthDeviceName) : GetSettingText(&AppSettings::port2Device);
  std::wstring font = LoadedSoundFontName();
  // With no font loaded, the dialog shows the one named in the settings.
  if (font.empty()) font = GetSettingText(&AppSettings::synthSf2);
  const std::wstring list = BuildMidiDeviceList(), fonts = BuildSoundFontList();
  HandleMidiStatus(L"");  // the device line, which the dialog shows as well
  // The two lists go as ready-made literals, while the device and font names are passed as plain
  // text.
  PostScriptToPage(PageCall(L"showMidiDeviceSelect", ScriptLiteral{list}, p1, p2, ScriptLiteral{fonts}, font));
}

// A name passes only if it is a bare file name and the folder listing holds it, either by its name
// on disk or by the name shown for it. Separators, a colon and the dot names are refused before
// the folder is looked at.
bool IsSelectableSoundFont(std::wstring_view name) {
  if (name.empty() || name.find_first_of(L"/\\:") != std::wstring_view::npos || name == L"." || name == L"..")
    return false;
  // The ".sf2" files the dialog lists, by their names as the page shows them.
  for (const auto& file : SoundFontFiles())
    if (plat::WideFromPath(file.filename()) == name || SoundFontShownName(file) == name) return true;
  return false;
}

namespace {

// A name as the operator reads it in a word: a control character as its escape ("\\n").
std::wstring VisibleName(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name) {
    if (c == L'\n') out += L"\\n";
    else if (c == L'\r') out += L"\\r";
    else if (c == L'\t') out += L"\\t";
    else if (static_cast<unsigned long>(c) < 0x20) out += L"\\x" + std::wstring{L"0123456789ABCDEF"[c >> 4], L"0123456789ABCDEF"[c & 15]};
    else out += c;
  }
  return out;
}

// The word for a SoundFont pick that was not taken.
std::wstring SoundFontNotTakenText(std::wstring_view why, std::wstring_view name) {
  return L"사운드폰트는 바꾸지 않았습니다 (설정은 그대로): " + std::wstring(why) + L"\n선택: " + VisibleName(name);
}

// The word for a file name the settings file cannot keep as it is.
std::wstring UnstorableNameText(std::wstring_view name) {
  return L"파일 이름(" + VisibleName(name) +
         L")에 줄바꿈 같은 제어 문자나 앞뒤 공백이 있어 설정에 저장할 수 없습니다 - 파일 이름을 바꾼 뒤 다시 고르세요";
}

// Why a SoundFont file is no whole one by its own RIFF header: empty, no "RIFF" with the form
// "sfbk", or shorter than the length the header gives (a copy cut short); empty when whole. Only
// the header is read, so a file of any size answers at once.
std::wstring SoundFontFileProblem(const std::filesystem::path& file) {
  // With the error code a file that cannot be measured gives a message instead of an exception.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return L"고른 파일을 읽을 수 없습니다 (읽기 권한을 확인하세요)";
  if (size == 0) return L"사운드폰트 파일이 비어 있습니다 (0바이트)";
  std::string head;
  plat::ReadFileBlocks(file, 12, size, [&](std::string_view block) {
    // A block may bring fewer or more than the bytes still needed, so the header is gathered piece
    // by piece up to 12. Returning false then ends the reading.
    head.append(block.substr(0, 12 - head.size()));
    return head.size() < 12;
  });
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "sfbk") != 0)
    return L"사운드폰트(SF2) 파일이 아닙니다 (파일 머리에 RIFF sfbk 가 없습니다)";
  uint64_t length = 0;
  // The length lies in bytes 4 to 7 with the lowest byte first, so the loop starts at the highest.
  // The bytes 00 10 00 00 in hexadecimal give 4096.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(head[4 + i]);
  // The stated length leaves out the first 8 bytes of the file, so 4096 needs at least 4104 bytes.
  // A longer file passes. The 64-bit sum cannot wrap.
  if (size < length + 8)
    return L"파일이 중간에 끊겼습니다 (적힌 길이 " + std::to_wstring(length + 8) + L"바이트보다 짧은 " + std::to_wstring(size) +
           L"바이트입니다)";
  return {};
}

// The name as the page shows it: without its control characters.
std::wstring ShownOnPage(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name)
    if (static_cast<unsigned long>(c) >= 0x20) out += c;
  return out;
}

}  // namespace

// Returns the first reason against the pick, or an empty text when it can be used. The checks
// build on each other: first the form of the name, then whether the file exists, its kind, the
// right to read it, its place in the folder's list and last its header.
std::wstring SoundFontPickProblem(std::wstring_view name) {
  // The settings file keeps a name without control characters and without blanks at its ends.
  if (StripControlAndTrim(name) != name) return UnstorableNameText(name);
  const std::wstring folder = plat::ShownPath(L"<root>/synth");
  if (name.empty() || name.find_first_of(L"/\\:") != std::wstring_view::npos || name == L"." || name == L"..")
    return folder + L" 폴더 안의 파일 이름이 아닙니다";
  const std::filesystem::path dir = plat::RealPath(L"<root>/synth");
  // The path stays empty when the folder cannot be resolved; the pick then counts as not found.
  std::filesystem::path file = dir.empty() ? dir : dir / plat::PathFromWide(name);
  std::error_code ec;
  // Looks at a link itself, not at its target. A broken link therefore counts as present here and
  // is refused further down as no regular file, which is the more fitting reason.
  if (file.empty() || std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) {
    // A name that is not UTF-8 on the disk (an old Windows archive's code page 949, or bytes of
    // no encoding) comes back as the list showed it: the file shown so is the one picked.
    const std::vector<std::filesystem::path> shown = dir.empty() ? std::vector<std::filesystem::path>()
                                                                 : SoundFontFilesShownAs(name);
    if (shown.size() > 1)
      return L"이름이 똑같이 보이는 사운드폰트가 " + std::to_wstring(shown.size()) +
             L"개 있어 어느 파일인지 알 수 없습니다 (이름의 글자를 읽을 수 없는 파일) - 파일 이름을 바꾼 뒤 다시 고르세요";
    if (shown.size() == 1) {
      // From here on the checks use the real path on disk, while `name` remains the text the page
      // sent.
      file = shown.front();
    } else {
      // The page lists a name without its control characters, and sends it back so.
      for (const auto& listed : SoundFontFiles())
        if (const std::wstring real = SoundFontShownName(listed); real != name && ShownOnPage(real) == name)
          return UnstorableNameText(real);
      return L"고른 파일이 " + folder + L" 폴더에 없습니다 (목록을 연 뒤 지워졌거나 옮겨졌습니다)";
    }
  }
  if (!std::filesystem::is_regular_file(file, ec))
    return L"고른 것이 보통 파일이 아닙니다 (폴더, 파이프, 장치, 끊어지거나 돌고 도는 링크)";
  if (!plat::CanReadFile(file)) return L"고른 파일을 읽을 수 없습니다 (읽기 권한을 확인하세요)";
  if (!IsSelectableSoundFont(name)) return folder + L" 폴더의 사운드폰트(.sf2) 파일이 아닙니다";
  return SoundFontFileProblem(file);
}

namespace {

// The word for a SoundFont the synthesizer could not read.
std::wstring UnreadablePickText(std::wstring_view font) {
  return SoundFontNotTakenText(L"내장음원이 고른 파일을 읽지 못했습니다 (손상되었거나 사운드폰트가 아닌 파일) - 지금 폰트를 그대로 씁니다", font);
}

// The answer to choosing the synthesizer, once its start has ended. `font` is the SoundFont
// picked for that start (empty for none), `before` the setting it replaced; `fontWaits`: a new
// SoundFont is loaded and waits for playback to stop.
void FinishSynthChoice(const std::wstring& font, const std::wstring& before, const std::wstring& fontAfterword,
                       bool fontWaits = false) {
  if (!font.empty() && GetSettingText(&AppSettings::synthSf2) != font) return;  // a newer pick answers
  // Any state but 1 after the start has ended counts as a failure: the page's switch goes off and
  // the reason is shown.
  if (Sound.BuiltInSynthState.load() != 1) {
    PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", 0));
    PostAlertToPage(L"내장음원을 열지 못했습니다.\n원인: " + SynthReason() + fontAfterword);
    return;
  }
  std::wstring afterword = fontAfterword;
  if (!font.empty() && LoadedSoundFontName() != font) {
    // The start passed the chosen file over (the library could not read it): not kept.
    SetSettingText(&AppSettings::synthSf2, before);
    afterword = L"\n\n" + SoundFontNotTakenText(L"내장음원이 고른 파일을 읽지 못해 " + LoadedSoundFontName() +
                                                     L" 로 소리냅니다 (손상되었거나 사운드폰트가 아닌 파일)",
                                                 font);
  }
  // Set only now that the synthesizer is known to run. The save also writes the font name, whether
  // newly picked or put back above.
  Settings.builtinSynth = 1;
  SaveAppSettings();
  // Read once, so that the decision about the ports and the remark in the alert agree.
  const bool busy = PlayingOrRhythm();
  if (!busy) ReopenPorts();
  PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", 1));
  PostAlertToPage(std::wstring(L"내장음원(FluidSynth)으로 설정했습니다.\n포트1(채널1~16)/포트2(채널17~32) 모두 내장음원이 소리냅니다.") +
                  (busy || fontWaits ? L"\n(재생 중이라 정지 후 다음 곡부터 적용)" : L"") + afterword);
}

}  // namespace

// The argument is the first port, the second port and the SoundFont, separated by bars; parts left
// out are empty. A usable font is either loaded by the running synthesizer or stored for its next
// start. After that the command either hands over to the synthesizer, whose answer comes later, or
// applies two ordinary devices and answers at once.
void HandleSelectMidiDevices(const std::wstring& m) {
  const std::wstring a = ArgOf(m);
  const size_t bar = a.find(L'|');
  const std::wstring port1 = a.substr(0, bar);
  std::wstring port2, sent;
  if (bar != std::wstring::npos) {
    const std::wstring rest = a.substr(bar + 1);
    const size_t bar2 = rest.find(L'|');
    if (bar2 != std::wstring::npos) {
      sent = rest.substr(bar2 + 1);
      port2 = rest.substr(0, bar2);
    } else {
      port2 = rest;
    }
  }
  // The check below is given the text as sent and refuses it when trimming would change it, so a
  // font that gets through is stored exactly as it was checked.
  const std::wstring font = StripControlAndTrim(sent);
  // Kept so that FinishSynthChoice can put it back if the start passes over the new font.
  const std::wstring before = GetSettingText(&AppSettings::synthSf2);
  std::wstring fontWord;  // why the picked SoundFont was not taken, told with the command's answer
  bool fontChosen = false;  // stored for the synthesizer's start to load
  bool fontToLoad = false;  // loaded by the running synthesizer, stored once it plays
  if (!font.empty() && sent != before) {
    // Only a readable SoundFont file of the synth folder, whose name the settings keep: a path
    // from the page must not reach the file system, and a pick that cannot be used is not stored.
    if (const std::wstring problem = SoundFontPickProblem(sent); !problem.empty()) {
      DebugLog(L"[MIDI] 사운드폰트 선택 안 함 - " + problem + L": " + VisibleName(sent));
      fontWord = SoundFontNotTakenText(problem, sent);
    } else if (Sound.BuiltInSynthState.load() == 1) {
      fontToLoad = true;
    } else {
      // The start loads the font the setting names, so the name must be stored before the start is
      // asked for.
      SetSettingText(&AppSettings::synthSf2, font);
      fontChosen = true;
    }
  }
  const std::wstring fontAfterword = fontWord.empty() ? std::wstring() : L"\n\n" + fontWord;
  const bool toSynth = port1 == kBuiltInSynthDeviceName || port2 == kBuiltInSynthDeviceName;
  if (toSynth && Sound.BuiltInSynthState.load() == -1) Sound.BuiltInSynthState = 0;
  if (fontToLoad) {
    // The SoundFont playing stays until the new one is loaded (and, mid-song, until playback
    // stops); the answer comes once it is loaded.
    LoadSoundFontThen(font, [font, toSynth](const SynthLoadOutcome& o) {
      if (o.superseded) return;  // a newer pick answers
      // The setting changes only after the font has loaded; a failed load leaves the old name in
      // place.
      if (o.ok) {
        SetSettingText(&AppSettings::synthSf2, font);
        SaveAppSettings();
      }
      const std::wstring word = o.ok ? std::wstring() : UnreadablePickText(font);
      // The font is passed on empty because its storing is settled here, so FinishSynthChoice
      // neither compares nor restores it. With ordinary devices chosen, just a failure is
      // reported.
      if (toSynth) FinishSynthChoice({}, {}, word.empty() ? word : L"\n\n" + word, o.waits);
      else if (!word.empty()) PostAlertToPage(word);
    });
    // With ordinary devices chosen the font goes on loading, and the ports are set below without
    // waiting for it.
    if (toSynth) return;
  }
  if (toSynth) {
    // The callback may run after this handler has returned, so it holds copies. An empty font
    // tells it that nothing new was picked.
    WhenBuiltInSynthStarted(fontChosen, [font = fontChosen ? font : std::wstring(), before, fontAfterword] {
      FinishSynthChoice(font, before, fontAfterword);
    });
    return;
  }
  // A start under way loads the SoundFont the setting names now.
  if (fontChosen && BuiltInSynthStarting()) WhenBuiltInSynthStarted(true, [] {});
  // Choosing two ordinary devices turns the synthesizer switch off before the ports are applied.
  if (Settings.builtinSynth) {
    Settings.builtinSynth = 0;
    PostScriptToPage(PageCall(L"setBuiltinSynthDisplay", 0));
  }
  ApplyMidiDeviceSelection(port1, port2);
  PostAlertToPage(L"MIDI 출력 장치를 설정했습니다.\n포트1: " + (port1.empty() ? std::wstring(L"(자동)") : port1) +
                  L"\n포트2: " + (port2.empty() ? std::wstring(L"(자동)") : port2) + fontAfterword);
}

void HandleMidiStatus(const std::wstring&) {
  std::wstring text;
  // Tries to open the port, not merely to look at it. On success the text stays empty, which
  // clears the status line.
  if (!OpenMidiPort1()) {
    text = GetMidiPortStatusText();
    if (text.empty()) text = L"1포트: MIDI 출력이 열려 있지 않습니다 (무음 상태)";
  }
  PostScriptToPage(PageCall(L"setMidiOpenStatus", text));
}

void HandleSetModule(const std::wstring& m) {
  const std::wstring a = ArgOf(m);
  const size_t colon = a.find(L':');
  if (colon == std::wstring::npos) return;
  const int port = LeadingInt(std::wstring_view(a).substr(0, colon));
  const std::wstring name = a.substr(colon + 1);
  // Ports count from 0, so 1 is the second port; any other number stores the name for the first.
  SetSettingText(port == 1 ? &AppSettings::port2Module : &AppSettings::port1Module, name);
  SaveAppSettings();
  SendModulePreset(port, name);
}

void HandleSetModuleTone(const std::wstring& m) {
  Settings.moduleTonePreset = Bool(m) ? 1 : 0;
  SaveAppSettings();
  // Switching on in mid-song sends the setup at once. When switched off or not playing, the value
  // is just stored.
  if (Settings.moduleTonePreset && PlaybackState.isPlaying.load()) SendChorusSetupAllPorts();
}

void HandleSetNativeMap(const std::wstring& m) {
  Settings.use8850NativeMap = Bool(m) ? 1 : 0;
  SaveAppSettings();
  if (Settings.use8850NativeMap && PlaybackState.isPlaying.load()) SendNativeMapBank();
}

void HandleSetOutput(const std::wstring& m) {
  Settings.outputMode = LeadingInt(ArgOf(m));
  SaveAppSettings();
  ApplyOutputMode();
}

void HandleSoundStateReq(const std::wstring&) { PostGuarded(BuildInitSoundStateScript()); }

void HandleSetReverbLv(const std::wstring& m) {
  const int v = LeadingInt(ArgOf(m));
  // Anything below -1 becomes -1, for which nothing is sent, and 200 becomes 127. A level of 0 is
  // a real value and is sent.
  Settings.reverbLevel = v < -1 ? -1 : std::min(v, 127);
  SaveAppSettings();
  if (Settings.reverbLevel >= 0) SendGsParam(0x01, 0x33, {static_cast<uint8_t>(Settings.reverbLevel.load())});
}

void HandleSetReverbShape(const std::wstring& m) {
  const std::wstring a = ArgOf(m);
  const std::vector<std::wstring> f = SplitWide(a, L':');
  const int on = LeadingInt(f[0]);
  // Starts from the stored values, so fields missing from the message change nothing.
  int macro = Settings.reverbMacro, time = Settings.reverbTime, lpf = Settings.reverbPreLpf;
  if (f.size() > 1) macro = LeadingInt(f[1]);
  if (f.size() > 2) time = LeadingInt(f[2]);
  if (f.size() > 3) lpf = LeadingInt(f[3]);
  Settings.reverbShapeOn = on != 0 ? 1 : 0;
  // A value out of range is passed over on its own: "1:9:64" ignores the 9, stores the time 64 and
  // leaves the last value alone.
  if (macro >= 0 && macro <= 7) Settings.reverbMacro = macro;
  if (time >= 0 && time <= 127) Settings.reverbTime = time;
  if (lpf >= 0 && lpf <= 7) Settings.reverbPreLpf = lpf;
  SaveAppSettings();
  SendReverbSetup();
}

void HandleSetChorus(const std::wstring& m) {
  // Unlike the reverb shape, a missing field stores -1: "5" sets the macro to 5 and both level and
  // depth to -1. A value out of range keeps the old one.
  auto v = ScanColonInts(ArgOf(m), {-1, -1, -1});
  if (v[0] >= -1 && v[0] <= 7) Settings.chorusMacro = v[0];
  if (v[1] >= -1 && v[1] <= 127) Settings.chorusLevel = v[1];
  if (v[2] >= -1 && v[2] <= 127) Settings.chorusDepth = v[2];
  SaveAppSettings();
  SendChorusSetupAllPorts();
}

void HandleSetEq(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 64, 0, 64});
  SetEqFromPage(v[0], v[1], v[2], v[3]);
}

void HandleSetChSend(const std::wstring& m) {
  auto v = ScanColonInts(ArgOf(m), {0, 0, 0});
  // The eighth character of the message, part of the command name, picks the kind of send: "C"
  // gives true, another letter false.
  SetChannelSendOffset(m.size() > 7 && m[7] == L'C', v[0], v[1], v[2]);
}

// HandleSetEq and HandleSetChSend make no save call of their own; this command writes the mixer
// file.
void HandleSaveMixerFx(const std::wstring&) { SaveMixerConfig(); }

void HandleSetSaxBend(const std::wstring& m) {
  SetSaxSwitch(Settings.saxBend, "saxBend", Bool(m) ? 1 : 0);
  // Sends a centred pitch bend on the first channel, so a note caught in mid-bend does not stay
  // out of tune.
  if (!Settings.saxBend && OpenMidiPort1()) SendShortMidi(Sound.MidiOutPort1.load(), PackMidi(0xE0, 0, 0x40));
}

void HandleSetSaxBreath(const std::wstring& m) {
  SetSaxSwitch(Settings.saxBreath, "saxBreath", Bool(m) ? 1 : 0);
  // Puts the expression controller back to full, since a breath curve may have left it low.
  if (!Settings.saxBreath && OpenMidiPort1()) SendShortMidi(Sound.MidiOutPort1.load(), PackMidi(0xB0, 11, 127));
}

void HandleSetSaxGate(const std::wstring& m) {
  SetSaxSwitch(Settings.saxGate, "saxGate", std::clamp(LeadingInt(ArgOf(m)), 70, 100));
}

void HandleSetSaxInsFx(const std::wstring& m) {
  SetSaxSwitch(Settings.saxInsFx, "saxInsFx", Bool(m) ? 1 : 0);
  DebugLog(std::wstring(L"[색소폰] 솔로 이펙트 ") + (Settings.saxInsFx ? L"켬" : L"끔") + L" (다음 음부터 반영)");
}

void HandleSetSaxInsLv(const std::wstring& m) {
  SetSaxSwitch(Settings.saxInsLv, "saxInsLv", std::clamp(LeadingInt(ArgOf(m)), 60, 127));
  // The level is sent at once only while both the effect and the melody expression are on;
  // otherwise it is just stored.
  if (Settings.saxInsFx && Settings.saxExpr) SendSysExBothPorts(BuildEfxLevelSysEx(Settings.saxInsLv));
}

void HandleSetSaxBoost(const std::wstring& m) {
  SetSaxSwitch(Settings.saxBoost, "saxBoost", std::clamp(LeadingInt(ArgOf(m)), 100, 300));
  // The boost changes the balance of melody and accompaniment, so all channel volumes are sent
  // again.
  ResendChannelVolumes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false);
  DebugLog(L"[색소폰] 강조 " + std::to_wstring(Settings.saxBoost.load()) + L"% (멜로디 올림 / 반주 " +
           std::to_wstring(SaxBoostPercent()) + L"% 로 내림)");
}

void HandleSetSaxLayer(const std::wstring& m) {
  SetSaxSwitch(Settings.saxLayer, "saxLayer", Bool(m) ? 1 : 0);
  DebugLog(std::wstring(L"[색소폰] 겹쳐 불기 ") + (Settings.saxLayer ? L"켬 - 2포트 ch5(디튠)+ch7(옥타브 아래)" : L"끔"));
}

void HandleSetSaxExpr(const std::wstring& m) {
  SetSaxSwitch(Settings.saxExpr, "saxExpr", Bool(m) ? 1 : 0);
  // Returns the modulation wheel to 0, so that no vibrato is left on the melody channel.
  if (!Settings.saxExpr && OpenMidiPort1()) SendShortMidi(Sound.MidiOutPort1.load(), PackMidi(0xB0, 1, 0));
  DebugLog(std::wstring(L"[색소폰] 멜로디 표현 ") + (Settings.saxExpr ? L"켬" : L"끔") +
           L" (다음 음부터 반영 · 음색은 ALT+F4 멜로디에서 색소폰으로 고르세요)");
}

void HandleSetRawSound(const std::wstring& m) {
  Settings.rawSound = Bool(m) ? 1 : 0;
  SaveAppSettings();
  DebugLog(std::wstring(L"[생소리] ") +
           (Settings.rawSound ? L"켬 - 앱 이펙트/음색 보정을 보내지 않습니다" : L"끔 - 평소 동작으로 돌아갑니다") +
           L" (곡을 다시 틀어야 정확히 반영됩니다)");
}

void HandleSetCcDedup(const std::wstring& m) {
  Settings.ccDedupOn = Bool(m) ? 1 : 0;
  // Cleared at either change, so that later controllers are not compared with values remembered
  // from before the switch.
  ClearCcCache();
  SaveAppSettings();
}

// ---- external module ----

void HandleExtList(const std::wstring&) { PostScriptToPage(BuildExtDeviceListScript()); }
// Passes the argument on unparsed; the script that comes back carries the answer to the page.
void HandleExtApply(const std::wstring& m) { PostScriptToPage(ApplyExternalModuleSettings(ArgOf(m))); }
void HandleExtPanic(const std::wstring&) { AllSoundOffAllPorts(); }
