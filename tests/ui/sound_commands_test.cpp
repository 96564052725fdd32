// The argument handling of the mixer, channel-sound, device, effect and sax commands: what each
// stores, and what reaches the recording devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/page_script.h"
#include "base/text.h"
#include "common/child_checks.h"
#include "common/no_hang.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/midi_out.h"
#include "playback/services.h"
#include "sound/services.h"
#include "test_paths.h"
#include "ui/page_commands.h"
#include "ui/sound_commands.h"

namespace {

// The smallest file whose RIFF header is a whole SoundFont's.
const std::string kWholeSf2 = std::string("RIFF\x04\0\0\0sfbk", 12);

class SoundCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = AppSettings{};
    plat::SetFakeMidiOutDevices({{L"P1", root_.path() / "p1.rec", 0, false, false},
                                 {L"P2", root_.path() / "p2.rec", 0, false, false}});
    Settings.port1Device = L"P1";
    Settings.port2Device = L"P2";
    CloseMidiPorts();
    ResetMixerDefaults();
    LoadMixerConfig();
  }
  void TearDown() override {
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({});
    Settings = AppSettings{};
  }
  std::vector<std::string> Recorded(const char* file) {
    std::vector<std::string> out;
    std::ifstream in(root_.path() / file);
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  TempRoot root_;
};

}  // namespace

TEST(SoundCommandArgs, ColonIntsReadLikeTheScanner) {
  struct Case {
    std::wstring text;
    std::vector<int> defaults, out;
  } cases[] = {
      {L"0:3:200", {0, 0, 100}, {0, 3, 200}},
      {L"1:2", {0, 0, 100}, {1, 2, 100}},
      {L"x:2:3", {0, 0, 100}, {0, 0, 100}},
      {L"-1: 5:+7", {0, 0, 0}, {-1, 5, 7}},
      {L"4:y:9", {7, 7, 7}, {4, 7, 7}},
      {L"", {0, 64, 0, 64}, {0, 64, 0, 64}},
      {L"1:40:0:90xyz", {0, 64, 0, 64}, {1, 40, 0, 90}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanColonInts(c.text, c.defaults), c.out) << std::string(c.text.begin(), c.text.end());
}

TEST_F(SoundCommandsTest, MixerCommandsStoreClampedValues) {
  struct Case {
    std::wstring message;
    int port, channel, percent;  // the stored MixerChannelPercent (port -1: rhythm level)
  } cases[] = {
      {L"SET_CH_PCT:0:3:200", 0, 3, 150},
      {L"SET_CH_PCT:1:15:-5", 1, 15, 0},
      {L"SET_CH_PCT:0:4", 0, 4, 100},
      {L"SET_CVT_PCT:9:13:70", -1, 13, 70},
      {L"SET_CVT_PCT:0:2:999", -1, 2, 150},
  };
  for (const auto& c : cases) {
    if (c.message.starts_with(L"SET_CVT")) HandleSetCvtPct(c.message);
    else HandleSetChPct(c.message);
    const int stored = c.port < 0 ? Mixer.RhythmChannelPercent[c.channel].load() : Mixer.MixerChannelPercent[c.port][c.channel].load();
    EXPECT_EQ(stored, c.percent) << std::string(c.message.begin(), c.message.end());
  }
  // Out of range: nothing changes.
  HandleSetChPct(L"SET_CH_PCT:2:3:50");
  HandleSetChPct(L"SET_CH_PCT:0:16:50");
  EXPECT_EQ(Mixer.MixerChannelPercent[0][3].load(), 150);
  HandleSetMixMaster(L"SET_MIX_MASTER:1:80");
  EXPECT_EQ(Mixer.MixerGroupMaster[1].load(), 80);
  HandleSetMixMaster(L"SET_MIX_MASTER:3:80");
  EXPECT_EQ(Mixer.MixerGroupMaster[0].load(), 100);

  Settings.volAllUser = 125;
  HandleVolGlobal(L"VOL_GLOBAL:0:5");
  EXPECT_EQ(Settings.volAllUser.load(), 127);
  Settings.volOrchUser = 5;
  HandleVolGlobal(L"VOL_GLOBAL:1:-10");
  EXPECT_EQ(Settings.volOrchUser.load(), 0);

  HandleSetChSend(L"SET_CH_REV:0:2:55");
  HandleSetChSend(L"SET_CH_CHO:1:2:-99");
  HandleSetChSend(L"SET_CH_REV:0:16:10");
  EXPECT_EQ(Mixer.ReverbSendOffset[0][2].load(), 40);
  EXPECT_EQ(Mixer.ChorusSendOffset[1][2].load(), -40);
  Mixer.ReverbSendOffset[0][2] = 0;
  Mixer.ChorusSendOffset[1][2] = 0;
  for (int c : {3, 4}) Mixer.MixerChannelPercent[0][c] = 100;
  Mixer.MixerChannelPercent[1][15] = 100;
  Mixer.RhythmChannelPercent[13] = 100;
  Mixer.RhythmChannelPercent[2] = 100;
  Mixer.MixerGroupMaster[1] = 100;
  SaveMixerConfig();
}

TEST_F(SoundCommandsTest, EffectAndSaxSettings) {
  struct Case {
    std::wstring message;
    void (*handler)(const std::wstring&);
    SettingInt AppSettings::*setting;
    int value;
  } cases[] = {
      {L"SET_REVERB_LV:-5", HandleSetReverbLv, &AppSettings::reverbLevel, -1},
      {L"SET_REVERB_LV:200", HandleSetReverbLv, &AppSettings::reverbLevel, 127},
      {L"SET_CHORUS:9:50:-1", HandleSetChorus, &AppSettings::chorusLevel, 50},
      {L"SET_CHORUS:9:50:-1", HandleSetChorus, &AppSettings::chorusMacro, -1},
      {L"SET_REVERB_SHAPE:0:9:100", HandleSetReverbShape, &AppSettings::reverbTime, 100},
      {L"SET_REVERB_SHAPE:0:9:100", HandleSetReverbShape, &AppSettings::reverbMacro, 4},
      {L"SET_REVERB_SHAPE:0:9:100", HandleSetReverbShape, &AppSettings::reverbShapeOn, 0},
      {L"SET_SAX_GATE:10", HandleSetSaxGate, &AppSettings::saxGate, 70},
      {L"SET_SAX_GATE:150", HandleSetSaxGate, &AppSettings::saxGate, 100},
      {L"SET_SAX_INSLV:20", HandleSetSaxInsLv, &AppSettings::saxInsLv, 60},
      {L"SET_SAX_BOOST:400", HandleSetSaxBoost, &AppSettings::saxBoost, 300},
      {L"SET_SAX_LAYER:1", HandleSetSaxLayer, &AppSettings::saxLayer, 1},
      {L"SET_SAX_EXPR:7", HandleSetSaxExpr, &AppSettings::saxExpr, 1},
      {L"SET_RAW_SOUND:0", HandleSetRawSound, &AppSettings::rawSound, 0},
      {L"SET_CC_DEDUP:1", HandleSetCcDedup, &AppSettings::ccDedupOn, 1},
      {L"SET_OUTPUT:4", HandleSetOutput, &AppSettings::outputMode, 4},
  };
  for (const auto& c : cases) {
    c.handler(c.message);
    EXPECT_EQ((Settings.*c.setting).load(), c.value) << std::string(c.message.begin(), c.message.end());
  }
  // The settings file holds them.
  const std::string file = plat::ReadFileBytes(root_.path() / "system" / "app_settings.cfg").value_or("");
  EXPECT_NE(file.find("saxBoost=300"), std::string::npos);
  EXPECT_NE(file.find("reverbLevel=127"), std::string::npos);

  HandleSetEq(L"SET_EQ:1:40:0:90");
  EXPECT_EQ(EqSettings.lowFreq, 1);
  EXPECT_EQ(EqSettings.lowGain, 52);
  EXPECT_EQ(EqSettings.highFreq, 0);
  EXPECT_EQ(EqSettings.highGain, 76);
  EqSettings = {};

  HandleSetModule(L"SET_MODULE:1:SC8850");
  EXPECT_EQ(Settings.port2Module, L"SC8850");
  HandleSetModule(L"SET_MODULE:7:SC8820");
  EXPECT_EQ(Settings.port1Module, L"SC8820");
  HandleSetModule(L"SET_MODULE:CS88Pro");
  EXPECT_EQ(Settings.port1Module, L"SC8820");
}

TEST_F(SoundCommandsTest, ApplySoundAndToneStepsReachTheDevice) {
  std::filesystem::create_directories(root_.path() / "system");
  ASSERT_TRUE(plat::WriteFileAtomic(root_.path() / "system" / "SOUNDTBL.CFG",
                                    "Default 2 0 0 0 0 0 0\nFretless 2 0 3 8 35 0 0\nNylon 3 0 0 0 24 0 0\n"));
  LoadSoundTable();
  ASSERT_TRUE(OpenMidiPort1());
  ASSERT_TRUE(OpenMidiPort2());
  HandleApplySound(L"APPLY_SOUND:2:0:1");
  HandleApplySound(L"APPLY_SOUND:2:0");      // one colon: nothing
  HandleApplySound(L"APPLY_SOUND:2:0:3");    // outside the table: nothing
  HandleApplySound(L"APPLY_SOUND:3:1:2");
  HandleApplySound(L"APPLY_SOUND:5:1:2");    // part 5: stored in its first slot, nothing sent
  EXPECT_TRUE(GetCvtToneSlot(3, 1).chosen);
  EXPECT_TRUE(GetCvtToneSlot(5, 0).chosen);
  HandleSoundPitchUp(L"SOUND_PITCH_UP:2:0");  // no pitch for the bass
  HandleSoundFilterUp(L"SOUND_FILTER_UP:2:0:10");
  EXPECT_EQ(Recorded("p1.rec"), (std::vector<std::string>{"1 B8 00 08", "1 B8 20 03", "1 C8 23", "1 B6 00 00",
                                                          "1 B6 20 00", "1 C6 18", "1 B8 4A 4A"}));
  FlushDeferredSoundSaves();
  const std::string sel = plat::ReadFileBytes(root_.path() / "system" / "soundsel.cfg").value_or("");
  EXPECT_NE(sel.find("SEL 2 0 0 3 8 35 0 Fretless\n"), std::string::npos);
  EXPECT_NE(sel.find("TONE 0 8 100 0 74 40 64 0 0\n"), std::string::npos);
  ClearCvtToneSlots();
  ResetToneSettings();
}

TEST_F(SoundCommandsTest, SoundFontMustBeAFileOfTheSynthFolder) {
  std::filesystem::create_directories(root_.path() / "synth");
  std::ofstream(root_.path() / "synth" / "demo.sf2") << "x";
  EXPECT_TRUE(IsSelectableSoundFont(L"demo.sf2"));
  for (const wchar_t* bad : {L"", L"../demo.sf2", L"/etc/passwd", L"sub/demo.sf2", L"..", L"C:demo.sf2", L"other.sf2"})
    EXPECT_FALSE(IsSelectableSoundFont(bad)) << std::wstring(bad).size();
  HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:P1|P2|../../x.sf2");
  EXPECT_EQ(Settings.synthSf2, L"");
  EXPECT_EQ(Settings.port1Device, L"P1");
  HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:A|B");
  EXPECT_EQ(Settings.port1Device, L"A");
  EXPECT_EQ(Settings.port2Device, L"B");
}

TEST_F(SoundCommandsTest, ExternalModuleApplyAndPanic) {
  ASSERT_TRUE(OpenMidiPort1());
  ASSERT_TRUE(OpenMidiPort2());
  HandleExtPanic(L"EXT_PANIC");  // module closed: ports 1 and 2 get 32 messages each
  EXPECT_EQ(Recorded("p1.rec").size(), 32u);
  EXPECT_EQ(Recorded("p2.rec").size(), 32u);
  EXPECT_EQ(Recorded("p1.rec")[0], "1 B0 78 00");
  EXPECT_EQ(Recorded("p1.rec")[1], "1 B0 7B 00");
  HandleExtApply(L"EXT_APPLY:1\t20\t1\t0\t0\t1000000001\t36>35,99>200,x,38>40\tNoSuchModule");
  EXPECT_EQ(Settings.extOn.load(), 1);
  EXPECT_EQ(Settings.extToCh.load(), -1);
  EXPECT_EQ(Settings.extCc.load(), 1);
  EXPECT_EQ(FormatExtNoteMap(), L"36>35,38>40");
  EXPECT_EQ(FormatExtRouting(), L"10000000010000000000000000000000");
  EXPECT_EQ(Settings.extDevice, L"NoSuchModule");
  EXPECT_FALSE(ExternalClockRunning());
  ParseExtRouting(L"");
  ParseExtNoteMap(L"");
}

TEST(ExternalClock, TempoSourceAndPeriod) {
  struct Case {
    ExtClockTempo tempo;
    int bpm;
  } cases[] = {
      {{0, 100, 10}, 110}, {{0, 0, 10}, 120}, {{400, 100, 0}, 300}, {{0, 20, 0}, 30}, {{0, 100, -150}, 120}, {{90, 140, 5}, 90},
  };
  for (const auto& c : cases) EXPECT_EQ(ExternalClockBpm(c.tempo), c.bpm);
  EXPECT_NEAR(ExternalClockPeriodMs(110), 22.727, 0.001);
  EXPECT_NEAR(ExternalClockPeriodMs(120), 20.833, 0.001);
}

// A SoundFont pick that cannot be used is not stored, and the page's answer says why: the pick
// has gone since the dialog listed it, is not a regular file, holds a newline, or is no SoundFont
// file of the synth folder. A readable SoundFont with Korean letters and spaces is stored.
TEST_F(SoundCommandsTest, ASoundFontPickThatCannotBeUsedIsNotStoredAndTheAnswerSaysWhy) {
  const std::filesystem::path synth = root_.path() / "synth";
  std::filesystem::create_directories(synth / "폴더.sf2");
  ASSERT_EQ(::mkfifo((synth / "파이프 폰트.sf2").c_str(), 0644), 0);
  std::filesystem::create_symlink(synth / "고리 둘.sf2", synth / "고리 하나.sf2");
  std::filesystem::create_symlink(synth / "고리 하나.sf2", synth / "고리 둘.sf2");
  std::filesystem::create_symlink("/dev/zero", synth / "장치.sf2");
  std::ofstream(synth / "줄\n바꿈.sf2") << "x";
  std::ofstream(synth / "지워질 폰트.sf2") << "x";
  std::ofstream(synth / "노래.txt") << "x";
  std::ofstream(synth / "좋은 폰트.sf2") << kWholeSf2;
  std::ofstream(synth / "빈 폰트.sf2") << "";
  std::ofstream(synth / "잘린 폰트.sf2") << std::string("RIFF\x00\x10\0\0sfbkLIST", 16);
  std::ofstream(synth / "그림 폰트.sf2") << "\xff\xd8\xff\xe0 this is a picture";
  // The dialog lists the newline's file and the one about to go; the rest are no SoundFont files.
  const std::wstring listed = BuildSoundFontList();
  EXPECT_NE(listed.find(L"지워질 폰트.sf2"), std::wstring::npos);
  EXPECT_NE(listed.find(L"'줄바꿈.sf2'"), std::wstring::npos);  // as the page shows it
  for (const wchar_t* not_listed : {L"파이프", L"고리", L"장치", L"폴더", L"노래"})
    EXPECT_EQ(listed.find(not_listed), std::wstring::npos) << WideToUtf8(not_listed);
  std::filesystem::remove(synth / "지워질 폰트.sf2");

  const struct {
    std::wstring pick, why;
  } cases[] = {
      {L"파이프 폰트.sf2", L"보통 파일이 아닙니다"},
      {L"고리 하나.sf2", L"보통 파일이 아닙니다"},
      {L"장치.sf2", L"보통 파일이 아닙니다"},
      {L"폴더.sf2", L"보통 파일이 아닙니다"},
      {L"지워질 폰트.sf2", L"폴더에 없습니다 (목록을 연 뒤 지워졌거나 옮겨졌습니다)"},
      {L"줄바꿈.sf2", L"파일 이름(줄\\n바꿈.sf2)에 줄바꿈 같은 제어 문자"},  // as the page sends it back
      {L"줄\n바꿈.sf2", L"파일 이름(줄\\n바꿈.sf2)에 줄바꿈 같은 제어 문자"},
      {L" 좋은 폰트.sf2", L"제어 문자나 앞뒤 공백이 있어 설정에 저장할 수 없습니다"},
      {L"../좋은 폰트.sf2", L"폴더 안의 파일 이름이 아닙니다"},
      {L"노래.txt", L"사운드폰트(.sf2) 파일이 아닙니다"},
      {L"빈 폰트.sf2", L"사운드폰트 파일이 비어 있습니다 (0바이트)"},
      {L"잘린 폰트.sf2", L"파일이 중간에 끊겼습니다 (적힌 길이 4104바이트보다 짧은 16바이트입니다)"},
      {L"그림 폰트.sf2", L"사운드폰트(SF2) 파일이 아닙니다 (파일 머리에 RIFF sfbk 가 없습니다)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.pick));
    Settings.synthSf2 = L"";
    std::vector<std::wstring> posted;
    ASSERT_TRUE(EndsWithoutWaiting(WideToUtf8(c.pick), [&] {
      posted = PostedBy([&] { HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:P1|P2|" + c.pick); });
    }, {synth / "파이프 폰트.sf2"}));
    EXPECT_EQ(Settings.synthSf2, L"");
    std::wstring all;
    for (const auto& p : posted) all += p;
    EXPECT_NE(all.find(L"MIDI 출력 장치를 설정했습니다"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"사운드폰트는 바꾸지 않았습니다 (설정은 그대로)"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(c.why), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(plat::ReadFileBytes(root_.path() / "system" / "app_settings.cfg").value_or("").find("synthSf2=" + WideToUtf8(c.pick)),
              std::string::npos);
  }
  HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:P1|P2|좋은 폰트.sf2");
  EXPECT_EQ(Settings.synthSf2, L"좋은 폰트.sf2");
}

// SoundFonts whose names are not UTF-8 on the disk (an old Windows archive's code page 949, or bytes
// of no encoding at all) are chosen by the name the dialog shows; the settings keep that name, and
// it leads to the same file again. Two files shown alike get a word that says so.
TEST_F(SoundCommandsTest, ASoundFontWhoseNameIsNotUtf8IsChosenByTheNameTheDialogShows) {
  const std::filesystem::path synth = root_.path() / "synth";
  std::filesystem::create_directories(synth);
  const struct {
    const char* what;
    std::string bytes;  // the file's name on the disk
  } cases[] = {{"bytes of no encoding", "x\xff\xfey.sf2"},
               {"code page 949", "\xb3\xeb\xb7\xa1 \xc6\xf9\xc6\xae.sf2"},  // "노래 폰트.sf2"
               {"UTF-8 with a space", "좋은 폰트.sf2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(synth / c.bytes) << kWholeSf2;
    const std::wstring shown = SoundFontShownName(synth / c.bytes);
    const std::wstring listed = BuildSoundFontList();
    ASSERT_NE(listed.find(L"'" + EscapeForScript(shown) + L"'"), std::wstring::npos) << WideToUtf8(listed);
    Settings.synthSf2 = L"";
    std::wstring all;
    for (const auto& p : PostedBy([&] { HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:P1|P2|" + shown); })) all += p;
    EXPECT_EQ(all.find(L"사운드폰트는 바꾸지 않았습니다"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"MIDI 출력 장치를 설정했습니다"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(Settings.synthSf2, shown);
    EXPECT_EQ(SoundFontPath(shown), synth / c.bytes);  // what the synthesizer's start loads
  }
  EXPECT_EQ(SoundFontShownName(synth / "\xb3\xeb\xb7\xa1 \xc6\xf9\xc6\xae.sf2"), L"노래 폰트.sf2");

  // A second file shown as the first: neither can be told from the other by its shown name.
  std::ofstream(synth / "x\xfe\xffy.sf2") << "RIFF";
  const std::wstring twin = SoundFontShownName(synth / "x\xff\xfey.sf2");
  ASSERT_EQ(SoundFontShownName(synth / "x\xfe\xffy.sf2"), twin);
  Settings.synthSf2 = L"";
  std::wstring all;
  for (const auto& p : PostedBy([&] { HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:P1|P2|" + twin); })) all += p;
  EXPECT_NE(all.find(L"이름이 똑같이 보이는 사운드폰트가 2개 있어 어느 파일인지 알 수 없습니다"), std::wstring::npos)
      << WideToUtf8(all);
  EXPECT_EQ(all.find(L"목록을 연 뒤 지워졌거나"), std::wstring::npos);
  EXPECT_EQ(Settings.synthSf2, L"");
}

// The built-in synthesizer on, its saved SoundFont removed, and a FIFO, a link loop and a link to a
// device named "*.sf2" in the synth folder: asking for the device dialog starts the synthesizer
// without waiting on any of them, the dialog lists the real SoundFont only, and picking one of the
// others changes no setting and says why beside "set". The synthesizer stays up once started, so
// the checks run in a fresh copy of this program.
TEST_F(SoundCommandsTest, TheDeviceDialogOpensPastAFifoSoundFontAndItsPickChangesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto checks = [this] {
    ChildChecks check;
    SetSynthRenderFile((root_.path() / "render.raw").wstring());  // no sound device here
    const std::filesystem::path synth = root_.path() / "synth";
    std::filesystem::create_directories(synth);
    const std::filesystem::path fifo = synth / "a 파이프.sf2";
    check(::mkfifo(fifo.c_str(), 0644) == 0, "mkfifo");
    std::filesystem::create_symlink(synth / "b 고리.sf2", synth / "c 고리.sf2");
    std::filesystem::create_symlink(synth / "c 고리.sf2", synth / "b 고리.sf2");
    std::filesystem::create_symlink("/dev/zero", synth / "d 장치.sf2");
    const bool haveFont = std::filesystem::exists("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (haveFont) std::filesystem::create_symlink("/usr/share/sounds/sf2/TimGM6mb.sf2", synth / "팀 GM.sf2");
    std::ofstream(synth / "망가진 폰트.sf2") << "not a SoundFont";
    Settings.builtinSynth = 1;
    Settings.synthSf2 = L"지워진 폰트.sf2";
    auto postedText = [](const std::vector<std::wstring>& posted) {
      std::wstring all;
      for (const auto& p : posted) all += p + L"\n";
      return all;
    };
    std::vector<std::wstring> posted;
    const bool opened = EndsWithoutWaiting("device dialog", [&] {
      posted = PostedBy([] { HandleOpenMidiDeviceSelect(L"OPEN_MIDI_DEVICE_SELECT"); });
    }, {fifo});
    check(opened, "the device dialog is answered");
    const std::wstring dialog = postedText(posted);
    check(dialog.find(L"showMidiDeviceSelect") != std::wstring::npos, "the dialog opens: " + WideToUtf8(dialog));
    for (const wchar_t* bad : {L"파이프", L"고리", L"장치"})
      check(dialog.find(bad) == std::wstring::npos, "not listed: " + WideToUtf8(bad));
    if (haveFont) {
      check(dialog.find(L"'팀 GM.sf2'") != std::wstring::npos, "the real SoundFont is listed");
      check(IsSynthMarker(Sound.MidiOutPort1.load()) && LoadedSoundFontName() == L"팀 GM.sf2",
            "the synthesizer plays the real SoundFont");
    }
    std::vector<std::wstring> picks = {L"a 파이프.sf2", L"b 고리.sf2", L"d 장치.sf2"};
    if (haveFont) picks.push_back(L"망가진 폰트.sf2");  // a file the running synthesizer cannot read
    for (const std::wstring& pick : picks) {
      const bool answered = EndsWithoutWaiting("pick", [&] {
        posted = PostedBy([&] {
          HandleSelectMidiDevices(L"SELECT_MIDI_DEVICES:내장음원(FluidSynth)|내장음원(FluidSynth)|" + pick);
        });
      }, {fifo});
      const std::string what = WideToUtf8(pick);
      check(answered, "the pick is answered: " + what);
      check(Settings.synthSf2 == L"지워진 폰트.sf2", "the setting stays: " + what);
      const std::wstring answer = postedText(posted);
      // Without a SoundFont on this machine the synthesizer cannot start; the word is told all the same.
      check(answer.find(haveFont ? L"내장음원(FluidSynth)으로 설정했습니다" : L"내장음원을 열지 못했습니다") != std::wstring::npos,
            "the synthesizer's answer: " + WideToUtf8(answer));
      check(answer.find(L"사운드폰트는 바꾸지 않았습니다 (설정은 그대로)") != std::wstring::npos,
            "the word of the SoundFont: " + WideToUtf8(answer));
      if (haveFont) check(LoadedSoundFontName() == L"팀 GM.sf2", "the SoundFont playing stays: " + what);
    }
    const std::string saved = plat::ReadFileBytes(root_.path() / "system" / "app_settings.cfg").value_or("");
    check(saved.find(WideToUtf8(L"synthSf2=지워진 폰트.sf2")) != std::string::npos, "the saved setting stays: " + saved);
    check.Exit();
  };
  EXPECT_EXIT(checks(), ::testing::ExitedWithCode(0), "");
}

namespace {

// Waits until `file` is there (a step the fake library has taken), for as long as the busiest
// machine could need.
void WaitForFile(const std::filesystem::path& file) {
  for (int i = 0; i < 120000 && !std::filesystem::exists(file); ++i) plat::SleepMs(1);
}

// Lets the fake library's held load of `name` go once it has begun and `after` holds (after a
// minute without it, so that a test whose window never gets there fails rather than hangs).
std::thread ReleaseHeldLoad(const std::filesystem::path& gate, const std::string& name, const std::atomic<bool>& after) {
  return std::thread([gate, name, &after] {
    WaitForFile(gate / (name + ".loading"));
    for (int i = 0; i < 60000 && !after; ++i) plat::SleepMs(1);
    std::ofstream(gate / (name + ".go")).close();
  });
}

// Runs the window's loop with `start` as its first task until `last` says a text posted to the
// window is the last one awaited; false when none came for two minutes.
bool RunWindowUntil(const std::function<void()>& start, const std::function<bool(const std::wstring&)>& last) {
  plat::ResetMessageLoop();
  std::atomic<bool> ended{false}, timedOut{false};
  plat::SetWindowProcedure([&](plat::WindowMessage& m) {
    if (m.text && last(*m.text)) plat::PostQuit(0);
  });
  plat::PostWindowTask(start);
  std::thread guard([&] {
    for (int i = 0; i < 12000 && !ended; ++i) plat::SleepMs(10);
    if (!ended) {
      timedOut = true;
      plat::PostQuit(1);
    }
  });
  plat::RunMessageLoop();
  ended = true;
  guard.join();
  plat::SetWindowProcedure(nullptr);
  plat::ResetMessageLoop();
  return !timedOut;
}

}  // namespace

// The synthesizer loads a SoundFont off the window thread: while the fake library holds a load,
// the page's next command is answered and the SoundFont playing before still gets the notes; a
// load that a newer pick overtook is never put in, a pick replaced before its load began is never
// loaded, and a file the library cannot read leaves the SoundFont playing, with a word that says
// why. A started synthesizer runs to the end of the process: the checks run in a fresh copy.
TEST_F(SoundCommandsTest, TheWindowAnswersWhileTheSynthesizerLoadsASoundFont) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto checks = [this] {
    ChildChecks check;
    const std::filesystem::path synth = root_.path() / "synth", gate = root_.path() / "gate";
    const std::filesystem::path callsFile = root_.path() / "calls.txt";
    std::filesystem::create_directories(synth);
    std::filesystem::create_directories(gate);
    std::filesystem::copy_file(TAVELO_GATED_SYNTH_LIB, synth / "libgatedfluidsynth.so");
    setenv("FAKE_SYNTH_GATE", gate.c_str(), 1);
    setenv("FAKE_SYNTH_CALLS", callsFile.c_str(), 1);
    const struct {
      const char* file;
      const char* words;  // what the fake library does with it
    } fonts[] = {{"old.sf2", "font:old hold:old"}, {"big.sf2", "font:big hold:big"},
                 {"slow.sf2", "font:slow hold:slow"}, {"skipped.sf2", "font:skipped"},
                 {"next.sf2", "font:next"},       {"bad.sf2", "font:bad fail"}};
    for (const auto& f : fonts) std::ofstream(synth / f.file, std::ios::binary) << kWholeSf2 << f.words;
    Settings.synthSf2 = L"old.sf2";
    auto calls = [&] {
      std::vector<std::string> lines;
      std::ifstream in(callsFile);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines;
    };
    auto at = [&](const std::string& line) {  // its place among the calls, -1 when not there
      const auto all = calls();
      const auto it = std::find(all.begin(), all.end(), line);
      return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    };
    auto note = [] { SendShortMidi(Sound.MidiOutPort1.load(), PackMidi(0x90, 60, 100)); };
    auto dispatch = [](const std::wstring& m) { DispatchPageCommand(m, MainPageCommandStages()); };
    const std::wstring pick = L"SELECT_MIDI_DEVICES:내장음원(FluidSynth)|내장음원(FluidSynth)|";
    auto isAnswer = [](const std::wstring& text) {
      return text.find(L"내장음원(FluidSynth)으로 설정했습니다") != std::wstring::npos;
    };

    // Runs `command` and the next one while the fake library holds the load of `held`, which it
    // lets go once that next one is answered, until the text `last` comes. True when the next
    // command was answered while the load was held and `meanwhile` (run then) held as well.
    auto answeredWhileHeld = [&](const std::wstring& command, const std::string& held,
                                 const std::function<bool()>& meanwhile, const std::wstring& last, bool& ended) {
      std::atomic<bool> answered{false};
      bool whileHeld = false;
      std::thread release = ReleaseHeldLoad(gate, held, answered);
      ended = RunWindowUntil(
          [&] {
            dispatch(command);
            dispatch(L"REQUEST_CH_VOLS");
          },
          [&](const std::wstring& text) {
            if (text.find(L"setMixerVolsFromApp") != std::wstring::npos && !answered) {
              whileHeld = !std::filesystem::exists(gate / (held + ".go")) && meanwhile();
              answered = true;
            }
            return text.find(last) != std::wstring::npos;
          });
      release.join();
      return whileHeld;
    };

    // The synthesizer switched on, its start held.
    bool started = false;
    check(answeredWhileHeld(L"SET_BUILTIN:1", "old", BuiltInSynthStarting, L"setBuiltinSynthDisplay(1", started),
          "the next command is answered while the start is held");
    check(started, "switching the synthesizer on is answered once it has started");
    if (!IsSynthMarker(Sound.MidiOutPort1.load()) || LoadedSoundFontName() != L"old.sf2") {
      std::fprintf(stderr, "no synthesizer: %s\n", WideToUtf8(GetSynthStatusText()).c_str());
      std::_Exit(2);
    }

    // A large SoundFont's load, held.
    bool bigAnswered = false;
    const bool oldPlays = answeredWhileHeld(
        pick + L"big.sf2", "big",
        [&] {
          note();
          return LoadedSoundFontName() == L"old.sf2";
        },
        L"내장음원(FluidSynth)으로 설정했습니다", bigAnswered);
    check(oldPlays, "the next command is answered while the load is held, the old SoundFont playing");
    check(bigAnswered, "the pick of the large SoundFont is answered");
    check(at("noteon old 0 60 100") >= 0, "a note sent during the load plays on the old SoundFont");
    check(LoadedSoundFontName() == L"big.sf2" && Settings.synthSf2 == L"big.sf2", "the large SoundFont plays once loaded");
    note();
    check(at("noteon big 0 60 100") >= 0, "then the notes play on it");
    check(at("delete old") > at("sfload big"), "the old synthesizer is freed after the new one is in");

    // Three picks while the first is held: the second is replaced before its load begins, the
    // first ends after a newer pick and is thrown away, the third plays.
    std::atomic<bool> picked{false};
    std::thread releaseSlow = ReleaseHeldLoad(gate, "slow", picked);
    std::wstring answer;
    const bool nextAnswered = RunWindowUntil(
        [&] {
          dispatch(pick + L"slow.sf2");
          WaitForFile(gate / "slow.loading");
          dispatch(pick + L"skipped.sf2");
          dispatch(pick + L"next.sf2");
          picked = true;
        },
        [&](const std::wstring& text) {
          if (isAnswer(text)) answer = text;
          return isAnswer(text);
        });
    releaseSlow.join();
    check(nextAnswered, "the last pick is answered");
    check(LoadedSoundFontName() == L"next.sf2" && Settings.synthSf2 == L"next.sf2", "the last pick plays");
    check(at("sfload skipped") < 0, "a pick replaced before its load began is never loaded");
    check(at("sfload slow") >= 0 && at("delete slow") < at("sfload next") && at("sfload next") < at("delete big"),
          "the overtaken load is thrown away without being put in");
    check(answer.find(L"사운드폰트는") == std::wstring::npos, "the answer has no word of a SoundFont not taken");

    // A SoundFont the library cannot read: the one playing stays, and the answer says why.
    answer.clear();
    const bool badAnswered = RunWindowUntil([&] { dispatch(pick + L"bad.sf2"); },
                                            [&](const std::wstring& text) {
                                              if (isAnswer(text)) answer = text;
                                              return isAnswer(text);
                                            });
    check(badAnswered, "the pick of an unreadable SoundFont is answered");
    check(answer.find(L"사운드폰트는 바꾸지 않았습니다 (설정은 그대로)") != std::wstring::npos &&
              answer.find(L"내장음원이 고른 파일을 읽지 못했습니다") != std::wstring::npos,
          "the answer says why: " + WideToUtf8(answer));
    check(LoadedSoundFontName() == L"next.sf2" && Settings.synthSf2 == L"next.sf2", "the SoundFont playing stays");
    check(at("delete bad") >= 0, "the failed load is freed");
    note();
    check(at("noteon next 0 60 100") >= 0, "the notes still play on it");
    if (check.Failed())
      for (const auto& c : calls()) std::fprintf(stderr, "call: %s\n", c.c_str());
    check.Exit();
  };
  EXPECT_EXIT(checks(), ::testing::ExitedWithCode(0), "");
}

// A SoundFont picked while a song plays is loaded and waits: the song goes on with the SoundFont
// it began with, and the answer says the change comes after the stop. A newer pick drops the one
// waiting; the last one takes over when the song's run ends. With nothing playing, a pick takes
// over at once and the answer has no such word. Picked while the rhythm engine plays, it waits
// for the rhythm to stop.
TEST_F(SoundCommandsTest, ASoundFontPickedMidSongWaitsForPlaybackToStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto checks = [this] {
    ChildChecks check;
    const std::filesystem::path synth = root_.path() / "synth", callsFile = root_.path() / "calls.txt";
    std::filesystem::create_directories(synth);
    std::filesystem::copy_file(TAVELO_GATED_SYNTH_LIB, synth / "libgatedfluidsynth.so");
    setenv("FAKE_SYNTH_CALLS", callsFile.c_str(), 1);
    for (const char* name : {"old", "first", "second", "third", "fourth"})
      std::ofstream(synth / (std::string(name) + ".sf2"), std::ios::binary) << kWholeSf2 << "font:" << name;
    Settings.synthSf2 = L"old.sf2";
    InstallPlaybackSignals();
    auto has = [&](const std::string& line) {
      std::ifstream in(callsFile);
      for (std::string l; std::getline(in, l);)
        if (l == line) return true;
      return false;
    };
    // Freeing happens on the synthesizer's loader thread: waited for, for as long as a busy
    // machine could need.
    auto comes = [&](const std::string& line) {
      for (int i = 0; i < 120000 && !has(line); ++i) plat::SleepMs(1);
      return has(line);
    };
    auto note = [](int key) { SendShortMidi(Sound.MidiOutPort1.load(), PackMidi(0x90, key, 100)); };
    const std::wstring later = L"(재생 중이라 정지 후 다음 곡부터 적용)";
    auto pick = [&](const std::wstring& font) {
      std::wstring answer;
      const bool answered = RunWindowUntil(
          [&] {
            DispatchPageCommand(L"SELECT_MIDI_DEVICES:내장음원(FluidSynth)|내장음원(FluidSynth)|" + font,
                                MainPageCommandStages());
          },
          [&](const std::wstring& text) {
            const bool last = text.find(L"내장음원(FluidSynth)으로 설정했습니다") != std::wstring::npos;
            if (last) answer = text;
            return last;
          });
      check(answered, "the pick is answered: " + WideToUtf8(font));
      return answer;
    };

    const bool started = RunWindowUntil([] { DispatchPageCommand(L"SET_BUILTIN:1", MainPageCommandStages()); },
                                        [](const std::wstring& t) { return t.find(L"setBuiltinSynthDisplay(1") != std::wstring::npos; });
    if (!started || !IsSynthMarker(Sound.MidiOutPort1.load()) || LoadedSoundFontName() != L"old.sf2") {
      std::fprintf(stderr, "no synthesizer: %s\n", WideToUtf8(GetSynthStatusText()).c_str());
      std::_Exit(2);
    }

    PlaybackState.isPlaying = 1;  // a song plays
    std::wstring answer = pick(L"first.sf2");
    check(answer.find(later) != std::wstring::npos, "the answer says the change comes after the stop: " + WideToUtf8(answer));
    check(has("sfload first"), "the picked SoundFont is loaded");
    check(LoadedSoundFontName() == L"old.sf2", "the song goes on with the SoundFont it began with");
    check(Settings.synthSf2 == L"first.sf2", "the pick is kept for the next start");
    note(61);
    check(has("noteon old 0 61 100"), "the song's notes play on the old SoundFont");

    answer = pick(L"second.sf2");
    check(answer.find(later) != std::wstring::npos, "the newer pick's answer says so too");
    check(comes("delete first"), "the SoundFont waiting is dropped for the newer pick");
    note(62);
    check(has("noteon old 0 62 100"), "the old SoundFont still plays");

    PlaybackState.isPlaying = 0;  // the song's run ends
    SoundFontMayTakeOver();
    check(LoadedSoundFontName() == L"second.sf2", "the last pick takes over once the song has ended");
    note(63);
    check(has("noteon second 0 63 100"), "the next notes play on it");
    check(comes("delete old"), "the old synthesizer is freed");

    answer = pick(L"third.sf2");
    check(LoadedSoundFontName() == L"third.sf2", "with nothing playing a pick takes over at once");
    check(answer.find(later) == std::wstring::npos, "and its answer has no word of waiting: " + WideToUtf8(answer));

    CvtState.rhythm = 1;  // the rhythm engine plays
    answer = pick(L"fourth.sf2");
    check(answer.find(later) != std::wstring::npos, "under the rhythm the answer says the change comes after the stop");
    SoundFontMayTakeOver();  // a song's run ending under the rhythm
    check(LoadedSoundFontName() == L"third.sf2", "the rhythm goes on with the SoundFont it began with");
    StopCvtRhythm();
    check(LoadedSoundFontName() == L"fourth.sf2", "the pick takes over once the rhythm stops");
    check.Exit();
  };
  EXPECT_EXIT(checks(), ::testing::ExitedWithCode(0), "");
}
