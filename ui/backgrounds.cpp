#include "ui/backgrounds.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/debug_log.h"
#include "base/file_check_thread.h"
#include "base/message_box.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/sysinfo.h"
#include "ui/media_checks.h"
#include "ui/page_files.h"
#include "ui/page_host.h"
#include "ui/script_channel.h"

namespace fs = std::filesystem;

BackgroundState Backgrounds;

namespace {

std::wstring LowerExtOf(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  std::wstring ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return ext;
}

bool OneOf(const std::wstring& ext, std::initializer_list<const wchar_t*> list) {
  for (const wchar_t* e : list)
    if (ext == e) return true;
  return false;
}

bool IsPictureExt(const std::wstring& ext) {
  return OneOf(ext, {L"jpg", L"jpeg", L"png", L"webp", L"gif", L"bmp"});
}

// Names of the files (not folders) of an install folder, in folder order.
std::vector<std::wstring> FilesOf(std::wstring_view folder) {
  std::vector<std::wstring> out;
  const fs::path real = plat::RealPath(folder);
  if (real.empty()) return out;
  for (const auto& name : plat::ListFileNames(real)) out.push_back(Utf8ToWide(name));
  return out;
}

// True when a file name from the disk does not come through the program's wide text unchanged
// (an older program's CP949 name): no address names such a file.
bool NotUtf8(const std::string& raw) { return WideToUtf8(Utf8ToWide(raw)) != raw; }

// Names of the entries of an install folder that are no regular files, links followed (a FIFO, a
// device, a link to neither): never read, only named to the operator who put them there.
std::vector<std::wstring> NotPlainFilesOf(std::wstring_view folder) {
  std::vector<std::wstring> out;
  const fs::path real = plat::RealPath(folder);
  if (real.empty()) return out;
  for (const auto& name : plat::ListNonFolderNames(real, [](std::string_view) { return true; }))
    if (!plat::StatFile(real / name)) out.push_back(Utf8ToWide(name));
  std::sort(out.begin(), out.end());
  return out;
}

bool PlayableVideoExt(const std::wstring& ext) { return OneOf(ext, {L"mp4", L"webm", L"m4v", L"mov"}); }

// Verdicts of the video files, kept while a file stays as it was: filled on the file-check thread,
// read on the window thread.
struct KeptVideoVerdicts {
  std::mutex mu;
  std::map<fs::path, std::pair<plat::FileStamp, std::wstring>> kept;
  std::atomic<bool> checking{false};  // a check of the folder is under way
};
KeptVideoVerdicts videoVerdicts;

// Why a video cannot be the background as last checked; nothing when the file has not been
// checked as it is now.
std::optional<std::wstring> KeptVideoProblem(const fs::path& real) {
  const std::optional<plat::FileStamp> stamp = plat::StatFile(real);
  if (!stamp) return std::wstring(L"동영상 파일을 읽을 수 없습니다.");
  std::lock_guard lock(videoVerdicts.mu);
  const auto kept = videoVerdicts.kept.find(real);
  if (kept == videoVerdicts.kept.end() || kept->second.first != *stamp) return std::nullopt;
  return kept->second.second;
}

// The video files with a playable extension, each with its kept verdict.
// A file whose name is no UTF-8 is refused by that name read as CP949, as the page cannot ask
// for it.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>> PlayableNamedVideos() {
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> out;
  const fs::path folder = plat::RealPath(L"<root>/video");
  if (folder.empty()) return out;
  for (const auto& raw : plat::ListFileNames(folder)) {
    const bool misnamed = NotUtf8(raw);
    std::wstring name = misnamed ? plat::AnsiToWide(raw) : Utf8ToWide(raw);
    if (!PlayableVideoExt(LowerExtOf(name))) continue;
    auto problem = misnamed ? std::wstring(kNameNotUtf8Word) : KeptVideoProblem(folder / raw);
    out.emplace_back(std::move(name), std::move(problem));
  }
  return out;
}

// File-check thread: checks every video with a playable extension not checked as it is now.
void CheckVideoFolder() {
  const fs::path folder = plat::RealPath(L"<root>/video");
  for (const auto& [name, problem] : PlayableNamedVideos()) {
    if (problem) continue;
    const fs::path real = folder / plat::PathFromWide(name);
    const std::optional<plat::FileStamp> stamp = plat::StatFile(real);
    if (!stamp) continue;
    std::wstring why = VideoFileProblem(real);
    std::lock_guard lock(videoVerdicts.mu);
    videoVerdicts.kept[real] = {*stamp, std::move(why)};
  }
}

// Window thread, once the videos have been checked: the pages get the list again and the customer
// page its video.
void VideosChecked() {
  videoVerdicts.checking = false;
  const auto videos = ListPlayableVideos();
  PostScriptToPage(PageCall(L"initCustomerVideo", Settings.customerVideo.load(),
                            videos.empty() ? std::wstring() : videos.front(), static_cast<int>(videos.size())));
  if (Settings.customerVideo != 0) ApplyCustomerBackground();
}

std::vector<std::wstring> VideosWhere(bool playable) {
  std::vector<std::wstring> out;
  if (playable) {
    bool unknown = false;
    for (auto& [name, problem] : PlayableNamedVideos()) {
      unknown = unknown || !problem;
      if (problem && problem->empty()) out.push_back(std::move(name));
    }
    // A video not yet checked joins the list once its check is done. The flag falls also when the
    // answer is dropped with an ended loop.
    if (unknown && !videoVerdicts.checking.exchange(true)) {
      const std::shared_ptr<void> lower(nullptr, [](void*) { videoVerdicts.checking = false; });
      WhenVideosChecked([lower] { VideosChecked(); });
    }
  } else {
    for (auto& name : FilesOf(L"<root>/video"))
      if (OneOf(LowerExtOf(name), {L"wmv", L"avi", L"mkv", L"flv", L"asf", L"mpg", L"mpeg", L"divx", L"rm", L"rmvb",
                                   L"vob", L"3gp"}))
        out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A count of pixels in Korean units: "1억 2000만".
std::wstring PixelCountText(uint64_t n) {
  std::wstring text;
  if (n >= 100'000'000) text = std::to_wstring(n / 100'000'000) + L"억";
  if (const uint64_t tenThousands = n % 100'000'000 / 10'000; tenThousands > 0)
    text += (text.empty() ? L"" : L" ") + std::to_wstring(tenThousands) + L"만";
  return text.empty() ? std::to_wstring(n) : text;
}

// Verdicts of the random pictures, kept while a file stays as it was (window thread).
struct KeptVerdict {
  plat::FileStamp stamp;
  std::wstring problem;
};
std::map<fs::path, KeptVerdict> randomVerdicts;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t a = text[i], b = prefix[i];
    if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

std::mutex copyMutex;
std::function<bool(const fs::path&, const fs::path&)> copyForTest;

// False with the system's reason (none from a test's copy) when the copy failed.
bool CopyPicked(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  {
    std::lock_guard lock(copyMutex);
    if (copyForTest) return copyForTest(from, to);
  }
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// The page's alert for a picked picture that did not become the background: the path the operator
// picked and why, as the imports beside it answer a file they could not take.
void SayPictureNotInstalled(const fs::path& picked, const std::wstring& cause) {
  PostAlertToPage(L"그림 파일을 가져오지 못했습니다. 예전 그림을 그대로 둡니다.\n\n" + plat::WideFromPath(picked) +
                  L"\n\n" + cause);
}

// Why the copy of `picked` failed, in the operator's words.
std::wstring CopyFailureCause(const fs::path& picked, const std::error_code& ec) {
  std::error_code exists;
  if (!fs::exists(picked, exists) && !exists) return L"고른 파일이 없습니다 (그 사이에 옮겨졌거나 지워졌습니다).";
  return L"그림을 images 폴더에 복사하지 못했습니다" + (ec ? L" (" + SystemErrorText(ec.value()) + L")." : std::wstring(L"."));
}

}  // namespace

int PcScoreFromFacts(unsigned cores, unsigned long long memoryGiB, PowerSource power) {
  const int c = cores >= 8 ? 45 : cores >= 6 ? 38 : cores >= 4 ? 30 : cores >= 2 ? 12 : 5;
  const int m = memoryGiB >= 16 ? 25 : memoryGiB >= 8 ? 20 : memoryGiB >= 4 ? 12 : 5;
  const int p = power == PowerSource::kBattery ? 15 : 25;
  return std::min(100, c + m + p);
}

int EstimatePcScore() {
  const plat::BatteryStatus status = plat::ReadPowerStatus();
  const PowerSource power = !status.readable ? PowerSource::kUnknown
                            : status.onBattery ? PowerSource::kBattery
                                               : PowerSource::kCharger;
  return PcScoreFromFacts(plat::ProcessorCount(), plat::TotalMemoryBytes() >> 30, power);
}

int CurrentPcScore() {
  const int stored = Settings.pcScore;
  return stored >= 0 ? stored : EstimatePcScore();
}

bool PcIsWeak() { return CurrentPcScore() < 70; }

bool LiteFromSetting(int liteMode, bool weak) { return liteMode == 1 || (liteMode != 0 && weak); }

std::vector<std::wstring> ListPlayableVideos() { return VideosWhere(true); }
std::vector<std::wstring> ListOtherVideos() { return VideosWhere(false); }

std::vector<RefusedVideo> ListRefusedVideos() {
  std::vector<RefusedVideo> out;
  for (auto& [name, problem] : PlayableNamedVideos())
    if (problem && !problem->empty()) out.push_back({std::move(name), std::move(*problem)});
  std::sort(out.begin(), out.end(), [](const RefusedVideo& a, const RefusedVideo& b) { return a.name < b.name; });
  return out;
}

bool VideoVerdictsKnown() {
  for (const auto& [name, problem] : PlayableNamedVideos())
    if (!problem) return false;
  return true;
}

void WhenVideosChecked(std::function<void()> then) {
  if (VideoVerdictsKnown()) return then();
  RunFileCheck(CheckVideoFolder, [then = std::move(then)](bool finished) {
    if (!finished) DebugLog(L"[CW] 배경 동영상을 검사하지 못함");
    then();
  });
}

std::wstring PictureFileProblem(const fs::path& real) {
  uint64_t size = 0;
  const std::optional<std::string> bytes = plat::ReadFileBytesUpTo(real, kMaxPageFileBytes, size);
  if (!bytes) {
    if (size > kMaxPageFileBytes)
      return L"그림 파일이 너무 큽니다 (" + std::to_wstring(size >> 20) + L"MB, " +
             std::to_wstring(kMaxPageFileBytes >> 20) + L"MB까지).";
    return L"그림 파일을 읽을 수 없습니다 (일반 파일이 아니거나 읽기 권한이 없습니다).";
  }
  const plat::PictureCheck check = plat::CheckPicture(*bytes);
  switch (check.verdict) {
    case plat::PictureVerdict::kWhole:
      return {};
    case plat::PictureVerdict::kEmpty:
      return L"그림 파일이 비어 있습니다 (0바이트).";
    case plat::PictureVerdict::kUnknown:
      return L"그림 파일(jpg, png, bmp, gif, webp)이 아닙니다.";
    case plat::PictureVerdict::kTooLarge:
      return L"그림이 너무 큽니다 (" + std::to_wstring(check.width) + L" x " + std::to_wstring(check.height) +
             L" 화소). 화면에 보일 수 있는 그림은 " + PixelCountText(plat::kMaxPicturePixels) + L" 화소까지입니다.";
    case plat::PictureVerdict::kCut:
      break;
  }
  return Utf8ToWide(check.kind) + L" 그림의 데이터가 중간에 끊겼거나 손상되었습니다 (" + std::to_wstring(bytes->size()) +
         L"바이트).";
}

long long GetVideoFileSizeMb(const std::wstring& name) {
  if (name.empty() || name.find(L'/') != std::wstring::npos || name.find(L'\\') != std::wstring::npos) return 0;
  const fs::path real = plat::RealPath(L"<root>/video/" + name);
  if (real.empty()) return 0;
  const auto stamp = plat::StatFile(real);
  return stamp ? static_cast<long long>(stamp->size / 1048576ull) : 0;
}

std::wstring BuildPcVideoInfoScript() {
  const int score = CurrentPcScore();
  return PageCall(L"initPcVideoInfo", Settings.gpuForce.load(), score, score < 70 ? 1 : 0,
                  Settings.pcScore >= 0 ? 1 : 0, Backgrounds.GpuAccelerationOn.load());
}

std::wstring BuildCamListScript() {
  std::wstring label;
  {
    std::lock_guard lock(AppSettings::Mutex);
    label = Settings.customerCamLabel;
  }
  return PageCall(L"initCamList", Backgrounds.CameraLabelList, Settings.customerVideoSrc.load(), label);
}

std::wstring BuildLiteModeScript() {
  const int mode = Settings.liteMode;
  const bool lite = LiteFromSetting(mode, mode != 0 && mode != 1 && PcIsWeak());
  PageHost.LiteModeActive = lite ? 1 : 0;
  return PageCall(L"setLiteMode", lite ? 1 : 0, mode);
}

std::wstring BuildBgImagesScript(std::vector<RefusedPicture>* refused) {
  std::wstring names[2], addresses[2];
  int i = 0;
  for (const wchar_t* base : {L"main_bg", L"header_bg"}) {
    std::wstring name = FindBackgroundImageFile(base);
    if (name.empty() && refused) {
      // Only a picture that cannot be sent is there: it is named, so the operator finds it.
      const std::wstring prefix = std::wstring(base) + L".";
      for (const auto& other : NotPlainFilesOf(L"<root>/images"))
        if (StartsWithNoCase(other, prefix) && IsPictureExt(LowerExtOf(other))) {
          const PageFileAddress file = PictureAddress(other);
          if (file.result == PageFileResult::kTooLarge || file.result == PageFileResult::kNotAFile)
            refused->push_back({other, file});
          break;
        }
    }
    const PageFileAddress file = name.empty() ? PageFileAddress{} : PictureAddress(name);
    if ((file.result == PageFileResult::kTooLarge || file.result == PageFileResult::kNotAFile) && refused)
      refused->push_back({name, file});
    if (file.result == PageFileResult::kOk) {  // a picture that is not sent is not named either
      names[i] = name;
      addresses[i] = file.address;
    }
    ++i;
  }
  return PageCall(L"initBgImages", names[0], addresses[0], names[1], addresses[1]);
}

void SendBgImages() {
  std::vector<RefusedPicture> refused;
  std::wstring script = BuildBgImagesScript(&refused);
  for (const auto& r : refused) SayFileRefused(L"그림 파일", r.name, r.file);
  {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    PageHost.BgImagesScript = script;
  }
  PostScriptToPage(script);
}

void PostLiteModeScript() { PostScriptToPage(BuildLiteModeScript()); }

void ApplyCustomerBackground() {
  const bool weak = PcIsWeak();
  RunCustomerScript(PageCall(L"cwVideoLowPc", weak ? 1 : 0));
  const int mode = Settings.liteMode;
  const bool videoOn = Settings.customerVideo != 0;
  if (LiteFromSetting(mode, weak)) {
    RunCustomerScript(GuardedScript(L"cwSetCam(0,''); cwSetVideo(0,'');", L"cwSetCam"));
    if (videoOn) DebugLog(L"[CW] 반주 우선 모드 - 배경 영상은 켜지 않습니다");
  } else if (videoOn && Settings.customerVideoSrc == 1) {
    std::wstring label;
    {
      std::lock_guard lock(AppSettings::Mutex);
      label = Settings.customerCamLabel;
    }
    RunCustomerScript(GuardedScript(L"cwSetVideo(0,''); " + PageCallText(L"cwSetCam", 1, label) + L";", L"cwSetCam"));
    DebugLog(L"[CW] 배경 = 외부 입력(캡처) " + (label.empty() ? std::wstring(L"[첫 번째 장치]") : label));
  } else {
    std::wstring name;
    if (videoOn) {
      auto videos = ListPlayableVideos();
      if (!videos.empty()) name = videos.front();
    }
    RunCustomerScript(
        GuardedScript(L"cwSetCam(0,''); " + PageCallText(L"cwSetVideo", name.empty() ? 0 : 1, name) + L";", L"cwSetVideo"));
    if (!name.empty()) {
      DebugLog(L"[CW] 배경 동영상 " + name + L" - PC 점수 " + std::to_wstring(CurrentPcScore()) +
               (Settings.pcScore >= 0 ? L"(ALT+F12 실측)" : L"(어림)") +
               (weak ? L" -> 연주 중에는 정지화면" : L" -> 연주 중에도 재생"));
    }
  }
  PostScriptToPage(BuildPcVideoInfoScript());
  PostScriptToPage(BuildCamListScript());
}

std::wstring FindBackgroundImageFile(const std::wstring& base) {
  const std::wstring prefix = base + L".";
  for (const auto& name : FilesOf(L"<root>/images")) {
    if (StartsWithNoCase(name, prefix) && IsPictureExt(LowerExtOf(name))) return name;
  }
  return {};
}

PreparedPicture PreparePickedPicture(const std::wstring& base, const fs::path& picked) {
  PreparedPicture p;
  p.picked = picked;
  const std::wstring pickedName = Utf8ToWide(picked.filename().string());
  const size_t dot = pickedName.rfind(L'.');
  std::wstring ext = dot == std::wstring::npos ? L".jpg" : pickedName.substr(dot);
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  if (ext.find(L'/') != std::wstring::npos) {
    p.cause = L"파일 이름의 확장자를 쓸 수 없습니다.";
    p.logLine = L"[BG] 그림 이름을 쓸 수 없어 쓰지 않음 - 예전 그림을 둡니다: " + pickedName;
    return p;
  }
  p.target = base + ext;
  // A device, a FIFO or a folder (or a link to one) is named as what it is, not tried as a copy.
  const plat::PathKind kind = plat::KindOfPath(picked);
  if (kind != plat::PathKind::kRegular && kind != plat::PathKind::kMissing) {
    p.cause = NotPlainFileText(kind);
    p.logLine = L"[BG] 그림이 아니어서 쓰지 않음 - 예전 그림을 둡니다: " + plat::WideFromPath(picked) + L" - " + p.cause;
    return p;
  }
  // A picture too large for the pages is refused before anything changes.
  if (const auto stamp = plat::StatFile(picked); stamp && stamp->size > kMaxPageFileBytes) {
    p.tooLarge = TooLargeForPageText(L"그림 파일", pickedName, stamp->size, kMaxPageFileBytes);
    return p;
  }
  const fs::path folder = plat::RealPath(L"<root>/images");
  if (folder.empty()) {
    p.cause = L"images 폴더를 찾지 못했습니다.";
    return p;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The copy goes to a name of its own that the "<base>.*" clean-up does not touch, so a failed
  // copy keeps the old picture, picking the current file works, and two picks never share a copy.
  static std::atomic<unsigned> serial{0};
  p.temp = folder / ("." + WideToUtf8(base) + "." + std::to_string(++serial) + ".picking");
  fs::remove(p.temp, ec);
  if (!CopyPicked(picked, p.temp, ec)) {
    p.cause = CopyFailureCause(picked, ec);
    fs::remove(p.temp, ec);
    p.logLine = L"[BG] 그림 복사 실패 - 예전 그림을 둡니다: " + pickedName + L" - " + p.cause;
    return p;
  }
  // The copy is what would be shown: it must be a whole picture before the old one goes.
  if (std::wstring problem = PictureFileProblem(p.temp); !problem.empty()) {
    fs::remove(p.temp, ec);
    p.logLine = L"[BG] 그림이 아니어서 쓰지 않음 - 예전 그림을 둡니다: " + plat::WideFromPath(picked) + L" - " + problem;
    p.cause = std::move(problem);
  }
  return p;
}

std::wstring InstallPreparedPicture(const std::wstring& base, PreparedPicture p) {
  if (!p.tooLarge.empty()) {
    ShowPageNotice(p.tooLarge);
    return {};
  }
  if (!p.cause.empty()) {
    if (!p.logLine.empty()) DebugLog(p.logLine);
    SayPictureNotInstalled(p.picked, p.cause);
    return {};
  }
  // The new picture takes its name first; the other "<base>.*" files go only once it is there.
  const fs::path folder = p.temp.parent_path();
  std::error_code ec;
  fs::rename(p.temp, folder / WideToUtf8(p.target), ec);
  if (ec) {
    const std::wstring cause =
        L"images 폴더에 " + p.target + L" 을(를) 만들지 못했습니다 (" + SystemErrorText(ec.value()) + L").";
    fs::remove(p.temp, ec);
    DebugLog(L"[BG] 그림 이름 바꾸기 실패: " + p.target);
    SayPictureNotInstalled(p.picked, cause);
    return {};
  }
  // Every older "<base>.*" goes, a link or a FIFO in its place as well.
  for (const auto& raw : plat::ListNonFolderNames(folder, [](std::string_view) { return true; })) {
    const std::wstring name = Utf8ToWide(raw);
    if (StartsWithNoCase(name, base + L".") && name != p.target) fs::remove(folder / raw, ec);
  }
  return p.target;
}

std::wstring InstallBackgroundImage(const std::wstring& base, const fs::path& picked) {
  return InstallPreparedPicture(base, PreparePickedPicture(base, picked));
}

void SetBackgroundCopyForTest(std::function<bool(const fs::path&, const fs::path&)> copy) {
  std::lock_guard lock(copyMutex);
  copyForTest = std::move(copy);
}

plat::OpenFileDialog BackgroundImageDialog(const std::wstring& base) {
  plat::OpenFileDialog dialog;
  dialog.title = base == L"header_bg" ? L"상단 배경 이미지 선택" : L"하단 배경 이미지 선택";
  dialog.filters = {{L"이미지 파일 (*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.gif)", L"*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.gif"},
                    {L"모든 파일 (*.*)", L"*.*"}};
  dialog.kind = "background";
  dialog.place = plat::FileDialogPlace::kPictures;
  return dialog;
}

namespace {

// The picture the dialog handed over (empty: cancelled), checked and copied off the window thread.
void TakePickedBackgroundImage(const std::wstring& base, const std::wstring& picked,
                               std::function<void(const std::wstring& name)> then) {
  if (picked.empty()) return then({});
  if (picked.size() > plat::kMaxPickedPathChars) {
    const std::wstring cause = L"경로가 너무 깁니다 (" + std::to_wstring(picked.size()) + L"자). " +
                               std::to_wstring(plat::kMaxPickedPathChars) + L"자를 넘는 경로의 파일은 열 수 없습니다.";
    DebugLog(L"[BG] 그림 경로가 너무 길어 쓰지 않음 - 예전 그림을 둡니다 (" + std::to_wstring(picked.size()) + L"자)");
    SayPictureNotInstalled(plat::PathFromWide(picked), cause);
    return then({});
  }
  unsigned& serial = Backgrounds.PickSerial[base == L"header_bg" ? 1 : 0];
  const unsigned pick = ++serial;
  const fs::path path = WideToUtf8(picked);
  CheckOffWindowThread<PreparedPicture>(
      [base, path] { return PreparePickedPicture(base, path); },
      [base, path, pick, &serial, then = std::move(then)](std::optional<PreparedPicture> prepared) {
        if (!prepared) {
          DebugLog(L"[BG] 그림을 검사하지 못함 - 예전 그림을 둡니다: " + plat::WideFromPath(path));
          SayPictureNotInstalled(path, L"그림을 검사하지 못했습니다 (메모리가 모자랍니다).");
          return then({});
        }
        // A later pick of the same picture is what the operator wants now: this copy goes unused,
        // while a refusal is still said (it is true of the file picked).
        if (pick != serial && prepared->cause.empty() && prepared->tooLarge.empty()) {
          std::error_code ec;
          fs::remove(prepared->temp, ec);
          DebugLog(L"[BG] 뒤에 고른 그림이 있어 먼저 고른 그림은 쓰지 않음: " + plat::WideFromPath(path));
          return then({});
        }
        then(InstallPreparedPicture(base, std::move(*prepared)));
      });
}

}  // namespace

void PickBackgroundImage(const std::wstring& base, std::function<void(const std::wstring& name)> then) {
  PickFileThen(BackgroundImageDialog(base), [base, then = std::move(then)](const std::wstring& picked) {
    TakePickedBackgroundImage(base, picked, then);
  });
}

bool HasBattery() {
  static const bool battery = [] {
    const plat::BatteryStatus status = plat::ReadPowerStatus();
    return status.readable && status.hasBattery;
  }();
  return battery;
}

std::vector<std::wstring> ListRandomPicturesNotPlain() {
  std::vector<std::wstring> out;
  for (auto& name : NotPlainFilesOf(L"<root>/images/random"))
    if (IsPictureExt(LowerExtOf(name))) out.push_back(std::move(name));
  return out;
}

namespace {

// The random-picture files whose names come through as UTF-8 (`utf8`), or those whose names do not,
// read as CP949; sorted.
std::vector<std::wstring> RandomPictureNames(bool utf8) {
  std::vector<std::wstring> out;
  const fs::path real = plat::RealPath(L"<root>/images/random");
  if (real.empty()) return out;
  for (const auto& raw : plat::ListFileNames(real))
    if (IsPictureExt(LowerExtOf(Utf8ToWide(raw))) && NotUtf8(raw) != utf8)
      out.push_back(utf8 ? Utf8ToWide(raw) : plat::AnsiToWide(raw));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::wstring> ListRandomPictures() { return RandomPictureNames(true); }
std::vector<std::wstring> ListRandomPicturesMisnamed() { return RandomPictureNames(false); }

std::optional<std::wstring> KnownRandomPictureProblem(const std::wstring& name) {
  const fs::path real = plat::RealPath(L"<root>/images/random/" + name);
  if (real.empty()) return L"그림 파일을 찾지 못했습니다.";
  // A file the page host will not send (not a regular file, too large) is refused by the sending,
  // in its own words.
  const std::optional<plat::FileStamp> stamp = plat::StatFile(real);
  if (!stamp || stamp->size > kMaxPageFileBytes) return std::wstring();
  auto kept = randomVerdicts.find(real);
  if (kept != randomVerdicts.end() && kept->second.stamp == *stamp) return kept->second.problem;
  return std::nullopt;
}

RandomPictureVerdict CheckRandomPicture(const std::wstring& name) {
  RandomPictureVerdict v;
  v.real = plat::RealPath(L"<root>/images/random/" + name);
  if (v.real.empty()) return v;
  v.stamp = plat::StatFile(v.real);
  if (v.stamp) v.problem = PictureFileProblem(v.real);
  return v;
}

void KeepRandomPictureVerdict(const RandomPictureVerdict& v) {
  if (v.stamp) randomVerdicts[v.real] = {*v.stamp, v.problem};
}
