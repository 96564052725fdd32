#include "songs/maintenance_jobs.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/program_messages.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/clock.h"
#include "songs/song_catalog.h"
#include "songs/song_indexes.h"
#include "songs/song_list.h"

namespace {

constexpr size_t kFirstBatch = 200;

// Rows for the songs, reload and both indexes. False when the rows could not reach songs.csv
// (`failure` says why): the songs then stay unlisted and the list is left as it was.
bool AddSongsToList(const std::vector<int>& numbers, std::wstring& failure) {
  if (!RegenerateSongsCsv(numbers, true, &failure)) return false;
  ReloadSongDbWithIndexes();
  return true;
}

std::wstring SyncFailedBadge(const std::wstring& failure) {
  return L"목록 반영 실패: songs.csv 에 쓰지 못했습니다 - " + failure;
}

void PostListUpdate(const std::vector<int>& numbers) { PostSongListRefresh(PostSongListUpdate(numbers)); }

bool StartThread(std::atomic<bool>& flag, std::wstring_view startedBadge, void (*body)()) {
  if (flag.exchange(true)) return false;
  // The badge goes out before the job can post its own result.
  if (!startedBadge.empty()) ShowPageBadge(startedBadge);
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error&) {
    flag.store(false);
    DebugLog(L"[작업] 작업 스레드를 시작하지 못함");
    return false;
  }
}

// The first batch now, the rest on a thread; restStarted tells whether that thread runs (it then
// ends the sync when it is done). When the first batch could not be written, `failure` says why,
// nothing more is tried and 0 is returned.
int AddHandPlacedSongsInner(bool endsSync, bool& restStarted, std::wstring& failure) {
  restStarted = false;
  failure.clear();
  // A catalogue over the size its readers take can neither list songs nor take new rows.
  if (const SongsCsvSize size = StatSongsCsv(); size.TooLarge()) {
    failure = SongsCsvTooLargeText(size.bytes);
    return 0;
  }
  const std::vector<int> unlisted = FindUnlistedSongNumbers();
  if (unlisted.empty()) return 0;
  DebugLog(L"목록에 없는 곡 파일 발견: " + std::to_wstring(unlisted.size()) + L"곡 - songs.csv에 추가한다");
  const std::vector<int> first(unlisted.begin(), unlisted.begin() + std::min(unlisted.size(), kFirstBatch));
  if (!AddSongsToList(first, failure)) {
    DebugLog(L"손으로 넣은 곡 반영 실패: " + std::to_wstring(first.size()) + L"곡을 songs.csv 에 쓰지 못함 - " + failure);
    return 0;
  }
  DebugLog(L"손으로 넣은 곡 반영: " + std::to_wstring(first.size()) + L"곡 시도 -> 현재 목록 " +
           std::to_wstring(GetSongCount()) + L"곡");
  PostListUpdate(first);
  if (unlisted.size() > kFirstBatch) {
    std::vector<int> rest(unlisted.begin() + kFirstBatch, unlisted.end());
    try {
      std::thread([rest = std::move(rest), endsSync] {
        AddRemainingHandPlacedSongsThread(rest);
        if (endsSync) SongIndexes.songSyncBusy.store(false);  // the sync ends with its second batch
      }).detach();
      restStarted = true;
    } catch (const std::system_error&) {
      DebugLog(L"손으로 넣은 곡 반영(나머지): 작업 스레드를 시작하지 못함");
    }
  }
  return int(first.size());
}

constexpr std::wstring_view kRebuildingBadge = L"팝송 한글검색 색인을 다시 만드는 중...";

// Presses of the rebuild button, and how many of them had come when the last rebuild started: a
// rebuild is still wanted while the two differ.
std::atomic<unsigned> rebuildsAsked{0};
std::atomic<unsigned> rebuildsServed{0};

bool RebuildWanted() { return rebuildsAsked.load() != rebuildsServed.load(); }

// Holding the pop index job flag: true, the flag kept, when a rebuild is still wanted; else the
// flag is released. A press that found the flag set just before it went is seen after it went,
// and the flag is taken back for it unless that press took it itself.
bool KeepFlagForWantedRebuild() {
  for (;;) {
    if (RebuildWanted()) return true;
    SongIndexes.popKoJobBusy.store(false);
    if (!RebuildWanted() || SongIndexes.popKoJobBusy.exchange(true)) return false;
  }
}

// Thread body, holding the flag: the rebuilds still wanted when each would start, one after
// another, each with its badge.
void RunWantedRebuilds() {
  while (KeepFlagForWantedRebuild()) {
    rebuildsServed.store(rebuildsAsked.load());
    ShowPageBadge(kRebuildingBadge);
    RebuildPopKoIndex();
  }
}

// Holding the flag: RunWantedRebuilds on a detached thread. False when none could be started:
// the presses so far are dropped, the flag is released, and the page is told.
bool StartRebuildThread() {
  try {
    std::thread(RunWantedRebuilds).detach();
    return true;
  } catch (const std::system_error&) {
    rebuildsServed.store(rebuildsAsked.load());
    SongIndexes.popKoJobBusy.store(false);
    DebugLog(L"[작업] 작업 스레드를 시작하지 못함");
    ShowPageBadge(L"팝송 한글검색 색인 작업을 시작하지 못했습니다 - 잠시 뒤에 다시 눌러 주세요");
    return false;
  }
}

}  // namespace

int AddHandPlacedSongs() {
  bool restStarted = false;
  std::wstring failure;
  return AddHandPlacedSongsInner(false, restStarted, failure);
}

void AddRemainingHandPlacedSongsThread(const std::vector<int>& numbers) {
  plat::LowerThreadPriority();
  if (int ms = SongIndexes.remainingSongsDelayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::wstring failure;
  if (!AddSongsToList(numbers, failure)) {
    DebugLog(L"손으로 넣은 곡 반영(나머지) 실패: " + std::to_wstring(numbers.size()) + L"곡을 songs.csv 에 쓰지 못함 - " +
             failure);
    ShowPageBadge(SyncFailedBadge(failure));
    return;
  }
  PostListUpdate(numbers);
  DebugLog(L"손으로 넣은 곡 반영(나머지): " + std::to_wstring(numbers.size()) + L"곡 처리 완료");
}

void RunManualSongSync() {
  plat::LowerThreadPriority();
  DebugLog(L"[SYNC] 수동 실행 시작");
  bool restStarted = false;
  std::wstring failure;
  const int n = AddHandPlacedSongsInner(true, restStarted, failure);
  if (!failure.empty()) {
    DebugLog(L"[SYNC] 수동 실행 실패 - " + failure);
    ShowPageBadge(SyncFailedBadge(failure));
  } else {
    DebugLog(L"[SYNC] 수동 실행 끝 - " + std::to_wstring(n) + L"곡");
    ShowPageBadge(L"목록 반영 완료: " + std::to_wstring(n) + L"곡");
  }
  // The sync ends here unless its second batch still runs.
  if (!restStarted) SongIndexes.songSyncBusy.store(false);
}

void RebuildPopKoIndex() {
  plat::LowerThreadPriority();
  if (const std::filesystem::path index = plat::RealPath(kPopKoIndexPath); !index.empty()) {
    std::error_code ec;
    std::filesystem::remove(index, ec);
  }
  const std::vector<int> numbers = CollectPopTextSongNumbers();
  DebugLog(L"[POPKO] 수동 실행 - E####.txt " + std::to_wstring(numbers.size()) + L"개 발견");
  if (numbers.empty()) {
    ShowPageBadge(L"E####.txt 파일을 하나도 못 찾았습니다");
    return;
  }
  int read = 0;
  const std::string text = BuildPopKoIndexText(numbers, read);
  if (read > 0) {
    if (const std::filesystem::path index = plat::RealPath(kPopKoIndexPath); !index.empty())
      plat::WriteFileAtomic(index, text);
  }
  DebugLog(L"[POPKO] 수동 실행 끝 - " + std::to_wstring(read) + L"곡 읽음");
  std::wstring refusal;
  const int rows = PatchSongsCsvFromPopKo(&refusal);
  ShowPageBadge(L"팝송 한글검색: 색인 " + std::to_wstring(read) + L"곡 / songs.csv " +
                (refusal.empty() ? std::to_wstring(rows) + L"줄" : L"반영 못함 - " + refusal));
  plat::PostWindowMessage(WM_REFRESH_SONG_LIST);
}

bool StartManualSongSync(std::wstring_view startedBadge) {
  return StartThread(SongIndexes.songSyncBusy, startedBadge, [] {
    RunManualSongSync();
  });
}

PopKoRebuildStart StartPopKoIndexRebuild() {
  rebuildsAsked.fetch_add(1);
  if (SongIndexes.popKoJobBusy.exchange(true)) return PopKoRebuildStart::kAfterRunningJob;
  return StartRebuildThread() ? PopKoRebuildStart::kNow : PopKoRebuildStart::kNotStarted;
}

void EndPopKoJob() {
  if (KeepFlagForWantedRebuild()) StartRebuildThread();
}
