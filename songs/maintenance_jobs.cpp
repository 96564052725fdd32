#include "songs/maintenance_jobs.h"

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

// Rows for the songs, reload and both indexes; `songsGone` tells whether the reload dropped a
// listed song (its MIDI file went meanwhile). False when the rows could not reach songs.csv
// (`failure` says why): the songs then stay unlisted and the list is left as it was.
bool AddSongsToList(const std::vector<int>& numbers, std::wstring& failure, bool& songsGone) {
  songsGone = false;
  if (!RegenerateSongsCsv(numbers, true, &failure)) return false;
  songsGone = ReloadSongDbWithIndexes();
  return true;
}

std::wstring SyncFailedBadge(const std::wstring& failure) {
  return L"목록 반영 실패: songs.csv 에 쓰지 못했습니다 - " + failure;
}

// The new songs merged into the pages' list; the whole list when songs left it, which a merge
// would keep on the pages.
void PostListUpdate(const std::vector<int>& numbers, bool songsGone) {
  PostSongListRefresh(songsGone ? std::string() : PostSongListUpdate(numbers));
}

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
  bool songsGone = false;
  if (!AddSongsToList(first, failure, songsGone)) {
    DebugLog(L"손으로 넣은 곡 반영 실패: " + std::to_wstring(first.size()) + L"곡을 songs.csv 에 쓰지 못함 - " + failure);
    return 0;
  }
  DebugLog(L"손으로 넣은 곡 반영: " + std::to_wstring(first.size()) + L"곡 시도 -> 현재 목록 " +
           std::to_wstring(GetSongCount()) + L"곡");
  PostListUpdate(first, songsGone);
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
  bool songsGone = false;
  if (!AddSongsToList(numbers, failure, songsGone)) {
    DebugLog(L"손으로 넣은 곡 반영(나머지) 실패: " + std::to_wstring(numbers.size()) + L"곡을 songs.csv 에 쓰지 못함 - " +
             failure);
    ShowPageBadge(SyncFailedBadge(failure));
    return;
  }
  PostListUpdate(numbers, songsGone);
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

bool StartManualSongSync(std::wstring_view startedBadge) {
  return StartThread(SongIndexes.songSyncBusy, startedBadge, [] {
    RunManualSongSync();
  });
}
