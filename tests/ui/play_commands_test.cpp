// The play commands' tempo keys and song-ending keys.
#include <gtest/gtest.h>

#include <memory>

#include "common/temp_root.h"
#include "playback/rhythm_style.h"
#include "playback/services.h"
#include "playback/song_screen.h"
#include "songs/song_model.h"
#include "ui/play_commands.h"
#include "ui/posted_scripts.h"

TEST(TempoKeys, MoveTheOffsetAndTheStylesOwnTempoWithinItsRange) {
  struct Case {
    bool up;
    int styleBefore, styleAfter;
  } cases[] = {
      {true, 65, 66},   {false, 65, 64},  {false, 31, 30}, {false, 30, 30}, {true, 0, 0},
      {false, 0, 0},    {true, 249, 250}, {true, 250, 250}, {true, 1, 2},
  };
  for (const auto& c : cases) {
    RhythmStyles.ActiveStyleBpm = c.styleBefore;
    PlaybackState.TempoOffsetBpm = 5;
    if (c.up) HandleTempoUp(L"TEMPO_UP");
    else HandleTempoDown(L"TEMPO_DOWN");
    EXPECT_EQ(RhythmStyles.ActiveStyleBpm.load(), c.styleAfter) << c.up << " " << c.styleBefore;
    EXPECT_EQ(PlaybackState.TempoOffsetBpm.load(), c.up ? 6 : 4);
  }
  RhythmStyles.ActiveStyleBpm = 0;
  PlaybackState.TempoOffsetBpm = 0;
}

// A jump or a resume restarts the player's run; ALT+Z and ALT+X pressed before the new run plays
// still end the song, and ALT+X does not ask whether to quit the program.
TEST(SongEndKeys, CountARunThatIsStillStartingAsASongThatPlays) {
  TempRoot root;
  PublishSongModel(std::make_shared<SongModel>());  // no jump marks: ALT+Z ends the song at once
  struct Case {
    uint8_t playing, starting;
    bool songUp;
  } cases[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}};
  for (const Case& c : cases) {
    auto posted = [&](const wchar_t* command, const wchar_t* call) {
      PlaybackState.isPlaying = c.playing;
      PlaybackState.RunStarting = c.starting;
      for (const std::wstring& s : PostedBy({command}))
        if (s.find(call) != std::wstring::npos) return true;
      return false;
    };
    EXPECT_EQ(posted(L"ALTZ_END_NOW", L"handleSongNaturalEnd"), c.songUp) << int(c.playing) << int(c.starting);
    EXPECT_EQ(posted(L"ALT_X_ACTION", L"showQuitConfirm"), !c.songUp) << int(c.playing) << int(c.starting);
  }
  PlaybackState.isPlaying = 0;
  PlaybackState.RunStarting = 0;
  PublishSongModel(nullptr);
}

// The page's answer to a song's end is what starts the next song: until it comes, the question
// stands for a page that loads meanwhile; any answer, a new song's screen or the home screen ends it.
TEST(SongEndKeys, TheQuestionOfTheEndStandsUntilThePageAnswers) {
  TempRoot root;
  PublishSongModel(std::make_shared<SongModel>());
  PlaybackState.isPlaying = 1;
  PostedBy({L"ALTZ_END_NOW"});
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), 1);
  PlaybackState.isPlaying = 0;
  PostedBy({L"SONG_END_NO_NEXT_STOP"});
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), 0);

  PostSongEndToPage();
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), 1);
  PostHomeScreen();
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), 0);

  // A medley's section: the page's next song or, with its queue empty, the medley's end answers it.
  PostMedleyEndToPage();
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), kSongEndMedleySection);
  PostedBy({L"MEDLEY_STOPMODE"});
  EXPECT_EQ(PlaybackState.SongEndUnanswered.load(), kSongEndNone);
  plat::ResetMessageLoop();
  PublishSongModel(nullptr);
}

// SPACE pauses and resumes a run that is still starting (at once after a resume or a jump); only
// with no song up does it start or stop the rhythm engine.
TEST(PauseKey, PausesARunThatIsStillStarting) {
  TempRoot root;
  RhythmStyles.activeHasMain = 0;  // starting the rhythm engine would only warn on the page
  PlaybackState.isPlaying = 0;
  PlaybackState.RunStarting = 1;
  PlaybackState.paused = 0;
  auto warned = [](const std::vector<std::wstring>& posted) {
    for (const std::wstring& s : posted)
      if (s.find(L"리듬 패턴 파일") != std::wstring::npos) return true;
    return false;
  };
  EXPECT_FALSE(warned(PostedBy({L"TOGGLE_PAUSE"})));
  EXPECT_EQ(PlaybackState.paused.load(), 1);
  EXPECT_EQ(PlaybackState.StartPaused.load(), 1);
  EXPECT_FALSE(warned(PostedBy({L"TOGGLE_PAUSE"})));
  EXPECT_EQ(PlaybackState.paused.load(), 0);
  EXPECT_EQ(PlaybackState.StartPaused.load(), 0);
  PlaybackState.RunStarting = 0;
  EXPECT_TRUE(warned(PostedBy({L"TOGGLE_PAUSE"})));  // no song: the rhythm engine's key
  EXPECT_EQ(PlaybackState.paused.load(), 0);
}
