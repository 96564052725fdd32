/*
 * Checks the scripts that fill the page at boot, as text, without running them in a page. The
 * first script is built from settings, user keys, external routing, sound table and mixer state,
 * which are globals, so the fixture resets them before each test and each test then changes just
 * the values it looks for. Separate tests cover the order and guarding of the calls, the escaping
 * of texts, the environment settings file, and the exact second script. Settings must be in place
 * before a builder is called, since the returned string is what gets compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/settings/app_settings.h"
#include "base/settings/settings_files.h"
#include "base/settings/song_settings.h"
#include "base/text.h"
#include "sound/services.h"
#include "ui/page_boot.h"
#include "ui/customer_window.h"
#include "common/mixer_levels.h"
#include "common/temp_root.h"

namespace {

// Every name in `calls` appears in `script` as a call, in this order.
void ExpectCallOrder(const std::wstring& script, const std::vector<std::wstring>& calls) {
  // The search position moves past each match, so a name that occurs only before its predecessor
  // counts as missing. The opening bracket in the search text keeps a name from matching the start
  // of a longer one.
  size_t at = 0;
  for (const std::wstring& name : calls) {
    size_t found = script.find(name + L"(", at);
    // A failed ASSERT returns from this helper only; the calling test goes on with its other
    // checks. Copying wide characters to a narrow string works here because the function names are
    // ASCII.
    ASSERT_NE(found, std::wstring::npos) << "missing or out of order: " << std::string(name.begin(), name.end());
    at = found + name.size();
  }
}

// The root member is constructed before SetUp runs, so the sound table is looked up in the new
// empty root. A new global that feeds the boot scripts needs its reset in SetUp too, or results
// depend on test order.
class PageBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = AppSettings{};
    SongSettings.UserKeyMap.clear();
    // Empty text clears both external tables: the first script then carries 32 zeros for the
    // routing and '' for the note map.
    ParseExtRouting(L"");
    ParseExtNoteMap(L"");
    LoadSoundTable();  // this root has none: an earlier test's table is not this one's
    ResetMixerLevelsForTest();
    EqSettings = {};
  }
  TempRoot root;
};

}  // namespace

TEST_F(PageBootTest, FirstScriptCallsThePageInItsOrder) {
  const std::wstring js = BuildBootFirstScript();
  const std::vector<std::wstring> calls = {
      L"renderReservedQueue", L"renderSearchResults", L"initSoundTable", L"initPlayedHistory",
      L"initFavorites", L"initUserKeys", L"initHelpText", L"initAppSettings", L"initScoreText",
      L"setNumLockOffDisplay", L"initExtRouting", L"updateGlobalVolDisplay", L"setMixerMaxPct",
      L"setCcDedupDisplay", L"setRawSoundDisplay", L"setSaxExprDisplay", L"setSaxLayerDisplay",
      L"setSaxBoostDisplay", L"setSaxInsFxDisplay", L"setSaxPlayDisplay", L"setBuiltinSynthDisplay",
      L"setPcIsLaptop", L"setBgRandomDisplay", L"setLyricFontDisplay", L"setLyricWaitColorDisplay",
      L"setLyricSungColorDisplay", L"setLyricFontScaleDisplay", L"initCustomFonts", L"initLyricFonts", L"initEqFromApp"};
  ExpectCallOrder(js, calls);
  // The song list travels as a table of its own, ahead of this script.
  EXPECT_EQ(js.find(L"initSongDb"), std::wstring::npos);
  // One guard per call: a missing page function cannot stop the calls after it.
  size_t guards = 0;
  for (size_t at = js.find(L"try{ "); at != std::wstring::npos; at = js.find(L"try{ ", at + 1)) ++guards;
  // Equal counts mean that a call missing from the list fails the test as well, so a new boot call
  // has to be added to the list at its place.
  EXPECT_EQ(guards, calls.size());
  for (const std::wstring& name : calls)
    EXPECT_NE(js.find(L"try{ " + name + L"("), std::wstring::npos) << std::string(name.begin(), name.end());
  // rfind with position 0 can match only at the start, so this is a prefix test. The empty array
  // shows that no sound table was loaded.
  EXPECT_EQ(js.rfind(L"try{ renderReservedQueue(); }catch(e){console.error('renderReservedQueue',e)}try{ renderSearchResults(); }catch(e){console.error('renderSearchResults',e)}"
                     L"try{ initSoundTable([]); }catch(e){console.error('initSoundTable',e)}",
                     0),
            0u);
  EXPECT_NE(js.find(L"try{ initAppSettings(0,'SC8850','SC8850',2,0,0,-1,0,0,0,100,"
                    L"{on:1,macro:4,time:56,preLpf:0},0,{macro:-1,level:-1,depth:-1}); }catch(e){console.error('initAppSettings',e)}try{ initScoreText("
                    L"100,0,1,0,100,4,1,0); }catch(e){console.error('initScoreText',e)}"),
            std::wstring::npos);
  EXPECT_NE(js.find(L"try{ initExtRouting(0,-1,0,0,0,'00000000000000000000000000000000','',''); }catch(e){console.error('initExtRouting',e)}"),
            std::wstring::npos);
  // help.txt is missing: the built-in text, ending with a line end (so a last empty line).
  EXPECT_NE(js.find(L"try{ initHelpText(['[ Tavelo 도움말 ]','',"), std::wstring::npos);
  // The 20 is the help font size left at its default; the next test sets helpFontPx to 33 and
  // finds 33 in this place.
  EXPECT_NE(js.find(L"수정할 수 있습니다.',''],20,9); }catch(e){console.error('initHelpText',e)}"), std::wstring::npos);
  EXPECT_NE(js.find(L"try{ initCustomFonts([]); }catch(e){console.error('initCustomFonts',e)}try{ initLyricFonts(["), std::wstring::npos);
  // The lyric font entries themselves are not compared, only the opening of that list and what
  // follows it.
  EXPECT_TRUE(js.ends_with(L"}catch(e){console.error('initLyricFonts',e)}try{ initEqFromApp(0,64,0,64); }catch(e){console.error('initEqFromApp',e)}"));
}

TEST_F(PageBootTest, FirstScriptEscapesTextsAndCarriesValues) {
  Settings.port1Module = L"SC'88";
  Settings.extDevice = L"dev\\ice";
  Settings.lyricFont = L"file:'x'.ttf";
  // The newline is dropped and both quotes are escaped, so the text reaches the page as one string
  // and the alert inside it never becomes a call of its own.
  Settings.lyricWaitColor = L"#fff\n');alert(1);('";
  Settings.builtinSynth = 1;
  Settings.helpFontPx = 33;
  Settings.numLockOff = 2;
  // The keys are given as 30 then 7 but expected as [7,30]; the mapped values do not appear in
  // that call.
  SongSettings.UserKeyMap = {{30, {1, 1}}, {7, {0, 2}}};
  // A single "1" sets the first of the 32 routing flags and the rest are filled with zeros.
  ParseExtRouting(L"1");
  ParseExtNoteMap(L"36>35");
  const std::wstring js = BuildBootFirstScript();
  EXPECT_NE(js.find(L"initAppSettings(0,'SC\\'88','SC8850',"), std::wstring::npos);
  EXPECT_NE(js.find(L"'10000000000000000000000000000000','36>35','dev\\\\ice'); }catch(e){console.error('initExtRouting',e)}"), std::wstring::npos);
  EXPECT_NE(js.find(L"try{ setLyricFontDisplay('file:\\'x\\'.ttf'); }catch(e){console.error('setLyricFontDisplay',e)}"), std::wstring::npos);
  EXPECT_NE(js.find(L"try{ setLyricWaitColorDisplay('#fff\\');alert(1);(\\''); }catch(e){console.error('setLyricWaitColorDisplay',e)}"), std::wstring::npos);
  EXPECT_NE(js.find(L"setBuiltinSynthDisplay(1)"), std::wstring::npos);
  EXPECT_NE(js.find(L"initUserKeys([7,30]); }catch(e){console.error('initUserKeys',e)}try{ initHelpText(['[ Tavelo"), std::wstring::npos);
  EXPECT_NE(js.find(L"''],33,9); }catch(e){console.error('initHelpText',e)}"), std::wstring::npos);
  EXPECT_NE(js.find(L"setNumLockOffDisplay(2)"), std::wstring::npos);
}

TEST_F(PageBootTest, EnvScriptOnlyForAJsonObject) {
  EXPECT_EQ(BuildBootEnvScript(), L"");
  ASSERT_TRUE(WriteFileText(EnvSettingsFilePath, "{\"listFontPx\":20}"));
  EXPECT_EQ(BuildBootEnvScript(), L"try{ applyEnvSettings({\"listFontPx\":20}); }catch(e){console.error('applyEnvSettings',e)}");
  // The file's text goes into the script unquoted, as the argument itself. This text would close
  // the call early and add another, so anything that is not a JSON object yields an empty script.
  ASSERT_TRUE(WriteFileText(EnvSettingsFilePath, "1); alert(1); (2"));
  EXPECT_EQ(BuildBootEnvScript(), L"");
}

TEST_F(PageBootTest, SecondScriptOrder) {
  Settings.customerMonitor = 2;
  Settings.customerBright = 120;
  Settings.keepAdjust = 0;
  Settings.pcScore = 60;  // measured and weak: lite mode when automatic
  ::setenv("TAVELO_MONITORS", "1920x1080+0+0*", 1);
  // The variable must be set before this call and stay set until the script is built. Its one
  // 1920x1080 entry comes out as [1,1920,1080,1], while the chosen monitor 2 is passed on though
  // only one is listed.
  EnumerateMonitors();
  std::wstring js = BuildBootSecondScript();
  ::unsetenv("TAVELO_MONITORS");
  // Put back before the comparison, because this fixture's SetUp does not run for tests of other
  // suites, which would still see a score of 60.
  Settings.pcScore = -1;
  // The whole string is compared, so a changed default, argument or call order in the second
  // script shows up here.
  EXPECT_EQ(js,
            L"try{ initMonitorList([[1,1920,1080,1]],2,-1); }catch(e){console.error('initMonitorList',e)}try{ initCustomerBright(120); }catch(e){console.error('initCustomerBright',e)}"
            L"try{ initCwLyricsPct(53); }catch(e){console.error('initCwLyricsPct',e)}try{ initCwScoreFill(100); }catch(e){console.error('initCwScoreFill',e)}"
            L"try{ initCustomerVideo(0,'',0); }catch(e){console.error('initCustomerVideo',e)}try{ initPcVideoInfo(-1,60,1,1,0); }catch(e){console.error('initPcVideoInfo',e)}"
            L"try{ initCamList([],0,''); }catch(e){console.error('initCamList',e)}try{ setLiteMode(1,-1); }catch(e){console.error('setLiteMode',e)}try{ initKeepAdjust(0); }catch(e){console.error('initKeepAdjust',e)}"
            L"try{ initMedley([],[],'',-1); }catch(e){console.error('initMedley',e)}");
}
