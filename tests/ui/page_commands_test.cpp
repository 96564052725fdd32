/*
 * Tests the path of a page message from its arrival to its handler. OnMainWebMessage takes the raw
 * message, writes or withholds a log line, and holds some commands back during boot;
 * DispatchPageCommand looks the text up in three stage tables and runs the handler it finds. Some
 * tests use made-up tables whose handlers record into the shared `calls` vector, others the real
 * tables. PlaybackState, Settings, the boot hold and the message loop are process-wide, so a test
 * that changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "common/temp_root.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "playback/services.h"
#include "ui/page_commands.h"

namespace {

// Reads the log under the test's own root and splits it at CRLF. Text after the last CRLF is not
// returned, and a missing log gives an empty list, so a test that expects no lines needs no file.
std::vector<std::wstring> LoggedTexts(const TempRoot& root) {
  std::string bytes = plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
  std::vector<std::wstring> out;
  size_t start = 0;
  for (size_t crlf; (crlf = bytes.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
    // The stamp is 15 ASCII bytes: two brackets, twelve characters of time and a space. Cutting it
    // off the raw bytes before the conversion to wide text therefore cannot split a Korean
    // character.
    std::string line = bytes.substr(start, crlf - start);
    // Drop the "[hh:mm:ss.mmm] " stamp.
    out.push_back(Utf8ToWide(line.size() > 15 ? line.substr(15) : ""));
  }
  return out;
}

// Recording handlers for a made-up set of stages.
std::vector<std::wstring> calls;
void One(const std::wstring& m) { calls.push_back(L"1 " + m); }
void Two(const std::wstring& m) { calls.push_back(L"2 " + m); }
void Three(const std::wstring& m) { calls.push_back(L"3 " + m); }

// NOT_BUILT is a name that is listed but has no handler, to show that such an entry is passed over
// and not called.
const PageCommand kOne[] = {{L"EXT_LIST", One, PageCommandMatch::kWhole},
                            {L"MEDLEY_SET:", One, PageCommandMatch::kPrefix},
                            {L"NOT_BUILT", nullptr, PageCommandMatch::kWhole}};
// RHYTHM_OFF matches as a prefix although it has no colon, while RHYTHM_ON beside it must match
// whole.
const PageCommand kTwo[] = {{L"TOGGLE_PAUSE", Two, PageCommandMatch::kWhole},
                            {L"RHYTHM_OFF", Two, PageCommandMatch::kPrefix},
                            {L"RHYTHM_ON", Two, PageCommandMatch::kWhole},
                            {L"JUMP_CC:", Two, PageCommandMatch::kPrefix},
                            {L"JUMP_NEXT_MEASURE", Two, PageCommandMatch::kWhole},
                            {L"START_SONG_ID:", Two, PageCommandMatch::kPrefix}};
const PageCommand kThree[] = {{L"SAVE_ENV:", Three, PageCommandMatch::kPrefix},
                              {L"DBG:KEY_ENTER", Three, PageCommandMatch::kWhole},
                              {L"LIST_FONTS", Three, PageCommandMatch::kWhole}};

// A stage is a begin and end pointer pair, so the tables must outlive the dispatch; here they are
// namespace-scope arrays.
PageCommandStages TestStages() {
  return {{std::begin(kOne), std::end(kOne)},
          {std::begin(kTwo), std::end(kTwo)},
          {std::begin(kThree), std::end(kThree)}};
}

}  // namespace

// A command can be missing from the log because it is quiet, yet the quiet rule follows the name's
// matching rule: TOGGLE_PAUSE leaves no line, while TOGGLE_PAUSEX is an unknown message and leaves
// one. Text of 90 characters is logged whole; longer text is cut to its first 90 and gets "...".
TEST(PageCommandEntry, LogLineRules) {
  TempRoot root;
  std::wstring longSave = L"SAVE_ENV:{\"a\":\"" + std::wstring(183, L'x') + L"\"}";  // 200 characters
  struct Case {
    std::wstring message;
    std::wstring logged;  // empty: no line
  } cases[] = {
      {L"TOGGLE_PAUSE", L""},
      {L"TOGGLE_PAUSEX", L"[WM] TOGGLE_PAUSEX"},
      {L"JUMP_NEXT_MEASURE", L""},
      {L"SET_LYRIC_FONTSIZE:80", L""},
      {L"RESV_SAVE:1005\t0\t0\t-1\t진도 아리랑", L""},
      {L"DBG:KEY_ENTER", L"[WM] DBG:KEY_ENTER"},
      {L"DB_READY:120", L"[WM] DB_READY:120"},
      {L"UNKNOWN_THING", L"[WM] UNKNOWN_THING"},
      {L"", L"[WM] "},
      {L"곡번호:1234", L"[WM] 곡번호:1234"},
      {std::wstring(90, L'A'), L"[WM] " + std::wstring(90, L'A')},
      {longSave, L"[WM] " + longSave.substr(0, 90) + L"..."},
  };
  std::vector<std::wstring> expected;
  // The expected lines are gathered in sending order and compared with the whole log, so an extra
  // line from a quiet command fails the test just as a missing one does.
  for (const auto& c : cases) {
    OnMainWebMessage(&c.message);
    if (!c.logged.empty()) expected.push_back(c.logged);
  }
  OnMainWebMessage(nullptr);  // not a string: nothing at all
  EXPECT_EQ(LoggedTexts(root), expected);
  // Guards the last case itself: 5 characters of "[WM] " plus 90 of the message plus 3 dots make
  // 98.
  ASSERT_EQ(expected.back().size(), 5u + 93u);
}

// Checks which stage takes a message and when it is dropped. JUMP_NEXT_MEASURE runs only while a
// song plays, whereas TOGGLE_PAUSE and START_SONG_ID: run without one. DBG:KEY_ENTER has an entry
// in the third table and still reaches no handler.
TEST(PageCommandEntry, StagesAndDropRules) {
  PlaybackState.isPlaying = 0;
  struct Case {
    std::wstring message;
    bool playing;
    std::vector<std::wstring> calls;
  } cases[] = {
      {L"EXT_LIST", false, {L"1 EXT_LIST"}},
      {L"MEDLEY_SET:3", false, {L"1 MEDLEY_SET:3"}},
      {L"NOT_BUILT", false, {}},  // stage one without a handler falls through, unknown later
      {L"RHYTHM_OFF", false, {L"2 RHYTHM_OFF"}},
      {L"RHYTHM_OFF:1", false, {L"2 RHYTHM_OFF:1"}},
      {L"RHYTHM_ON:1", false, {}},  // bare names match whole
      {L"TOGGLE_PAUSE", false, {L"2 TOGGLE_PAUSE"}},
      {L"TOGGLE_PAUSEX", false, {}},
      {L"JUMP_NEXT_MEASURE", false, {}},  // no song plays: dropped
      {L"JUMP_NEXT_MEASURE", true, {L"2 JUMP_NEXT_MEASURE"}},
      {L"JUMP_CC:33", true, {L"2 JUMP_CC:33"}},
      {L"DBG:KEY_ENTER", false, {}},  // dropped before stage two and three
      {L"DB_READY:5", true, {}},
      {L"START_SONG_ID:", false, {L"2 START_SONG_ID:"}},
      {L"SAVE_ENV:{\"a\":1}", false, {L"3 SAVE_ENV:{\"a\":1}"}},
      {L"LIST_FONTS", false, {L"3 LIST_FONTS"}},
      {L"LIST_FONTS ", false, {}},
  };
  for (const auto& c : cases) {
    // Without this a dropped message would still show the call of the case before it.
    calls.clear();
    PlaybackState.isPlaying = c.playing ? 1 : 0;
    DispatchPageCommand(c.message, TestStages());
    EXPECT_EQ(calls, c.calls) << WideToUtf8(c.message);
  }
  // The playing flag outlives this test, and a leftover 1 would let song commands through in later
  // ones.
  PlaybackState.isPlaying = 0;
}

// Handlers that fail as a file-system call or a conversion can fail.
void ThrowsFileSystemError(const std::wstring&) {
  throw std::filesystem::filesystem_error("cannot open", std::filesystem::path("/노래 방/USERKEY.CFG"),
                                          std::make_error_code(std::errc::permission_denied));
}
// An int is not a std::exception, so a handler for that base class alone would miss it.
void ThrowsSomethingElse(const std::wstring&) { throw 7; }

// A handler that throws must not stop the commands after it. Each failure is posted as a window
// message with text for the operator, and LIST_FONTS, sent third, still runs. The failing table
// lives on the stack and serves as stage one; the other two stages are empty.
TEST(PageCommandEntry, AFailingCommandIsLoggedAndToldAndTheNextOneRuns) {
  TempRoot root;
  const PageCommand failing[] = {{L"IMPORT_OLDCFG", ThrowsFileSystemError, PageCommandMatch::kWhole},
                                 {L"ODD", ThrowsSomethingElse, PageCommandMatch::kWhole},
                                 {L"LIST_FONTS", Three, PageCommandMatch::kWhole}};
  const PageCommandStages stages{{std::begin(failing), std::end(failing)}, {}, {}};
  plat::ResetMessageLoop();
  std::vector<std::wstring> posted;
  // The procedure captures `posted` by reference, so it is taken off again below while the vector
  // still exists.
  plat::SetWindowProcedure([&](plat::WindowMessage& m) {
    if (m.text) posted.push_back(*m.text);
  });
  calls.clear();
  for (const wchar_t* m : {L"IMPORT_OLDCFG", L"ODD", L"LIST_FONTS"}) DispatchPageCommand(m, stages);
  // The loop would otherwise have no reason to end. The quit is posted last, behind the two
  // failure texts, so those are delivered first.
  plat::PostWindowTask([] { plat::PostQuit(0); });
  plat::RunMessageLoop();
  plat::SetWindowProcedure(nullptr);
  plat::ResetMessageLoop();

  EXPECT_EQ(calls, std::vector<std::wstring>{L"3 LIST_FONTS"});
  ASSERT_EQ(posted.size(), 2u);
  // rfind with position 0 can match only at the start, so this checks the opening of the text; the
  // exception's own wording after the blank line may vary.
  EXPECT_EQ(posted[0].rfind(L"명령을 처리하지 못했습니다 (IMPORT_OLDCFG).\n\n", 0), 0u) << WideToUtf8(posted[0]);
  EXPECT_NE(posted[0].find(L"/노래 방/USERKEY.CFG"), std::wstring::npos) << WideToUtf8(posted[0]);
  // A thrown value without a message of its own gets the fixed "unknown error" text.
  EXPECT_NE(posted[1].find(L"(ODD).\n\n알 수 없는 오류"), std::wstring::npos) << WideToUtf8(posted[1]);
  const std::vector<std::wstring> logged = LoggedTexts(root);
  ASSERT_FALSE(logged.empty());
  // The failure is already the first log line: dispatching writes no line for the message itself,
  // which comes from OnMainWebMessage.
  EXPECT_TRUE(logged[0].starts_with(L"[WM] 명령 처리 실패 - IMPORT_OLDCFG : ")) << WideToUtf8(logged[0]);
}

// The cut at 90 characters belongs to the log alone. This message has 509 characters, 9 of name
// and 500 of argument, and the handler must see every one.
TEST(PageCommandEntry, HandlerGetsTheWholeLongMessage) {
  TempRoot root;
  calls.clear();
  std::wstring message = L"SAVE_ENV:" + std::wstring(500, L'z');
  DispatchPageCommand(message, TestStages());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], L"3 " + message);
}

// Runs over the real tables. The set and the counter agree only if no name stands twice, within a
// stage or across stages, since a second entry could be shadowed by the first. The total has to be
// changed whenever a command is added or removed.
TEST(PageCommandEntry, IndexHasEveryNameOnceAndMatchesByItsRule) {
  std::set<std::wstring> names;
  size_t count = 0;
  for (PageCommandTable t : {StageOneCommands(), StageTwoCommands(), StageThreeCommands()}) {
    for (const PageCommand* c = t.begin; c != t.end; ++c) {
      ++count;
      names.insert(std::wstring(c->name));
      bool colon = !c->name.empty() && c->name.back() == L':';
      // The matching rule can be read off the name: a trailing colon means an argument follows.
      // RHYTHM_OFF is the one exception.
      bool prefix = colon || c->name == L"RHYTHM_OFF";
      EXPECT_EQ(c->match == PageCommandMatch::kPrefix, prefix) << WideToUtf8(c->name);
    }
  }
  EXPECT_EQ(names.size(), count);
  EXPECT_EQ(count, 197u);

  struct Case {
    std::wstring message;
    std::wstring found;  // empty: none in any stage
  } cases[] = {
      {L"RHYTHM_OFF:1", L"RHYTHM_OFF"},
      {L"RHYTHM_ON:1", L""},
      {L"JUMP_CC:33", L"JUMP_CC:"},
      {L"SET_CUSTOMER_VIDEO_SRC:a.mp4", L"SET_CUSTOMER_VIDEO_SRC:"},
      {L"SET_CUSTOMER_VIDEO:1", L"SET_CUSTOMER_VIDEO:"},
      {L"SONG_END_NO_NEXT_STOP", L"SONG_END_NO_NEXT_STOP"},
      {L"QUIT_APP", L"QUIT_APP"},
      {L"REMOTE_SUPPORT_STOP", L"REMOTE_SUPPORT_STOP"},
      {L"TOGGLE_PAUSEX", L""},
  };
  for (const auto& c : cases) {
    const PageCommand* hit = nullptr;
    // Stages are asked in order and the first hit stays, as a null result means that the stage has
    // no match.
    for (PageCommandTable t : {StageOneCommands(), StageTwoCommands(), StageThreeCommands()}) {
      if (!hit) hit = FindPageCommand(t, c.message);
    }
    EXPECT_EQ(hit ? std::wstring(hit->name) : L"", c.found) << WideToUtf8(c.message);
  }
}

// LeadingInt skips leading blanks, takes a sign and digits and stops at the first other character,
// so "12:34" gives 12. Text without a leading number gives 0, and a number too big for int stops
// at the nearest limit.
TEST(PageCommandEntry, ArgumentHelpers) {
  struct Case {
    std::wstring text;
    int value;
  } cases[] = {{L"1234", 1234},      {L"  -7x", -7},          {L"+5", 5},
               {L"", 0},             {L"abc", 0},             {L"12:34", 12},
               {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(LeadingInt(c.text), c.value) << WideToUtf8(c.text);
  EXPECT_EQ(ClampInt(-3, 0, 10), 0);
  EXPECT_EQ(ClampInt(11, 0, 10), 10);
  EXPECT_EQ(ClampInt(4, 0, 10), 4);
}

// While the page's boot waits for the start-up load, the page's commands that need what that load
// reads (here a setting, which would otherwise be saved over the operator's file still unread)
// wait for the boot, in order; those that need nothing of it (an alert's close) and those only
// logged go at once.
TEST(PageCommandEntry, CommandsThatNeedTheStartupLoadWaitForTheBoot) {
  TempRoot root;
  // A starting value unlike the 60 and 70 sent below, so a command that ran too early would show.
  Settings.customerBright = 100;
  const int alert = RememberOpenAlert(L"중간에 끊긴 전체곡 재설치를 마저 끝냈습니다.");
  HoldPageCommandsForBoot(true);
  for (const std::wstring& m : {std::wstring(L"SET_CUSTOMER_BRIGHT:60"), L"ALERT_CLOSED:" + std::to_wstring(alert),
                                std::wstring(L"DBG:KEY_F1"), std::wstring(L"SET_CUSTOMER_BRIGHT:70")})
    OnMainWebMessage(&m);
  EXPECT_EQ(Settings.customerBright.load(), 100);
  EXPECT_EQ(OpenAlertsScript(), L"") << "closed at once";
  EXPECT_FALSE(std::filesystem::exists(root.path() / "system" / "app_settings.cfg"));
  // Releasing the hold runs the waiting commands at once. Ending at 70 proves the order: 60 first
  // and then 70; the other way round would leave 60.
  HoldPageCommandsForBoot(false);
  EXPECT_EQ(Settings.customerBright.load(), 70);
  const std::wstring later = L"SET_CUSTOMER_BRIGHT:80";
  OnMainWebMessage(&later);  // the boot has run: at once
  EXPECT_EQ(Settings.customerBright.load(), 80);
  Settings.customerBright = 100;
}
