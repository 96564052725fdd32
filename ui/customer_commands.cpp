#include "ui/customer_commands.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "base/debug_log.h"
#include "base/file_check_thread.h"
#include "base/page_script.h"
#include "base/program_messages.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "ui/audio_list.h"
#include "ui/backgrounds.h"
#include "ui/customer_window.h"
#include "ui/media_checks.h"
#include "ui/page_assets.h"
#include "ui/page_commands.h"
#include "ui/page_files.h"
#include "ui/page_host.h"
#include "ui/presets.h"
#include "ui/script_channel.h"

namespace {

std::wstring ArgOf(const std::wstring& m) {
  const size_t colon = m.find(L':');
  return colon == std::wstring::npos ? std::wstring() : m.substr(colon + 1);
}
int IntArg(const std::wstring& m) { return LeadingInt(ArgOf(m)); }
// 0 or 1 as given, anything else -1 (automatic).
int TriState(int v) { return v == 0 || v == 1 ? v : -1; }

void PostFirstVideo() {
  const auto videos = ListPlayableVideos();
  PostScriptToPage(PageCall(L"initCustomerVideo", Settings.customerVideo.load(),
                            videos.empty() ? std::wstring() : videos.front(), static_cast<int>(videos.size())));
}

// The picked picture reaches both pages as the page function's (name, address) once its copy has
// been checked.
void SendPickedPicture(bool header) {
  PickBackgroundImage(header ? L"header_bg" : L"main_bg", [header](const std::wstring& name) {
    if (name.empty()) return;
    const PageFileAddress file = PictureAddress(name);
    SayFileRefused(L"그림 파일", name, file);
    if (file.result != PageFileResult::kOk) return;
    PostScriptToPage(header ? PageCall(L"onHeaderImagePicked", name, file.address)
                            : PageCall(L"onMainImagePicked", name, file.address));
  });
}

// Once per file and verdict in a run (the random picture changes at every verse): a notice,
// which is logged too.
void SayRandomPictureRefused(const std::wstring& name, const std::wstring& problem) {
  static std::set<std::wstring> told;  // window thread
  const std::wstring text = L"랜덤 바탕 그림을 쓰지 않습니다: " + name + L" - " + problem;
  if (told.insert(text).second) ShowPageNotice(text);
}

// A font file that is no font: the page's alert and the log say which and why; the lyrics keep the
// font they show.
void SayFontRefused(const std::wstring& name, const std::wstring& problem) {
  DebugLog(L"[글꼴] 글꼴 파일을 쓰지 않음: " + name + L" - " + problem);
  PostAlertToPage(L"글꼴 파일을 쓸 수 없습니다. 가사는 기본 글꼴로 보입니다.\n\n" + name + L"\n\n" + problem);
}

}  // namespace

void HandleSetCustomerMonitor(const std::wstring& m) {
  const int n = IntArg(m);
  Settings.customerMonitor = n < 0 ? 0 : n;
  CustomerWindow.QuickEnds = 0;  // the operator's choice opens a window left closed after quick ends
  ++CustomerWindow.OpenRequests;  // a retry or the boot's open still waiting gives way to it
  SaveAppSettings();
  plat::PostWindowMessage(WM_OPEN_CUSTOMER_WINDOW, Settings.customerMonitor);
  EnumerateMonitors();
  PostScriptToPage(BuildMonitorScript());
}

void HandleRefreshMonitors(const std::wstring&) {
  EnumerateMonitors();
  PostScriptToPage(BuildMonitorScript());
}

void HandleSetCustomerBright(const std::wstring& m) {
  Settings.customerBright = ClampInt(IntArg(m), 50, 200);
  SaveAppSettings();
  RunCustomerScript(PageCall(L"cwSetBright", Settings.customerBright.load()));
}

void HandleSetCwScoreFill(const std::wstring& m) {
  const int v = ClampInt(IntArg(m), 50, 150);
  Settings.cwScoreFill = v;
  SaveAppSettings();
  SetPresetAppKey("cwScoreFill", std::to_string(v));
  RunCustomerScript(GuardedScript(
      L"CW_SCORE_FILL = " + std::to_wstring(v) +
          L"/100; if (typeof drawPage === 'function' && typeof curMeasures !== 'undefined' && curMeasures) "
          L"drawPage(); if (typeof cwReportLayout === 'function') cwReportLayout('악보크기');",
      L"CW_SCORE_FILL"));
}

void HandleSetCwLyricsPct(const std::wstring& m) {
  const int v = ClampInt(IntArg(m), 35, 62);
  Settings.cwLyricsPct = v;
  SaveAppSettings();
  SetPresetAppKey("cwLyricsPct", std::to_string(v));
  RunCustomerScript(GuardedScript(
      L"CW_LYRICS_PCT = " + std::to_wstring(v) + L"; if (typeof cwApplyLayout === 'function') cwApplyLayout();",
      L"CW_LYRICS_PCT"));
}

void HandleCwNext(const std::wstring& m) {
  const std::wstring title = ScriptString(ArgOf(m));
  RunCustomerScript(GuardedScript(L"var _e = document.getElementById('next-song-title'); if (_e) { _e.__full = " + title +
                                      L"; _e.innerText = " + title + L"; }",
                                  L"next-song-title"));
}

void HandleRefreshCams(const std::wstring&) {
  if (PageHost.CustomerPageView) {
    RunCustomerScript(PageCall(L"cwListCams"));
    ShowPageBadge(L"캡처 장치를 찾는 중입니다...");
  } else {
    ShowPageBadge(L"손님 화면을 먼저 켜주세요 - 장치는 손님 창에서 엽니다");
  }
}

namespace {

// Window thread, once the videos are checked: the customer page's video and the operator's word.
void AnswerCustomerVideo() {
  const auto videos = ListPlayableVideos();
  ApplyCustomerBackground();
  if (Settings.customerVideo != 0) {
    const auto others = ListOtherVideos();
    // A file named as a video that holds none (empty, another kind) is never the background: each
    // is logged, and when no video is left the first is named on the page.
    const auto refused = ListRefusedVideos();
    for (const auto& r : refused) DebugLog(L"[CW] 배경 동영상으로 쓰지 않음: " + r.name + L" - " + r.why);
    if (videos.empty() && !refused.empty()) {
      ShowPageNotice(L"손님 화면 배경 동영상으로 쓸 수 없습니다: " + refused.front().name + L" - " + refused.front().why);
    } else if (videos.empty() && others.empty()) {
      ShowPageBadge(plat::ShownPath(L"<root>/video") + L" 폴더에 동영상(mp4)을 넣어주세요");
    } else if (videos.empty()) {
      ShowPageBadge(others.front() + L" - 이 형식(wmv/avi 등)은 재생할 수 없습니다. mp4 로 바꿔 넣어주세요");
      DebugLog(L"[CW] 배경 동영상: 재생 불가 형식만 " + std::to_wstring(others.size()) + L"개 (" + others.front() +
               L") - mp4 필요");
    } else {
      const long long size = GetVideoFileSizeMb(videos.front());
      if (size < 80) ShowPageBadge(L"손님 화면 배경 동영상: " + videos.front());
      else
        ShowPageBadge(videos.front() + L" (" + std::to_wstring(size) +
                      L"MB) - 파일이 큽니다. 연주 중 영상이 끊기면 더 작은 파일(20MB 이하)로 바꿔주세요");
      DebugLog(L"[CW] 배경 동영상 켬 - " + videos.front() + L" (" + std::to_wstring(size) + L"MB)");
    }
  } else {
    ShowPageBadge(L"손님 화면 배경 동영상 끔");
  }
  PostFirstVideo();
}

}  // namespace

void HandleSetCustomerVideo(const std::wstring& m) {
  Settings.customerVideo = IntArg(m) != 0 ? 1 : 0;
  SaveAppSettings();
  // The videos are checked whole off the window thread first; only the last switch is answered.
  static unsigned serial = 0;  // window thread
  const unsigned asked = ++serial;
  if (Settings.customerVideo == 0) return AnswerCustomerVideo();
  WhenVideosChecked([asked] {
    if (asked == serial) AnswerCustomerVideo();
  });
}

void HandleSetCustomerVideoSrc(const std::wstring& m) {
  const int src = IntArg(m) == 1 ? 1 : 0;
  Settings.customerVideoSrc = src;
  SaveAppSettings();
  ApplyCustomerBackground();
  if (src == 1 && Settings.customerVideo == 0) ShowPageBadge(L"배경 출처 = 외부 입력 - 위의 [배경 동영상 켬] 도 눌러주세요");
  else if (src == 1) ShowPageBadge(L"배경 = 외부 입력(캡처 장치)");
  else ShowPageBadge(L"배경 = 동영상 파일");
  DebugLog(std::wstring(L"[CW] 배경 출처 = ") + (src == 1 ? L"외부 입력" : L"동영상 파일"));
}

void HandleSetCustomerCam(const std::wstring& m) {
  const std::wstring label = ArgOf(m);
  {
    std::lock_guard lock(AppSettings::Mutex);
    Settings.customerCamLabel = label;
  }
  SaveAppSettings();
  ApplyCustomerBackground();
  ShowPageBadge(label.empty() ? std::wstring(L"캡처 장치: 자동(첫 번째)") : L"캡처 장치: " + label);
}

void HandleSetLiteMode(const std::wstring& m) {
  const int mode = TriState(IntArg(m));
  Settings.liteMode = mode;
  SaveAppSettings();
  PostLiteModeScript();
  ApplyCustomerBackground();
  PostScriptToPage(BuildPcVideoInfoScript());
  const bool lite = PageHost.LiteModeActive.load() != 0;
  ShowPageBadge(lite ? L"성능 모드: 저사양 - 장식을 끄고 반주와 가사에 힘을 몰아줍니다"
                     : L"성능 모드: 고사양 - 모든 화면 기능을 씁니다");
  DebugLog(std::wstring(L"[LITE] 성능 모드 설정 = ") + (mode == -1 ? L"자동" : mode == 1 ? L"저사양" : L"고사양") +
           L" -> 지금 " + (lite ? L"저사양" : L"고사양"));
}

void HandleSetGpuForce(const std::wstring& m) {
  const int v = TriState(IntArg(m));
  Settings.gpuForce = v;
  SaveAppSettings();
  PostScriptToPage(BuildPcVideoInfoScript());
  ShowPageBadge(v == 1   ? L"그래픽 가속 켬 - 프로그램을 다시 시작하면 적용됩니다"
                : v == 0 ? L"그래픽 가속 끔 - 프로그램을 다시 시작하면 적용됩니다"
                         : L"그래픽 가속 자동 - 약한 PC(70점 미만)에서만 켜집니다. 다시 시작하면 적용됩니다");
  DebugLog(L"[CW] 그래픽 가속 = " + std::to_wstring(v) + L" (-1=자동, 재시작 후 적용)");
}

void HandleSetBgRandom(const std::wstring& m) {
  const bool on = IntArg(m) != 0;
  Settings.bgRandom = on ? 1 : 0;
  SaveAppSettings();
  if (on) {
    RunCustomerScript(GuardedScript(L"bgRandomOn = 1; refreshBg();", L"refreshBg"));
  } else {
    ++Backgrounds.RandomRequest;  // a picture still being checked is not shown after all
    {
      std::lock_guard lock(PageHost.PageScriptCacheMutex);
      PageHost.RandomBgScript.clear();
    }
    RunCustomerScript(GuardedScript(L"bgRandomOn = 0; randomBgData = null; refreshBg();", L"refreshBg"));
  }
  std::error_code ec;
  const auto random = plat::RealPath(L"<root>/images/random");
  if (!random.empty()) std::filesystem::create_directories(random, ec);
  if (on && !random.empty()) {
    if (plat::ListFileNames(random).empty())
      PostAlertToPage(L"랜덤 바탕 이미지 폴더가 비어 있습니다.\n\n" + plat::ShownPath(L"<root>/images/random") +
                      L" 폴더에 이미지 파일(jpg/png 등)을 넣어주세요.");
  }
}

namespace {

// Window thread: shows a random picture for the request `request`, starting at `index` (-1: drawn
// from the clock). A picture not yet checked in its present state is checked on the file-check
// thread first; the choice goes on when its verdict comes back, unless a later request or the
// switching off has come meanwhile.
void ChooseRandomPicture(unsigned request, int index) {
  const auto pictures = ListRandomPictures();
  for (const auto& name : ListRandomPicturesMisnamed())
    SayRandomPictureRefused(name, std::wstring(kNameNotUtf8Word));
  if (pictures.empty()) {
    // Only pictures that cannot be shown are there: the first is named, so the operator finds it.
    for (const auto& name : ListRandomPicturesNotPlain()) {
      const PageFileAddress file = PictureAddress(L"random/" + name);
      if (file.result == PageFileResult::kNone) continue;
      SayFileRefused(L"그림 파일", name, file);
      break;
    }
    return;
  }
  const int count = static_cast<int>(pictures.size());
  if (index < 0) {
    index = static_cast<int>(plat::TimeGetTime() % static_cast<uint32_t>(count));
    if (count >= 2 && index == Backgrounds.LastRandomIndex) index = (index + 1) % count;
  }
  index %= count;
  // A file that is no whole picture (empty, cut, too large) is passed over for the next one: the
  // picture shown stays rather than giving way to an empty background.
  int tried = 0;
  for (; tried < count; ++tried, index = (index + 1) % count) {
    const std::wstring& candidate = pictures[static_cast<size_t>(index)];
    const std::optional<std::wstring> problem = KnownRandomPictureProblem(candidate);
    if (!problem) {
      CheckOffWindowThread<RandomPictureVerdict>(
          [candidate] { return CheckRandomPicture(candidate); },
          [request, index, candidate](std::optional<RandomPictureVerdict> verdict) {
            if (!verdict) {
              DebugLog(L"[BG] 랜덤 바탕 그림을 검사하지 못함: " + candidate);
              return;
            }
            KeepRandomPictureVerdict(*verdict);
            if (request == Backgrounds.RandomRequest) ChooseRandomPicture(request, index);
          });
      return;
    }
    if (problem->empty()) break;
    SayRandomPictureRefused(candidate, *problem);
  }
  if (tried == count) return;
  Backgrounds.LastRandomIndex = index;
  const std::wstring& name = pictures[static_cast<size_t>(index)];
  const PageFileAddress file = PictureAddress(L"random/" + name);
  SayFileRefused(L"그림 파일", name, file);
  if (file.result != PageFileResult::kOk) return;
  const std::wstring script = GuardedScript(L"bgRandomOn = 1; " + PageCallText(L"onRandomBgApplied", file.address) + L";",
                                            L"onRandomBgApplied");
  {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    PageHost.RandomBgScript = script;
  }
  PostScriptToPage(script);
}

}  // namespace

void HandleBgRandomNext(const std::wstring&) { ChooseRandomPicture(++Backgrounds.RandomRequest, -1); }

void HandlePickMainImage(const std::wstring&) { SendPickedPicture(false); }
void HandlePickHeaderImage(const std::wstring&) { SendPickedPicture(true); }

void HandleListFonts(const std::wstring&) {
  PostScriptToPage(PageCall(L"initCustomFonts", ScriptLiteral{ListFontFiles()}) +
                   GuardedScript(L"if (typeof settingsPanelOpen !== 'undefined' && settingsPanelOpen && typeof "
                                 L"renderSettingsPanel === 'function') renderSettingsPanel();",
                                 L"renderSettingsPanel"));
}

void HandleLoadCustomFont(const std::wstring& m) {
  const std::wstring name = ArgOf(m);
  // A name that could leave the fonts folder gets no reply at all.
  if (!IsPlainFileName(name)) return;
  const PageFileAddress file = FontAddress(name);
  const std::filesystem::path real = plat::RealPath(L"<root>/fonts/" + name);
  if (const auto stamp = plat::StatFile(real); file.result == PageFileResult::kNone && stamp && stamp->size == 0)
    return SayFontRefused(name, FontBytesProblem({}));
  if (file.result == PageFileResult::kNone) {
    PostAlertToPage(L"글꼴 파일을 읽지 못했습니다: " + name);
    return;
  }
  if (file.result != PageFileResult::kOk) return SayFileRefused(L"글꼴 파일", name, file);
  // The font is read whole off the window thread; the page gets its address only when it is one.
  CheckOffWindowThread<std::wstring>(
      [real] { return FontFileProblem(real); },
      [m, name, address = file.address](std::optional<std::wstring> problem) {
        // A file replaced while it was checked is checked again as it is now.
        if (const PageFileAddress now = FontAddress(name); now.address != address) return HandleLoadCustomFont(m);
        if (!problem) problem = L"글꼴 파일을 검사하지 못했습니다 (메모리가 모자랍니다).";
        if (problem->empty()) return PostScriptToPage(PageCall(L"onCustomFontData", name, address));
        SayFontRefused(name, *problem);
      });
}

void HandleCustomFontFailed(const std::wstring& m) {
  const std::wstring name = ArgOf(m);
  if (!IsPlainFileName(name)) return;
  const std::wstring why = L"화면이 이 글꼴을 읽지 못했습니다 (글꼴 파일이 손상되었거나 화면에서 쓸 수 없는 글꼴입니다).";
  static std::set<std::wstring> told;  // window thread
  if (told.insert(name).second) return SayFontRefused(name, why);
  DebugLog(L"[글꼴] 글꼴 파일을 쓰지 않음: " + name + L" - " + why);
}

void HandleListAudio(const std::wstring&) {
  PostScriptToPage(GuardedScript(L"setAudioList(" + BuildAudioFileList() + L");", L"setAudioList"));
}
