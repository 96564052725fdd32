#include "ui/backgrounds.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "base/debug_log.h"
#include "base/message_box.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/sysinfo.h"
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

std::vector<std::wstring> VideosWhere(bool playable) {
  std::vector<std::wstring> out;
  const fs::path folder = plat::RealPath(L"<root>/video");
  for (auto& name : FilesOf(L"<root>/video")) {
    const std::wstring ext = LowerExtOf(name);
    const bool other = OneOf(ext, {L"wmv", L"avi", L"mkv", L"flv", L"asf", L"mpg", L"mpeg", L"divx", L"rm",
                                   L"rmvb", L"vob", L"3gp"});
    if (playable ? PlayableVideoExt(ext) && VideoFileProblem(folder / plat::PathFromWide(name)).empty() : other)
      out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first bytes of a regular file (at most `count`), read without waiting on anything else.
std::optional<std::string> FileHead(const fs::path& real, size_t count) {
  std::string head;
  // No limit on the file's size: only its first block is read.
  const bool whole = plat::ReadFileBlocks(real, count, uint64_t{1} << 62, [&](std::string_view block) {
    head.assign(block.substr(0, count));
    return false;
  });
  if (!whole && head.empty() && !plat::CanReadFile(real)) return std::nullopt;
  return head;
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
  const fs::path folder = plat::RealPath(L"<root>/video");
  for (auto& name : FilesOf(L"<root>/video")) {
    if (!PlayableVideoExt(LowerExtOf(name))) continue;
    if (std::wstring why = VideoFileProblem(folder / plat::PathFromWide(name)); !why.empty())
      out.push_back({std::move(name), std::move(why)});
  }
  std::sort(out.begin(), out.end(), [](const RefusedVideo& a, const RefusedVideo& b) { return a.name < b.name; });
  return out;
}

std::wstring VideoFileProblem(const fs::path& real) {
  const std::optional<std::string> head = FileHead(real, 12);
  if (!head) return L"동영상 파일을 읽을 수 없습니다.";
  if (head->empty()) return L"동영상 파일이 비어 있습니다 (0바이트).";
  const std::string_view h = *head;
  // MP4, M4V and MOV open with a box whose type stands at bytes 4 to 7; WebM with the EBML mark.
  if (h.size() >= 8)
    for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
      if (h.substr(4, 4) == box) return {};
  if (h.starts_with("\x1A\x45\xDF\xA3")) return {};
  return L"동영상 파일(mp4, m4v, mov, webm)의 내용이 아닙니다 (다른 종류의 파일이거나 앞부분이 손상되었습니다).";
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

std::wstring InstallBackgroundImage(const std::wstring& base, const fs::path& picked) {
  const std::wstring pickedName = Utf8ToWide(picked.filename().string());
  const size_t dot = pickedName.rfind(L'.');
  std::wstring ext = dot == std::wstring::npos ? L".jpg" : pickedName.substr(dot);
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  if (ext.find(L'/') != std::wstring::npos) return {};
  // A picture too large for the pages is refused before anything changes.
  if (const auto stamp = plat::StatFile(picked); stamp && stamp->size > kMaxPageFileBytes) {
    ShowPageNotice(TooLargeForPageText(L"그림 파일", pickedName, stamp->size, kMaxPageFileBytes));
    return {};
  }
  const fs::path folder = plat::RealPath(L"<root>/images");
  if (folder.empty()) {
    SayPictureNotInstalled(picked, L"images 폴더를 찾지 못했습니다.");
    return {};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The copy goes to a name the "<base>.*" clean-up does not touch, so a failed copy keeps the
  // old picture and picking the current file works.
  const fs::path temp = folder / ("." + WideToUtf8(base) + ".picking");
  fs::remove(temp, ec);
  if (!CopyPicked(picked, temp, ec)) {
    const std::wstring cause = CopyFailureCause(picked, ec);
    fs::remove(temp, ec);
    DebugLog(L"[BG] 그림 복사 실패 - 예전 그림을 둡니다: " + pickedName + L" - " + cause);
    SayPictureNotInstalled(picked, cause);
    return {};
  }
  // The copy is what would be shown: it must be a whole picture before the old one goes.
  if (const std::wstring problem = PictureFileProblem(temp); !problem.empty()) {
    fs::remove(temp, ec);
    DebugLog(L"[BG] 그림이 아니어서 쓰지 않음 - 예전 그림을 둡니다: " + plat::WideFromPath(picked) + L" - " + problem);
    SayPictureNotInstalled(picked, problem);
    return {};
  }
  // The new picture takes its name first; the other "<base>.*" files go only once it is there.
  const std::wstring target = base + ext;
  fs::rename(temp, folder / WideToUtf8(target), ec);
  if (ec) {
    const std::wstring cause = L"images 폴더에 " + target + L" 을(를) 만들지 못했습니다 (" + SystemErrorText(ec.value()) + L").";
    fs::remove(temp, ec);
    DebugLog(L"[BG] 그림 이름 바꾸기 실패: " + target);
    SayPictureNotInstalled(picked, cause);
    return {};
  }
  // Every older "<base>.*" goes, a link or a FIFO in its place as well.
  for (const auto& raw : plat::ListNonFolderNames(folder, [](std::string_view) { return true; })) {
    const std::wstring name = Utf8ToWide(raw);
    if (StartsWithNoCase(name, base + L".") && name != target) fs::remove(folder / raw, ec);
  }
  return target;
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

std::wstring PickBackgroundImage(const std::wstring& base) {
  const std::wstring picked = PickFileOrLog(BackgroundImageDialog(base));
  if (picked.empty()) return {};
  if (picked.size() > plat::kMaxPickedPathChars) {
    const std::wstring cause = L"경로가 너무 깁니다 (" + std::to_wstring(picked.size()) + L"자). " +
                               std::to_wstring(plat::kMaxPickedPathChars) + L"자를 넘는 경로의 파일은 열 수 없습니다.";
    DebugLog(L"[BG] 그림 경로가 너무 길어 쓰지 않음 - 예전 그림을 둡니다 (" + std::to_wstring(picked.size()) + L"자)");
    SayPictureNotInstalled(plat::PathFromWide(picked), cause);
    return {};
  }
  return InstallBackgroundImage(base, WideToUtf8(picked));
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

std::vector<std::wstring> ListRandomPictures() {
  std::vector<std::wstring> out;
  for (auto& name : FilesOf(L"<root>/images/random"))
    if (IsPictureExt(LowerExtOf(name))) out.push_back(std::move(name));
  std::sort(out.begin(), out.end());
  return out;
}

std::wstring RandomPictureProblem(const std::wstring& name) {
  const fs::path real = plat::RealPath(L"<root>/images/random/" + name);
  if (real.empty()) return L"그림 파일을 찾지 못했습니다.";
  // A file the page host will not send (not a regular file, too large) is refused by the sending,
  // in its own words.
  const std::optional<plat::FileStamp> stamp = plat::StatFile(real);
  if (!stamp || stamp->size > kMaxPageFileBytes) return {};
  auto kept = randomVerdicts.find(real);
  if (kept != randomVerdicts.end() && kept->second.stamp == *stamp) return kept->second.problem;
  std::wstring problem = PictureFileProblem(real);
  randomVerdicts[real] = {*stamp, problem};
  return problem;
}
