// Song files that cannot be a real song are refused at the start with their reason, on the page
// and in the log, and no player run starts for them; a track cut short that still holds notes
// plays what it holds. A stop made while a song's files are read drops its start.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "base/debug_log.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/midi_out.h"
#include "platform/paths.h"
#include "playback/player.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "playback/song_start.h"
#include "songs/midi_writer.h"
#include "songs/song_load.h"
#include "sound/services.h"

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& b : out) b = static_cast<char>(random());
  return out;
}

}  // namespace

TEST(SongStart, BrokenSongFilesAreRefusedWithTheirReasonAndNeverPlay) {
  TempRoot root;
  Settings = AppSettings{};
  Settings.port1Device = L"P1";
  Settings.port2Device = L"P2";
  Settings.leadInMode = 0;
  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({{L"P1", {}, 0, false, false}, {L"P2", {}, 0, false, false}});
  PublishSongModel(std::make_shared<SongModel>());
  InstallPlaybackSignals();

  TestTrack zeroTempo;
  zeroTempo.Tempo(480, 0);
  const std::string tune = EightNoteTune().Chunk().substr(8);  // the track's bytes without its header
  struct Case {
    int song;
    std::string file;
    std::wstring why;  // empty: any reason
  } cases[] = {
      // Random bytes in a track under a valid header.
      {2001, OneTrackFile(480, 200, RandomBytes(200, 7)), L""},
      {2002, OneTrackFile(480, 200, RandomBytes(200, 8)), L""},
      {2003, OneTrackFile(480, 0xFFFFFFF0u, std::string("\x00\x90\x3C\x64", 4)),
       L"곡 길이가 0틱입니다 (트랙 1 잘림: 4294967280바이트 중 4바이트만 있음)"},
      {2004, MakeMidiFile(0, {EightNoteTune()}), L"4분음표당 틱 수(division)가 0입니다"},
      {2005, MakeMidiFile(480, {EightNoteTune(), zeroTempo}), L"템포가 0입니다 (480틱)"},
      {2006, MakeMidiFile(480, {TestTrack().Cc(0, 0, 7, 100).Cc(960, 0, 7, 90)}), L"소리 나는 음이 하나도 없습니다"},
      // Refused before as well.
      {2007, "", L"빈 파일입니다"},
      {2008, "this is not a song", L"MIDI 파일이 아닙니다"},
      {2009, MidiHeader(480, 0), L"재생할 내용이 없습니다"},
  };
  for (const auto& c : cases) {
    const std::wstring midi = SongMidiPath(c.song);
    ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), c.file));
    LoadAndPlay(midi, SongTextPath(c.song));
    EXPECT_EQ(PlaybackState.PlayerThreadAlive.load(), 0) << c.song;
    EXPECT_EQ(PlaybackState.isPlaying.load(), 0) << c.song;
    FlushDebugLogQueue();
    const std::wstring log = Utf8ToWide(plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or(""));
    const std::wstring notice = L"곡 파일을 읽을 수 없습니다: " + plat::ShownPath(midi) + L" (" + c.why;
    EXPECT_NE(log.find(notice), std::wstring::npos) << c.song << " " << WideToUtf8(notice);
  }

  // A track that the end of the file cuts short still plays the notes it holds.
  const std::wstring cut = SongMidiPath(2010);
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(cut), OneTrackFile(480, uint32_t(tune.size() + 500), tune.substr(0, 40))));
  LoadAndPlay(cut, SongTextPath(2010));
  for (int ms = 0; ms < 3000 && PlaybackState.isPlaying.load() == 0; ++ms) plat::SleepMs(1);
  EXPECT_NE(PlaybackState.isPlaying.load(), 0);
  EXPECT_TRUE(StopPlayer(3000));

  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({});
  PublishSongModel(nullptr);
  Settings = AppSettings{};
}

TEST(SongStart, AStopWhileTheSongIsReadDropsTheStart) {
  TempRoot root;
  Settings = AppSettings{};
  Settings.port1Device = L"P1";
  Settings.leadInMode = 0;
  CloseMidiPorts();
  const auto rec = root.path() / "p1.rec";
  plat::SetFakeMidiOutDevices({{L"P1", rec, 0, false, false}});
  PublishSongModel(std::make_shared<SongModel>());
  InstallPlaybackSignals();

  // The song's files take long to read: the test holds the song loader until after the stop.
  const std::wstring midi = SongMidiPath(2101), text = SongTextPath(2101);
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), MakeMidiFile(480, {EightNoteTune()})));
  std::unique_lock loading(SongRebuildMutex);
  std::thread start([&] { LoadAndPlay(midi, text); });
  auto log = [&] {
    FlushDebugLogQueue();
    return Utf8ToWide(plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or(""));
  };
  for (int ms = 0; ms < 5000 && log().find(L"[SONG] PrepareSongForPlay 진입") == std::wstring::npos; ms += 10)
    plat::SleepMs(10);
  plat::SleepMs(500);  // the preparation waits for the loader by now
  PanicAndResetHome();  // ESC while the file is read
  loading.unlock();
  start.join();
  plat::SleepMs(300);
  EXPECT_EQ(PlaybackState.isPlaying.load(), 0);
  EXPECT_EQ(PlaybackState.PlayerThreadAlive.load(), 0);
  EXPECT_EQ(PlaybackState.SongStartGuardTime.load(), 0u);  // the next start is taken at once
  EXPECT_NE(log().find(L"[SONG] 시작 중에 정지 요청 - 재생하지 않고 끝냅니다"), std::wstring::npos) << WideToUtf8(log());
  plat::FlushMidiRecords();
  // No note went out: a recorded line is "<us> <device> <status byte> ...".
  std::istringstream lines(plat::ReadFileBytes(rec).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string us, device, status;
    words >> us >> device >> status;
    EXPECT_NE(status.substr(0, 1), "9") << line;
  }

  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({});
  PublishSongModel(nullptr);
  Settings = AppSettings{};
}
