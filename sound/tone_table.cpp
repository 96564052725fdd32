/*
 * Reads the tone table from a text file, keeps the tone chosen for each part, and sends tones,
 * volumes and effect levels to the module's channels. A choice enters through ApplySoundSelection,
 * which copies the table, sends the entry with SendCvtPartTone and stores it in a slot;
 * ApplyCvtTones later sends the stored slots again, leaving out channels the rhythm owns. The
 * query functions near the end answer from the same slots and from the drum note that
 * SendCvtPartTone records. The table has its own lock, and slot names are guarded by
 * Tones.nameLock.
 */
#include "sound/tone_table.h"

#include <algorithm>
#include <cstdlib>

#include "base/page_script.h"
#include "base/player_signals.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "sound/midi_ports.h"
#include "sound/midi_send.h"
#include "sound/mixer.h"

ToneTableState Tones;

// Starts all channels at the defaults, so ToneSettingsChanged reports nothing until a setting is
// altered.
ToneTableState::ToneTableState() {
  for (auto& port : ChannelToneSettings)
    for (auto& channel : port)
      for (int f = 0; f < kToneFieldCount; ++f) channel[f] = kToneDefaults[f];
}

namespace {

// Guards `soundTable`. Functions hold it just long enough to swap, copy or measure the table.
std::mutex tableLock;
// Never destroyed: the rhythm engine and the player read it on detached threads.
std::vector<SoundTableEntry>& soundTable = *new std::vector<SoundTableEntry>;

bool ValidPart(int part) { return part >= 0 && part <= 7; }
bool ValidPortChannel(int port, int channel) { return port >= 0 && port <= 1 && channel >= 0 && channel <= 15; }

MidiOutHandle OpenPortHandle(int port) { return (port == 0 ? Sound.MidiOutPort1 : Sound.MidiOutPort2).load(); }

// Clamping keeps sums of a level and an offset inside a data byte: 90 + 50 goes out as 127.
// Callers that want wrapping mask the value first.
void Cc(MidiOutHandle h, int channel, int controller, int value) {
  SendShortMidi(h, PackMidi(0xB0 | static_cast<unsigned>(channel), static_cast<unsigned>(controller),
                            static_cast<unsigned>(std::clamp(value, 0, 127))));
}

// Masks where Cc clamps, so 128 becomes program 0.
void Program(MidiOutHandle h, int channel, int program) {
  SendShortMidi(h, PackMidi(0xC0 | static_cast<unsigned>(channel), static_cast<unsigned>(program & 127)));
}

// Reads a decimal integer the way the C runtime's scanner does; false when there is none.
bool ReadInt(std::string_view& s, int& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f')) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = i;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Growth stops once the value reaches ten billion, far from overflowing but already beyond an
    // int, so the clamp below gives the int limit. The remaining digits are still consumed.
    if (v < 10'000'000'000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  // A sign without digits fails too, and leaves `s` and `out` as they were.
  if (i == digits) return false;
  if (s[start] == '-') v = -v;
  out = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  s.remove_prefix(i);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A line is a name without blanks followed by seven integers, with controller 32's bank ahead of
// controller 0's. "Piano 0 0 1 2 3 60 0" gives bank32 1, bank0 2, program 3 and note 60. Empty
// lines and those starting with ';' are skipped, and text after the seventh number is ignored.
bool ParseTableLine(std::string_view line, SoundTableEntry& e) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == ';') return false;
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  e.name = Utf8ToWide(line.substr(0, end));
  line.remove_prefix(end);
  int* fields[7] = {&e.type, &e.reserved1, &e.bank32, &e.bank0, &e.program, &e.note, &e.reserved2};
  for (int* f : fields)
    if (!ReadInt(line, *f)) return false;
  return !e.name.empty();
}

bool IsDefaultName(std::wstring_view name) { return name == L"Default"; }

// The channel held back while a song is set up under the running rhythm.
bool HeldBack(int port, int channel) { return IsRhythmOwnedChannelDuringSetup(port, channel); }

// Table 1 holds the tones for the rhythm context, table 0 the others. Port 1, channel 3 is entry
// 19. Indexes are not checked here, so callers must have done it.
ToneTableState::InitialTone& InitialToneOf(int table, int port, int channel) {
  return Tones.InitialTones[table][port * 16 + channel];
}

}  // namespace

std::vector<SoundTableEntry> ParseSoundTable(std::string_view bytes) {
  std::vector<SoundTableEntry> out;
  ForEachTextLine(bytes, [&out](std::string_view line) {
    SoundTableEntry e;
    // Rejected lines leave no gap: an entry's index counts accepted lines only.
    if (ParseTableLine(line, e)) out.push_back(std::move(e));
  });
  return out;
}

void LoadSoundTable() {
  std::vector<SoundTableEntry> table;
  // The file is read and parsed before the lock is taken, so readers wait only for the swap. A
  // file that can't be read leaves the table empty.
  if (auto bytes = plat::ReadFileBytes(plat::RealPath(L"<root>/system/SOUNDTBL.CFG"))) table = ParseSoundTable(*bytes);
  std::lock_guard lock(tableLock);
  soundTable = std::move(table);
}

bool SoundTableIsEmpty() {
  std::lock_guard lock(tableLock);
  return soundTable.empty();
}

size_t SoundTableSize() {
  std::lock_guard lock(tableLock);
  return soundTable.size();
}

// Returns a copy, so callers can walk it without holding the lock while the table is reloaded.
std::vector<SoundTableEntry> SoundTableSnapshot() {
  std::lock_guard lock(tableLock);
  return soundTable;
}

// Entries keep the table's order, so a position in this array is an index that ApplySoundSelection
// accepts while the same table is loaded. The program goes out under the key `patch`.
std::wstring BuildSoundTablePayload() {
  std::wstring out = L"[";
  bool first = true;
  for (const auto& e : SoundTableSnapshot()) {
    if (!first) out += L',';
    first = false;
    out += L"{name:'";
    // The name sits between single quotes in the script, so it must be escaped.
    AppendEscapedForScript(out, e.name);
    out += L"',type:" + std::to_wstring(e.type) + L",bank32:" + std::to_wstring(e.bank32) + L",bank0:" +
           std::to_wstring(e.bank0) + L",patch:" + std::to_wstring(e.program) + L",note:" + std::to_wstring(e.note) + L"}";
  }
  return out + L"]";
}

// Part 3 is the one part whose place depends on the context: port 0 channel 6 for the rhythm,
// otherwise port 1 channel 0. Parts 6 and 7 share port 0 channel 0 with any number outside the
// list.
PortChannel CvtPartChannel(int part, bool rhythmContext) {
  switch (part) {
    case 0: return {0, 9};
    case 1: return {0, 10};
    case 2: return {0, 8};
    case 3: return rhythmContext ? PortChannel{0, 6} : PortChannel{1, 0};
    case 4: return {0, 11};
    case 5: return {0, 12};
    default: return {0, 0};
  }
}

// Part 3 has a second slot because its two contexts play on different channels; other parts use
// slot 0.
int SlotContext(int part, bool rhythmContext) { return part == 3 && rhythmContext ? 1 : 0; }

CvtToneSlotValues GetCvtToneSlot(int part, int context) {
  CvtToneSlotValues v;
  // A bad part or context yields default values instead of reading outside the array.
  if (!ValidPart(part) || context < 0 || context > 1) return v;
  auto& s = Tones.CvtToneSlots[part][context];
  v.chosen = s.chosen != 0;
  v.useDefault = s.useDefault != 0;
  v.bank32 = s.bank32;
  v.bank0 = s.bank0;
  v.program = s.program;
  v.note = s.note;
  std::lock_guard lock(Tones.nameLock);
  v.name = s.name;
  return v;
}

SoundTableEntry SlotEntry(const CvtToneSlotValues& slot) {
  SoundTableEntry e;
  // SendCvtPartTone recognises the default by its name, not by a flag, so the flag is turned back
  // into that name.
  e.name = slot.useDefault ? L"Default" : slot.name;
  e.bank32 = slot.bank32;
  e.bank0 = slot.bank0;
  e.program = slot.program;
  e.note = slot.note;
  return e;
}

void SetCvtToneSlot(int part, int context, const CvtToneSlotValues& v) {
  if (!ValidPart(part) || context < 0 || context > 1) return;
  auto& s = Tones.CvtToneSlots[part][context];
  s.bank32 = v.bank32;
  s.bank0 = v.bank0;
  s.program = v.program;
  s.note = v.note;
  {
    std::lock_guard lock(Tones.nameLock);
    s.name = v.name;
  }
  s.useDefault = v.useDefault ? 1 : 0;
  // Written last, after the tone it marks as chosen.
  s.chosen = v.chosen ? 1 : 0;
}

void ClearCvtToneSlots() {
  for (int p = 0; p < 8; ++p)
    for (int c = 0; c < 2; ++c) SetCvtToneSlot(p, c, {});
}

bool ToneSettingsChanged(int port, int channel) {
  if (!ValidPortChannel(port, channel)) return false;
  const auto& t = Tones.ChannelToneSettings[port][channel];
  // Relies on the order of the field constants: fields outside kToneVolume to kToneFilterLow don't
  // count here, while ToneSettingsDifferAll compares all of them.
  for (int f = kToneVolume; f <= kToneFilterLow; ++f)
    if (t[f] != kToneDefaults[f]) return true;
  return false;
}

bool ToneSettingsDifferAll(int port, int channel) {
  if (!ValidPortChannel(port, channel)) return false;
  const auto& t = Tones.ChannelToneSettings[port][channel];
  for (int f = 0; f < kToneFieldCount; ++f)
    if (t[f] != kToneDefaults[f]) return true;
  return false;
}

void ResetToneSettings() {
  for (auto& port : Tones.ChannelToneSettings)
    for (auto& channel : port)
      for (int f = 0; f < kToneFieldCount; ++f) channel[f] = kToneDefaults[f];
}

void ClearInitialTones(int table) {
  if (table < 0 || table > 1) return;
  // Clearing `known` is enough, since SendCvtPartTone reads the other fields only when it is set.
  for (auto& t : Tones.InitialTones[table]) t.known = 0;
}

void SetInitialTone(int table, int port, int channel, bool hasBank, int msb, int lsb, int program) {
  if (table < 0 || table > 1 || !ValidPortChannel(port, channel)) return;
  auto& t = InitialToneOf(table, port, channel);
  t.hasBank = hasBank ? 1 : 0;
  t.msb = static_cast<uint8_t>(msb & 127);
  t.lsb = static_cast<uint8_t>(lsb & 127);
  t.program = static_cast<uint8_t>(program & 127);
  t.known = 1;
}

void SendCvtPartTone(int part, bool rhythmContext, const SoundTableEntry& entry, bool force) {
  // Part 5 has a channel but gets no tone of its own.
  if (part == 5) return;
  const PortChannel pc = CvtPartChannel(part, rhythmContext);
  const MidiOutHandle h = OpenPortHandle(pc.port);
  if (!h) return;
  // `force` sends even on a channel held back during song setup.
  if (!force && HeldBack(pc.port, pc.channel)) return;
  const bool isDefault = IsDefaultName(entry.name);
  const int ch = pc.channel;
  // "Default" with bank and program all 0 means the channel's starting tone, found below.
  // "Default" with other numbers is sent like an ordinary entry.
  if (!isDefault || entry.bank32 != 0 || entry.bank0 != 0 || entry.program != 0) {
    Cc(h, ch, 0, entry.bank0 & 127);
    Cc(h, ch, 32, entry.bank32 & 127);
    Program(h, ch, entry.program);
  } else {
    const auto& init = InitialToneOf(rhythmContext ? 1 : 0, pc.port, ch);
    // Prefers the tone recorded by SetInitialTone. The banks are sent only if they were recorded
    // too; otherwise the channel keeps its bank.
    if (init.known) {
      if (init.hasBank) {
        Cc(h, ch, 0, init.msb);
        Cc(h, ch, 32, init.lsb);
      }
      Program(h, ch, init.program);
    } else {
      // With nothing recorded, channel 8 of port 0 gets bank 0/3 and program 33, the other
      // channels bank 0/0 and program 0.
      const bool bass = pc.port == 0 && ch == 8;
      Cc(h, ch, 0, 0);
      Cc(h, ch, 32, bass ? 3 : 0);
      Program(h, ch, bass ? 33 : 0);
    }
  }
  if (part == 0 || part == 1) {
    // DrumNoteOverride plays this note in place of the incoming one, once the flag below says a
    // kit was chosen.
    Tones.DrumKitNote[part] = entry.note;
    Tones.DrumKitChosen[part] = isDefault ? 0 : 1;
  }
}

bool ApplySoundSelection(int part, bool rhythmContext, int index) {
  std::vector<SoundTableEntry> table = SoundTableSnapshot();
  // An index outside the table changes nothing and returns false.
  if (index < 0 || static_cast<size_t>(index) >= table.size()) return false;
  const SoundTableEntry& e = table[static_cast<size_t>(index)];
  SendCvtPartTone(part, rhythmContext, e, false);
  const PortChannel pc = CvtPartChannel(part, rhythmContext);
  if (ToneSettingsChanged(pc.port, pc.channel)) SendChannelToneSettings(pc.port, pc.channel);
  if (ValidPart(part))
    SetCvtToneSlot(part, SlotContext(part, rhythmContext),
                   {true, IsDefaultName(e.name), e.bank32, e.bank0, e.program, e.note, e.name});
  return true;
}

void ApplyCvtTones() {
  // In raw mode neither tones nor settings are sent from here.
  if (Settings.rawSound != 0) return;
  for (int part = 0; part < 8; ++part)
    for (int ctx = 0; ctx < 2; ++ctx) {
      CvtToneSlotValues s = GetCvtToneSlot(part, ctx);
      if (!s.chosen) continue;
      const PortChannel pc = CvtPartChannel(part, ctx != 0);
      // Channels owned by the rhythm are passed over, here and in the settings loop below.
      if (IsRhythmOwnedChannel(pc.port, pc.channel)) continue;
      SendCvtPartTone(part, ctx != 0, SlotEntry(s), false);
    }
  for (int port = 0; port < 2; ++port)
    for (int ch = 0; ch < 16; ++ch)
      if (ToneSettingsChanged(port, ch) && !IsRhythmOwnedChannel(port, ch)) SendChannelToneSettings(port, ch);
}

// For each note, controllers 99 and 98 select the parameter, controller 6 sets it with 64 as the
// centre, so pitch -3 sends 61. The closing 127/127 deselects it; without that, a later controller
// 6 would alter this note's pitch again.
void SendDrumPitchNrpn(uintptr_t handle, int channel, const std::vector<int>& notes, int pitch) {
  for (int note : notes) {
    Cc(handle, channel, 99, 24);
    Cc(handle, channel, 98, note);
    Cc(handle, channel, 6, pitch + 64);
    Cc(handle, channel, 99, 127);
    Cc(handle, channel, 98, 127);
  }
}

void SendChannelToneSettings(int port, int channel) {
  if (!ValidPortChannel(port, channel)) return;
  const MidiOutHandle h = OpenPortHandle(port);
  if (!h || HeldBack(port, channel)) return;
  const auto& t = Tones.ChannelToneSettings[port][channel];
  int base;
  // The first match decides the base volume: the rhythm's default, then an override, then the
  // song's volume scaled by the mixer percentage. Volume 90 at 50% gives 45. An override of 0
  // counts as none.
  if (IsRhythmOwnedChannel(port, channel)) {
    base = DefaultRhythmVolume(channel);
  } else if (Mixer.ChannelVolumeOverride[port][channel] != 0) {
    base = Mixer.ChannelVolumeOverride[port][channel];
  } else {
    base = std::clamp(Mixer.SongChannelVolume[port][channel] * Mixer.EffectiveChannelPercent[port][channel] / 100, 0, 127);
  }
  Cc(h, channel, 7, ComputeOutputVolume(port, channel, base));
  const int pitch = t[kTonePitch];
  // Channels 9 and 10 with a chosen kit play its one note, so only that note is tuned. The channel
  // test must come first, as it keeps the index at 0 or 1.
  if (port == 0 && (channel == 9 || channel == 10) && Tones.DrumKitChosen[channel - 9]) {
    SendDrumPitchNrpn(h, channel, {Tones.DrumKitNote[channel - 9].load()}, pitch);
  } else if (port == 0 && channel == 11) {
    // The percussion notes of channels 11 and 12 are tuned one by one, and at pitch 0 nothing is
    // sent for them.
    if (pitch != 0) SendDrumPitchNrpn(h, channel, {42, 44, 46}, pitch);
  } else if (port == 0 && channel == 12) {
    if (pitch != 0) SendDrumPitchNrpn(h, channel, {41, 43, 45, 47, 48, 50}, pitch);
  } else {
    // Registered parameter 0/2 is coarse tuning in semitones around 64, so pitch 2 sends 66. The
    // final 127/127 deselects it, so later data entry can't shift the tuning.
    Cc(h, channel, 101, 0);
    Cc(h, channel, 100, 2);
    Cc(h, channel, 6, pitch + 64);
    Cc(h, channel, 38, 0);
    Cc(h, channel, 101, 127);
    Cc(h, channel, 100, 127);
  }
  Cc(h, channel, 74, t[kToneFilter]);
  const bool dry = Settings.rawSound == 0 && Settings.dryDrumBass != 0 && port == 0 &&
                   (channel == 8 || channel == 9 || channel == 11 || channel == 12);
  // The dry setting overrides the channel's own reverb with 0 on channels 8, 9, 11 and 12 of port
  // 0; channel 10 is not among them.
  Cc(h, channel, 91, dry ? 0 : t[kToneReverb].load());
  // At 64 no message is sent for this field.
  if (t[kToneFilterLow] != 64) {
    Cc(h, channel, 99, 1);
    Cc(h, channel, 98, 33);
    Cc(h, channel, 6, t[kToneFilterLow]);
    Cc(h, channel, 99, 127);
    Cc(h, channel, 98, 127);
  }
}

void ResendSendOffsets() {
  for (int port = 0; port < 2; ++port)
    for (int ch = 0; ch < 16; ++ch)
      if (Mixer.ReverbSendOffset[port][ch] != 0 || Mixer.ChorusSendOffset[port][ch] != 0) SendChannelEffectSends(port, ch);
}

void SendDryDrumBassSends() {
  if (Settings.rawSound != 0 || Settings.dryDrumBass == 0) return;
  const MidiOutHandle h = Sound.MidiOutPort1.load();
  if (!h) return;
  // The same four channels that SendChannelEffectSends keeps dry.
  for (int ch : {8, 9, 11, 12}) {
    Cc(h, ch, 91, 0);
    Cc(h, ch, 93, 0);
  }
}

namespace {
// A slot chosen with a tone of its own (not "Default").
bool UserTone(int part) {
  // Looks at context 0 only, the slot that parts other than 3 use.
  const auto& s = Tones.CvtToneSlots[part][0];
  return s.chosen && !s.useDefault;
}
}  // namespace

// No choice gives 33. A tone of the operator's own gives its program, 0 included. A chosen
// "Default" gives its program too, except that 0 becomes 33.
int GetCvtBassProgram() {
  const auto& s = Tones.CvtToneSlots[2][0];
  if (!s.chosen) return 33;
  const int program = s.program & 127;
  if (!s.useDefault) return program;
  return program > 0 ? program : 33;
}

bool IsUserBassToneSet() { return UserTone(2); }
bool IsUserSaxToneSet() { return UserTone(7); }
int UserSaxProgram() { return IsUserSaxToneSet() ? Tones.CvtToneSlots[7][0].program & 127 : 65; }

bool IsUserDrumKitSet(int channel) {
  if (channel == 9) return UserTone(0);
  if (channel == 10) return UserTone(1);
  return false;
}

// Any channel other than 9 reads the second kit's slot, so the answer means something only after
// IsUserDrumKitSet returned true.
int UserDrumKitProgram(int channel) { return Tones.CvtToneSlots[channel == 9 ? 0 : 1][0].program & 127; }

int DrumNoteOverride(int port, int channel, int note) {
  if (port != 0 || (channel != 9 && channel != 10) || !Tones.DrumKitChosen[channel - 9]) return note;
  if (channel == 10) {
    // On channel 10 the toms keep their own notes. With chosen note 40, a 38 becomes 40 but a 45
    // stays 45.
    for (int tom : {41, 43, 45, 47, 48, 50})
      if (note == tom) return note;
  }
  return Tones.DrumKitNote[channel - 9] & 127;
}

// Limited to one octave either way, whatever the setting holds.
int MelodyOctaveShift() { return std::clamp(Tones.ChannelToneSettings[0][0][kToneOctave].load(), -1, 1); }

void SendChannelEffectSends(int port, int channel) {
  if (!ValidPortChannel(port, channel)) return;
  const MidiOutHandle h = OpenPortHandle(port);
  if (!h || HeldBack(port, channel)) return;
  const bool raw = Settings.rawSound != 0;
  if (!raw && Settings.dryDrumBass != 0 && port == 0 && (channel == 8 || channel == 9 || channel == 11 || channel == 12)) {
    // Both sends go to 0 and the song's levels are ignored while the dry setting is on.
    Cc(h, channel, 91, 0);
    Cc(h, channel, 93, 0);
    return;
  }
  // Channel 10 keeps the reverb it has when its setting differs from 40 or the electronic kit is
  // on; its chorus is still sent.
  const bool keepReverb = port == 0 && channel == 10 &&
                          (Tones.ChannelToneSettings[0][10][kToneReverb] != 40 || Sound.SnareSubKitOn.load() != 0);
  // Raw mode sends the song's level without the mixer's offset. Cc clamps the sum, so 30 - 50 goes
  // out as 0.
  if (!keepReverb)
    Cc(h, channel, 91, Mixer.SongReverbSend[port][channel] + (raw ? 0 : Mixer.ReverbSendOffset[port][channel].load()));
  Cc(h, channel, 93, Mixer.SongChorusSend[port][channel] + (raw ? 0 : Mixer.ChorusSendOffset[port][channel].load()));
}

void AllNotesOffChannels(const std::vector<int>& channels) {
  // Works on port 1 alone, and does nothing when that port can't be opened.
  if (!OpenMidiPort1()) return;
  const MidiOutHandle h = Sound.MidiOutPort1.load();
  for (int c : channels)
    if (c >= 0 && c <= 15) Cc(h, c, 123, 0);
}
