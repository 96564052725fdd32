// What a song start plays and what it refuses: every readable song file with events plays them
// in order and on time (a division or tempo of 0 with its timing fallback, stray top bits in data
// bytes as seven bits, a song of controllers alone, a track whose last event runs past its chunk);
// a file without "MThd", without events, or whose length cannot be a real song's is refused with
// its reason, on the page and in the log, and no player run starts. A stop made while a song's
// files are read drops its start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/debug_log.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/midi_out.h"
#include "platform/paths.h"
#include "playback/player.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "playback/song_start.h"
#include "songs/midi_writer.h"
#include "songs/song_load.h"
#include "sound/services.h"

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& b : out) b = static_cast<char>(random());
  return out;
}

// One message as the recording device wrote it: when (microseconds) and its bytes in hex.
struct Recorded {
  int64_t us = 0;
  std::string bytes;
};

std::vector<Recorded> ReadRecord(const std::filesystem::path& file) {
  plat::FlushMidiRecords();
  std::vector<Recorded> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Recorded r;
    std::string device, byte;
    words >> r.us >> device;
    while (words >> byte) r.bytes += (r.bytes.empty() ? "" : " ") + byte;
    out.push_back(r);
  }
  return out;
}

// The test's songs play on channel 2 (1 counted from 0) and set no volume; the player's own
// messages around them (module setup, bass program, mixer volumes, the end's all-notes-off) are
// left out.
bool SongMessage(const Recorded& r) {
  return r.bytes.size() >= 8 && r.bytes[1] == '1' && r.bytes[0] >= '8' && r.bytes[0] <= 'E' &&
         r.bytes.substr(0, 8) != "B1 7B 00" && r.bytes.substr(0, 5) != "B1 07";
}

void SetUpPlayer(const std::filesystem::path& record) {
  Settings = AppSettings{};
  Settings.port1Device = L"P1";
  Settings.port2Device = L"P2";
  Settings.leadInMode = 0;
  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({{L"P1", record, 0, false, false}, {L"P2", {}, 0, false, false}});
  PublishSongModel(std::make_shared<SongModel>());
  InstallPlaybackSignals();
}

void TearDownPlayer() {
  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({});
  PublishSongModel(nullptr);
  Settings = AppSettings{};
}

std::wstring DebugLogText(const TempRoot& root) {
  FlushDebugLogQueue();
  return Utf8ToWide(plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or(""));
}

}  // namespace

TEST(SongStart, SongsThePlayerCanTimePlayTheirEventsInOrderAndOnTime) {
  TempRoot root;
  const auto record = root.path() / "p1.rec";
  SetUpPlayer(record);

  TestTrack zeroDivision;  // timed with 120 ticks a quarter: 60 ticks are 250 ms at 120 bpm
  zeroDivision.Tempo(0, 500000).Note(0, 1, 60, 100, 60).Note(60, 1, 62, 100, 60);
  TestTrack zeroTempo;  // a tempo of 0 is 120 bpm: 240 ticks are 250 ms, and 125 ms at 240 bpm
  zeroTempo.Tempo(0, 0).Note(0, 1, 60, 100, 240).Tempo(240, 250000).Note(240, 1, 62, 100, 240).Tempo(480, 0)
      .Note(480, 1, 64, 100, 240);
  // 28 sound messages, two of them with a data byte of 80h or above: a velocity of C0h, and the
  // note-off of note 39h written as B9h. Each goes out as its low seven bits.
  TestTrack strayBits;
  std::vector<std::pair<int, std::string>> strayWant;
  strayBits.Tempo(0, 500000);
  for (int i = 0; i < 14; ++i) {
    const uint32_t at = static_cast<uint32_t>(i) * 48;
    const int note = 0x30 + i;
    strayBits.Raw(at, {0x91, static_cast<uint8_t>(note), static_cast<uint8_t>(i == 4 ? 0xC0 : 0x50)});
    strayBits.Raw(at + 24, {0x81, static_cast<uint8_t>(i == 9 ? note | 0x80 : note), 0x00});
    char on[16], off[16];
    std::snprintf(on, sizeof on, "91 %02X %02X", note, i == 4 ? 0x40 : 0x50);
    std::snprintf(off, sizeof off, "81 %02X 00", note);
    strayWant.push_back({i * 50, on});
    strayWant.push_back({i * 50 + 25, off});
  }
  TestTrack controllers;  // no note: controllers, and a tempo change to 60 bpm
  controllers.Tempo(0, 500000).Cc(0, 1, 1, 64).Cc(240, 1, 10, 20).Tempo(240, 1000000).Cc(480, 1, 11, 90);
  // Two notes, then a text event that claims 200 bytes where 20 follow: the track ends there.
  const std::string longText =
      TestTrack().Tempo(0, 500000).Note(0, 1, 60, 100, 240).Note(240, 1, 62, 100, 240).Body() +
      std::string("\x00\xFF\x01\x81\x48", 5) + std::string(20, 'x');
  struct Case {
    int song;
    std::string file;
    std::vector<std::pair<int, std::string>> want;  // ms after the first message, bytes
  } cases[] = {
      {2201, MakeMidiFile(0, {zeroDivision}), {{0, "91 3C 64"}, {250, "81 3C 00"}, {250, "91 3E 64"}, {500, "81 3E 00"}}},
      {2202, MakeMidiFile(480, {zeroTempo}),
       {{0, "91 3C 64"}, {250, "81 3C 00"}, {250, "91 3E 64"}, {375, "81 3E 00"}, {375, "91 40 64"}, {625, "81 40 00"}}},
      {2203, MakeMidiFile(480, {strayBits}), strayWant},
      {2204, MakeMidiFile(480, {controllers}), {{0, "B1 01 40"}, {250, "B1 0A 14"}, {750, "B1 0B 5A"}}},
      {2205, OneTrackFile(480, static_cast<uint32_t>(longText.size()), longText),
       {{0, "91 3C 64"}, {250, "81 3C 00"}, {250, "91 3E 64"}, {500, "81 3E 00"}}},
  };
  for (const auto& c : cases) {
    const size_t before = ReadRecord(record).size();
    const std::wstring midi = SongMidiPath(c.song);
    ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), c.file));
    LoadAndPlay(midi, SongTextPath(c.song));
    EXPECT_EQ(DebugLogText(root).find(L"곡 파일을 읽을 수 없습니다: " + plat::ShownPath(midi)), std::wstring::npos)
        << c.song;
    // The run ends by itself once its events are out.
    for (int ms = 0; ms < 20000 && PlaybackState.PlayerThreadAlive.load(); ms += 5) plat::SleepMs(5);
    ASSERT_EQ(PlaybackState.PlayerThreadAlive.load(), 0) << c.song;
    EXPECT_EQ(PlaybackState.NaturalEndFlag.load(), 1) << c.song;

    std::vector<Recorded> got;
    const std::vector<Recorded> all = ReadRecord(record);
    for (size_t i = before; i < all.size(); ++i)
      if (SongMessage(all[i])) got.push_back(all[i]);
    std::vector<std::string> gotBytes, wantBytes;
    for (const auto& r : got) gotBytes.push_back(r.bytes);
    for (const auto& w : c.want) wantBytes.push_back(w.second);
    ASSERT_EQ(gotBytes, wantBytes) << c.song;
    // On time: never before its time after the first message, and not much later than its time
    // after the message before it (a loaded machine may hold a message back).
    for (size_t i = 1; i < got.size(); ++i) {
      const double at = static_cast<double>(got[i].us - got[0].us) / 1000.0;
      const double gap = static_cast<double>(got[i].us - got[i - 1].us) / 1000.0;
      const double due = c.want[i].first - c.want[i - 1].first;
      EXPECT_GE(at, c.want[i].first - 3) << c.song << " message " << i << " " << got[i].bytes;
      EXPECT_LE(gap, due + 250) << c.song << " message " << i << " " << got[i].bytes;
    }
  }
  TearDownPlayer();
}

TEST(SongStart, SongFilesThatCannotPlayAreRefusedWithTheirReasonAndNeverPlay) {
  TempRoot root;
  SetUpPlayer({});
  struct Case {
    int song;
    std::string file;
    std::wstring why;
  } cases[] = {
      // Random bytes in a track under a valid header: delta times that add up to 51 days.
      {2001, OneTrackFile(480, 200, RandomBytes(200, 7)), L"곡 길이가 실제 곡일 수 없습니다: 4294967295틱 / 4473924초"},
      {2002, "this is not a song", L"MIDI 파일이 아닙니다"},
      {2003, MidiHeader(480, 0), L"재생할 내용이 없습니다"},
      {2004, MakeMidiFile(480, {TestTrack().Meta(0, 0x03, "name").TimeSig(0, 3, 2)}), L"재생할 내용이 없습니다"},
      {2005, "", L"빈 파일입니다"},
  };
  for (const auto& c : cases) {
    const std::wstring midi = SongMidiPath(c.song);
    ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), c.file));
    LoadAndPlay(midi, SongTextPath(c.song));
    EXPECT_EQ(PlaybackState.PlayerThreadAlive.load(), 0) << c.song;
    EXPECT_EQ(PlaybackState.isPlaying.load(), 0) << c.song;
    const std::wstring notice = L"곡 파일을 읽을 수 없습니다: " + plat::ShownPath(midi) + L" (" + c.why + L")";
    EXPECT_NE(DebugLogText(root).find(notice), std::wstring::npos) << c.song << " " << WideToUtf8(notice);
  }

  // A track that the end of the file cuts short still plays the notes it holds.
  const std::string tune = EightNoteTune().Chunk().substr(8);  // the track's bytes without its header
  const std::wstring cut = SongMidiPath(2010);
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(cut),
                                    OneTrackFile(480, static_cast<uint32_t>(tune.size() + 500), tune.substr(0, 40))));
  LoadAndPlay(cut, SongTextPath(2010));
  for (int ms = 0; ms < 3000 && PlaybackState.isPlaying.load() == 0; ++ms) plat::SleepMs(1);
  EXPECT_NE(PlaybackState.isPlaying.load(), 0);
  EXPECT_TRUE(StopPlayer(3000));
  TearDownPlayer();
}

TEST(SongStart, ASongFileThatIsThereButIsNoPlainFileIsNamedSoNotCalledMissing) {
  // A FIFO, a socket and a link to a device stand where the song's MIDI file goes: they are there,
  // so the word says what they are; only a file that is not there is missing.
  TempRoot root;
  SetUpPlayer({});
  const auto real = [](int song) { return plat::RealPath(SongMidiPath(song)); };
  ASSERT_EQ(::mkfifo(real(2101).c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = real(2102).string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("/dev/null", real(2103));
  const std::wstring special = L"파일은 있지만 일반 파일이 아닙니다";
  const struct {
    int song;
    std::wstring word;  // in the song's notice; empty: the missing file's alert, no notice
  } cases[] = {{2101, special}, {2102, special}, {2103, special}, {2104, L""}};
  for (const auto& c : cases) {
    const std::wstring midi = SongMidiPath(c.song);
    LoadAndPlay(midi, SongTextPath(c.song));
    EXPECT_EQ(PlaybackState.isPlaying.load(), 0) << c.song;
    const std::wstring log = DebugLogText(root);
    const size_t notice = log.find(L"곡 파일을 읽을 수 없습니다: " + plat::ShownPath(midi) + L" (");
    if (c.word.empty()) {
      EXPECT_EQ(notice, std::wstring::npos) << c.song;
    } else {
      ASSERT_NE(notice, std::wstring::npos) << c.song;
      EXPECT_EQ(log.find(c.word, notice), log.find(L'(', notice) + 1) << c.song;
    }
  }
  ::close(sock);
  TearDownPlayer();
}

TEST(SongStart, AStopWhileTheSongIsReadDropsTheStart) {
  TempRoot root;
  Settings = AppSettings{};
  Settings.port1Device = L"P1";
  Settings.leadInMode = 0;
  CloseMidiPorts();
  const auto rec = root.path() / "p1.rec";
  plat::SetFakeMidiOutDevices({{L"P1", rec, 0, false, false}});
  PublishSongModel(std::make_shared<SongModel>());
  InstallPlaybackSignals();

  // The song's files take long to read: the test holds the song loader until after the stop.
  const std::wstring midi = SongMidiPath(2101), text = SongTextPath(2101);
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(midi), MakeMidiFile(480, {EightNoteTune()})));
  std::unique_lock loading(SongRebuildMutex);
  std::thread start([&] { LoadAndPlay(midi, text); });
  auto log = [&] {
    FlushDebugLogQueue();
    return Utf8ToWide(plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or(""));
  };
  for (int ms = 0; ms < 5000 && log().find(L"[SONG] PrepareSongForPlay 진입") == std::wstring::npos; ms += 10)
    plat::SleepMs(10);
  plat::SleepMs(500);  // the preparation waits for the loader by now
  PanicAndResetHome();  // ESC while the file is read
  loading.unlock();
  start.join();
  plat::SleepMs(300);
  EXPECT_EQ(PlaybackState.isPlaying.load(), 0);
  EXPECT_EQ(PlaybackState.PlayerThreadAlive.load(), 0);
  EXPECT_EQ(PlaybackState.SongStartGuardTime.load(), 0u);  // the next start is taken at once
  EXPECT_NE(log().find(L"[SONG] 시작 중에 정지 요청 - 재생하지 않고 끝냅니다"), std::wstring::npos) << WideToUtf8(log());
  plat::FlushMidiRecords();
  // No note went out: a recorded line is "<us> <device> <status byte> ...".
  std::istringstream lines(plat::ReadFileBytes(rec).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string us, device, status;
    words >> us >> device >> status;
    EXPECT_NE(status.substr(0, 1), "9") << line;
  }

  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({});
  PublishSongModel(nullptr);
  Settings = AppSettings{};
}
