#pragma once
// Backgrounds of the song screen (pictures, the random picture, the customer page's video or
// capture input), the PC score and lite mode.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/open_file_dialog.h"
#include "ui/page_files.h"

struct BackgroundState {
  // Whether the browser was started with graphics acceleration (display only; set at start).
  std::atomic<int> GpuAccelerationOn{0};
  // The random picture shown last (window thread), -1 at start.
  int LastRandomIndex = -1;
  // The capture-device labels last reported by the customer page (window thread).
  std::vector<std::wstring> CameraLabelList;
};
extern BackgroundState Backgrounds;

// Power as the PC score sees it.
enum class PowerSource { kCharger, kBattery, kUnknown };
// The score from the facts: cores, whole GiB of memory, power (25..95).
int PcScoreFromFacts(unsigned cores, unsigned long long memoryGiB, PowerSource power);
// The same from this machine.
int EstimatePcScore();
// The stored measured score when there is one, else the estimate; weak below 70.
int CurrentPcScore();
bool PcIsWeak();
// Lite mode from the setting (1 lite, 0 full, else lite on a weak PC).
bool LiteFromSetting(int liteMode, bool weak);

// Videos of "<root>/video" (names only, sorted by character code): playable ones (a playable
// extension and content that starts as such a video does), and those the page cannot play.
std::vector<std::wstring> ListPlayableVideos();
std::vector<std::wstring> ListOtherVideos();
// Files with a playable extension whose content is no such video (empty, or another kind of
// file), sorted, each with why in the operator's words.
struct RefusedVideo {
  std::wstring name;
  std::wstring why;
};
std::vector<RefusedVideo> ListRefusedVideos();
// Why a video file cannot be the background (empty when it starts as an MP4, MOV or WebM does).
std::wstring VideoFileProblem(const std::filesystem::path& real);

// Why a picture file cannot be shown (empty when it is a whole picture of a kind the page shows:
// JPEG, PNG, BMP, GIF, WebP), in the operator's words.
std::wstring PictureFileProblem(const std::filesystem::path& real);
// Whole megabytes of a video file; 0 for an empty name or a missing file.
long long GetVideoFileSizeMb(const std::wstring& name);

std::wstring BuildPcVideoInfoScript();
std::wstring BuildCamListScript();
// Sets PageHost.LiteModeActive and returns the page's setLiteMode call.
std::wstring BuildLiteModeScript();
// The initial pictures as the page's initBgImages call: main picture name and address, top-bar
// picture name and address (empty texts without a picture). A picture the program will not send
// (over kMaxPageFileBytes, not a regular file) is left out; `refused` gets its name and what
// became of it.
struct RefusedPicture {
  std::wstring name;
  PageFileAddress file;
};
std::wstring BuildBgImagesScript(std::vector<RefusedPicture>* refused = nullptr);
// Window thread (each load of the main page): keeps the initial pictures' call for a new customer
// page and posts it to both pages; a picture refused is said.
void SendBgImages();
// Window thread: the customer page's background as the settings say.
void ApplyCustomerBackground();

// The first "<base>.<picture extension>" of the images folder, or empty.
std::wstring FindBackgroundImageFile(const std::wstring& base);
// Asks for a picture and makes it "<base>.<ext>" of the images folder: the new name, or empty
// when cancelled or failed (the old picture then stays).
std::wstring PickBackgroundImage(const std::wstring& base);
// The open-file dialog of that pick.
plat::OpenFileDialog BackgroundImageDialog(const std::wstring& base);
// The copying half of the pick: the picked file becomes "<base><ext>" through a temporary copy;
// the other "<base>.*" files are removed only once the copy is there and is a whole picture. A
// file that is not (empty, cut, no picture) is refused with a word and a log line, and the old
// picture stays.
std::wstring InstallBackgroundImage(const std::wstring& base, const std::filesystem::path& picked);
// Tests: replaces the file copy of InstallBackgroundImage (null: the real one).
void SetBackgroundCopyForTest(std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> copy);

// True when the PC has a system battery; asked once per run.
bool HasBattery();

// The random-picture files of "<root>/images/random" (names, folder order).
std::vector<std::wstring> ListRandomPictures();
// Window thread: why the random picture `name` cannot be shown as a picture (empty when it can,
// and for a file too large or not regular, which its sending refuses); the verdict is kept while
// the file stays as it is, so a picture is read once, not at every verse.
std::wstring RandomPictureProblem(const std::wstring& name);
// The picture names of "<root>/images/random" that are no regular files (a FIFO, a device, a link
// to neither), sorted: never shown, only named to the operator.
std::vector<std::wstring> ListRandomPicturesNotPlain();
