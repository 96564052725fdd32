#pragma once
// The mixer's levels and sends put back as at the program's start, for the tests that must not
// see an earlier test's levels.
#include "sound/mixer_state.h"

inline void ResetMixerLevelsForTest() {
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 16; ++c) {
      Mixer.MixerChannelPercent[p][c] = 100;
      Mixer.EffectiveChannelPercent[p][c] = 100;
      Mixer.SongChannelVolume[p][c] = 100;
      Mixer.SongReverbSend[p][c] = 40;
      Mixer.ChannelVolumeOverride[p][c] = 0;
      Mixer.ReverbSendOffset[p][c] = 0;
      Mixer.ChorusSendOffset[p][c] = 0;
    }
  for (int c = 0; c < 16; ++c) {
    Mixer.RhythmChannelPercent[c] = 100;
    Mixer.EffectiveRhythmPercent[c] = 100;
  }
  for (auto& m : Mixer.MixerGroupMaster) m = 100;
}
