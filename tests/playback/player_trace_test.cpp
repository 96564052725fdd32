// What a run leaves in the trace log around a scheduled downbeat: the song's pan changes, the
// downbeat's stage line, the note of a wait cut short; and the attach's ready check a run ends
// with, whether or not it reached its first note.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/trace_lines.h"
#include "platform/clock.h"
#include "platform/midi_out.h"
#include "playback/player.h"
#include "playback/services.h"
#include "sound/services.h"

namespace {

SongEvent Channel(uint32_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
  SongEvent e;
  e.tick = tick;
  e.status = status;
  e.data1 = d1;
  e.data2 = d2;
  return e;
}

// Two bars at 240 bpm, 120 ticks a quarter: a program and a pan on channel 4 at tick 0, a pan change on
// channel 2 in bar 2, quarter notes on channel 4 throughout.
std::shared_ptr<SongModel> PannedSong() {
  auto s = std::make_shared<SongModel>();
  s->SongPpq = 120;
  s->BarTicks = {0, 480};
  SongEvent tempo;
  tempo.kind = kSongEventTempo;
  tempo.tempo = 250000;
  s->SongEventList.push_back(tempo);
  s->SongEventList.push_back(Channel(0, 0xC3, 5, 0));
  s->SongEventList.push_back(Channel(0, 0xB3, 10, 40));
  for (uint32_t t = 0; t < 960; t += 120) {
    s->SongEventList.push_back(Channel(t, 0x93, 60, 90));
    s->SongEventList.push_back(Channel(t + 100, 0x83, 60, 0));
    if (t == 480) s->SongEventList.push_back(Channel(t, 0xB1, 10, 100));
  }
  return s;
}

class PlayerTraceTest : public TraceLogTest {
 protected:
  void SetUp() override {
    TraceLogTest::SetUp();
    Settings = AppSettings{};
    Settings.port1Device = L"P1";
    Settings.leadInMode = 0;
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({{L"P1", {}, 0, false, false}});
    PublishSongModel(PannedSong());
    PlaybackState.LastPlayedValid = 0;  // a new song: no jump inside the last one
  }
  void TearDown() override {
    StopPlayer(3000);
    PlaybackState.startAt = 0;
    PlaybackState.attachCancel = 0;
    AttachState.AttachReadyCheck = 0;
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({});
    PublishSongModel(nullptr);
    Settings = AppSettings{};
    TraceLogTest::TearDown();
  }
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      plat::SleepMs(1);
    }
    return done();
  }
  std::vector<std::string> LinesStartingWith(const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : Lines())
      if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
  }
};

TEST_F(PlayerTraceTest, ADownbeatReachedGivesItsStageLineAndThePansAsTheyPlay) {
  PlaybackState.NaturalEndFlag = 0;
  PlaybackState.startAt = plat::TimeGetTime() + 300;
  ASSERT_TRUE(StartPlayMidiThread());
  ASSERT_TRUE(WaitUntil([] { return PlaybackState.NaturalEndFlag.load() != 0; }));
  ASSERT_TRUE(WaitUntil([] { return PlaybackState.PlayerThreadAlive.load() == 0; }));
  const std::vector<std::string> stage = LinesStartingWith("[ALTZ] GO(downbeat) - 곡 첫 음  +");
  ASSERT_EQ(stage.size(), 1u);
  EXPECT_NE(stage[0].find(" ms (total "), std::string::npos) << stage[0];
  EXPECT_TRUE(LinesStartingWith("[GOX]").empty());
  EXPECT_EQ(LinesStartingWith("[PAN]"),
            (std::vector<std::string>{"[PAN] port0 ch3  =  40 (tick 0)", "[PAN] port0 ch1  = 100 (tick 480)"}));
}

TEST_F(PlayerTraceTest, AWaitCutShortIsNotedAndTheStageLineStillFollows) {
  PlaybackState.startAt = plat::TimeGetTime() + 20000;
  ASSERT_TRUE(StartPlayMidiThread());
  // The run took the downbeat for its wait.
  ASSERT_TRUE(WaitUntil([] { return PlaybackState.isPlaying.load() && PlaybackState.startAt.load() == 0; }));
  ASSERT_TRUE(StopPlayer(3000));
  const std::vector<std::string> cut = LinesStartingWith("[GOX] ");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_NE(cut[0].find("isPlaying=0 left="), std::string::npos) << cut[0];
  EXPECT_NE(cut[0].find("ms rhythm=0 attachCancel=0 enterBusy=0 AttachPending=0"), std::string::npos) << cut[0];
  EXPECT_EQ(LinesStartingWith("[ALTZ] GO(downbeat) - 곡 첫 음").size(), 1u);
  EXPECT_TRUE(LinesStartingWith("[PAN]").empty());  // nothing of the song played
}

// An attach leaves its ready check for the run's first note; a run that never gets there (its
// attach cancelled as it starts, or stopped during its paced set-up) must not leave it to the
// next run, which would move its start by a bar.
TEST_F(PlayerTraceTest, TheEndOfARunClearsTheAttachReadyCheck) {
  for (const bool cancelled : {true, false}) {
    AttachState.AttachReadyCheck = 1;
    PlaybackState.attachCancel = cancelled ? 1 : 0;
    PlaybackState.startAt = plat::TimeGetTime() + 20000;
    PlaybackState.skipToTick = 480;  // a set-up to spread over the time up to the downbeat
    PlaybackState.skipToTickSet = 1;
    ASSERT_TRUE(StartPlayMidiThread());
    if (!cancelled) {
      ASSERT_TRUE(WaitUntil([] { return PlaybackState.isPlaying.load() != 0; }));
      plat::SleepMs(50);
      EXPECT_NE(PlaybackState.startAt.load(), 0u) << "still in the set-up";
      ASSERT_TRUE(StopPlayer(3000));
    }
    ASSERT_TRUE(WaitUntil([] { return PlaybackState.PlayerThreadAlive.load() == 0; })) << cancelled;
    EXPECT_EQ(AttachState.AttachReadyCheck.load(), 0) << cancelled;
    PlaybackState.attachCancel = 0;
    PlaybackState.skipToTickSet = 0;
  }
}

}  // namespace
