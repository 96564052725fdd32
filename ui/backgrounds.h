#pragma once
// Backgrounds of the song screen (pictures, the random picture, the customer page's video or
// capture input), the PC score and lite mode.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/open_file_dialog.h"
#include "ui/page_files.h"

struct BackgroundState {
  // Whether the browser was started with graphics acceleration (display only; set at start).
  std::atomic<int> GpuAccelerationOn{0};
  // The random picture shown last (window thread), -1 at start.
  int LastRandomIndex = -1;
  // Counts the random-picture requests and their switching off (window thread): a check that
  // comes back finds whether its request still stands.
  unsigned RandomRequest = 0;
  // Counts the picks per picture, main and top bar (window thread): the checked copy of a pick
  // that a later one overtook is not installed.
  unsigned PickSerial[2] = {0, 0};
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
// extension, and checked whole as such a video), and those the page cannot play. Window thread: a
// video not yet checked as it is now is left out, and its check starts off the window thread;
// once done, the pages get the list again and the customer page its video.
std::vector<std::wstring> ListPlayableVideos();
std::vector<std::wstring> ListOtherVideos();
// Files with a playable extension checked and found no such video (empty, cut, another kind of
// file, no movie in it), sorted, each with why in the operator's words.
struct RefusedVideo {
  std::wstring name;
  std::wstring why;
};
std::vector<RefusedVideo> ListRefusedVideos();
// True when every file with a playable extension has been checked as it is now.
bool VideoVerdictsKnown();
// Window thread: `then` runs on the window thread once every such file has been checked (at once
// when they have).
void WhenVideosChecked(std::function<void()> then);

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
// Window thread: asks for a picture (the open-file dialog, on a thread of its own; none when one
// is open already) and, once it has closed, hands the copy and its check to the file-check thread; `then` gets on the window thread the new "<base>.<ext>" of the images
// folder, or empty when cancelled, refused or failed (the old picture then stays, and a refusal
// has been said). A later pick of the same picture wins over one still being checked.
void PickBackgroundImage(const std::wstring& base, std::function<void(const std::wstring& name)> then);
// The open-file dialog of that pick.
plat::OpenFileDialog BackgroundImageDialog(const std::wstring& base);
// The checking half of a pick (file-check thread: it reads and decodes the whole file): the picked
// file copied to a temporary name of its own in the images folder and checked whole. `cause` says
// why it cannot be used (empty when it can); `tooLarge` is the notice for a file too large to
// send, which is refused before anything is copied.
struct PreparedPicture {
  std::filesystem::path picked, temp;
  std::wstring target;  // "<base><ext>"
  std::wstring cause, tooLarge, logLine;
};
PreparedPicture PreparePickedPicture(const std::wstring& base, const std::filesystem::path& picked);
// The installing half (window thread, no reading): a prepared copy takes its name, and the other
// "<base>.*" files are removed only once it is there; a refused one is said with a word and a log
// line, and the old picture stays. The new name, or empty.
std::wstring InstallPreparedPicture(const std::wstring& base, PreparedPicture prepared);
// Both halves at once (tests).
std::wstring InstallBackgroundImage(const std::wstring& base, const std::filesystem::path& picked);
// Tests: replaces the file copy of InstallBackgroundImage (null: the real one).
void SetBackgroundCopyForTest(std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> copy);

// True when the PC has a system battery; asked once per run.
bool HasBattery();

// The random-picture files of "<root>/images/random" (names, sorted), names that are not UTF-8
// left out.
std::vector<std::wstring> ListRandomPictures();
// The random-picture files whose names are not UTF-8 (an older program's CP949 names), read as
// CP949, sorted: no page address can name them, so they are only named to the operator.
std::vector<std::wstring> ListRandomPicturesMisnamed();
// Why such a file (a picture or a video) is not used, in the operator's words.
inline constexpr std::wstring_view kNameNotUtf8Word =
    L"파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다 (UTF-8이 아닌 이름, 예를 들어 CP949). 파일 이름을 바꿔주세요.";
// Window thread: the kept verdict of the random picture `name` while its file stays as it was
// (empty: it can be shown; also for a file too large or not regular, which its sending refuses);
// nothing when it has not been checked in its present state.
std::optional<std::wstring> KnownRandomPictureProblem(const std::wstring& name);
// File-check thread: checks the random picture `name` whole; the result is kept with
// KeepRandomPictureVerdict on the window thread.
struct RandomPictureVerdict {
  std::filesystem::path real;
  std::optional<plat::FileStamp> stamp;  // as found before the check read it
  std::wstring problem;
};
RandomPictureVerdict CheckRandomPicture(const std::wstring& name);
void KeepRandomPictureVerdict(const RandomPictureVerdict& verdict);
// The picture names of "<root>/images/random" that are no regular files (a FIFO, a device, a link
// to neither), sorted: never shown, only named to the operator.
std::vector<std::wstring> ListRandomPicturesNotPlain();
