// Song preparation over a playing song resets the module's channels the way every hard reset does:
// port 1 opened first, the rhythm's channels traced, and the controllers the player chased
// forgotten, even when the song prepared is the one already loaded (a medley item of it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/settings/app_settings.h"
#include "base/trace_log.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "platform/midi_out.h"
#include "platform/paths.h"
#include "playback/player.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "songs/midi_writer.h"
#include "sound/services.h"

namespace {

std::string Read(const std::filesystem::path& file) { return plat::ReadFileBytes(file).value_or(""); }

TEST(SongPrepReset, PreparingOverAPlayingSongForgetsTheChasedControllers) {
  const struct Case {
    const char* what;
    bool rhythm;
    bool portClosed;  // port 1 was closed since the song was loaded
  } cases[] = {
      {"plain", false, false},
      {"port 1 closed", false, true},
      {"rhythm running", true, false},
  };
  int number = 2001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    HoldTraceWriter(true);
    Settings = AppSettings{};
    Settings.port1Device = L"P1";
    Settings.port2Device = L"P2";
    CloseMidiPorts();
    const auto rec1 = root.path() / "p1.rec", rec2 = root.path() / "p2.rec";
    plat::SetFakeMidiOutDevices({{L"P1", rec1, 0, false, false}, {L"P2", rec2, 0, false, false}});
    InstallPlaybackSignals();
    // A song of its own per case: the first preparation loads it and opens the ports.
    const std::wstring midi = SongMidiPath(number), text = SongTextPath(number);
    ++number;
    TestTrack t;
    t.Tempo(0, 500000).Program(0, 0, 1).Cc(0, 0, 7, 90);
    for (uint32_t tick = 0; tick < 8 * 480; tick += 240) t.Note(tick, 0, 60, 90, 200);
    ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), MakeMidiFile(480, {t})));
    ASSERT_TRUE(PrepareSongForPlay(midi, text));

    // The song played and the player chased its controllers; now the same song is prepared again.
    if (c.portClosed) CloseMidiPorts();
    const size_t port1Before = Read(rec1).size();  // the devices keep their files open
    std::filesystem::remove(root.path() / "system" / "altz_log.txt");
    PlaybackState.isPlaying = 1;
    PlaybackState.LastPlayedValid = 1;
    PlaybackState.LastPlayedTick = 960;
    CvtState.rhythm = c.rhythm ? 1 : 0;
    ASSERT_TRUE(PrepareSongForPlay(midi, text));
    CvtState.rhythm = 0;

    EXPECT_EQ(PlaybackState.LastPlayedValid.load(), 0);
    const std::string port1 = Read(rec1).substr(port1Before);
    for (int ch = 0; ch < 16; ++ch) {
      static const char* hex = "0123456789ABCDEF";
      const std::string controllers = std::string("B") + hex[ch] + " 79 00";  // reset all controllers
      EXPECT_NE(port1.find(controllers), std::string::npos) << "port 1 channel " << ch;
    }
    FlushTraceLog();
    const std::string trace = Read(root.path() / "system" / "altz_log.txt");
    EXPECT_EQ(trace.find("[PANIC] CVT 소유 채널 하드리셋(CC121) 발사 - ch 6,8,9,10,11,12,13,14,") != std::string::npos,
              c.rhythm)
        << trace;
    HoldTraceWriter(false);
    PlaybackState.isPlaying = 0;
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({});
    Settings = AppSettings{};
  }
}

}  // namespace
