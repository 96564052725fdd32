// The run's state handed back to a page that loads while the program runs on.
#include "ui/page_run_modes.h"

#include <string>

#include "base/page_script.h"
#include "online/rs_front.h"
#include "online/rs_session.h"
#include "online/update_dialog.h"
#include "playback/rhythm_timing.h"
#include "playback/services.h"
#include "ui/page_host.h"
#include "ui/pc_check.h"

void RestoreRunStateOnPage() {
  if (!PageHost.MainPageView) return;
  std::wstring js = PageCall(L"setPlayModes", PlaybackState.RandomPlayMode.load() != 0,
                             PlaybackState.MedleyPlayMode.load() != 0);
  js += RhythmUiScript();
  js += PageCall(L"setTempoLockDisplay", PlaybackState.TempoLockOn.load() != 0 ? 1 : 0);
  js += StandingUpdateDialogScript();
  js += StandingPcCheckScript();
  js += StandingNetStatusScript();
  // The remote-support pieces last: the banner lies above everything the page shows.
  js += StandingSupportPickerScript();
  js += StandingSupportBannerScript();
  PageHost.MainPageView->RunScript(js);
  // A running rhythm engine shows its tempo, factor and beat again at its next step; those posts
  // come after this script.
  if (CvtState.rhythm.load()) RhythmEngine.ResetShownValues = 1;
}
