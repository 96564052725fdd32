// The index of every page command, one table per dispatch stage. A name matches the whole
// message, or, ending in ":", the start of it; "RHYTHM_OFF" matches its first ten characters so
// that "RHYTHM_OFF:1" reaches it too. A handler is set here when its subsystem provides it.
#include "ui/page_commands.h"
#include "ui/play_commands.h"
#include "ui/score_commands.h"
#include "ui/rhythm_commands.h"
#include "ui/medley_commands.h"
#include "ui/rhythm_check_commands.h"

#include "ui/presets.h"
#include "ui/search_commands.h"
#include "ui/sound_commands.h"
#include "ui/customer_commands.h"
#include "ui/settings_commands.h"
#include "ui/maintenance_commands.h"
#include "ui/pc_check_commands.h"
#include "ui/online_commands.h"
#include "ui/program_update_commands.h"
#include "ui/pattern_editor_commands.h"
#include "ui/remote_commands.h"
#include "base/settings/song_settings.h"

#include <iterator>

namespace {

// An entry with this match fits only a message equal to its name, which is what lets one command's
// name begin another's. PITCH_UP_OCT must not reach HandlePitchUp, and SONG_END_NO_NEXT_STOP must
// not reach HandleSongEndNoNext; listed as kPrefix, the shorter name would fit both messages. The
// same goes for REMOTE_SUPPORT beside REMOTE_SUPPORT_STOP. Such a command cannot carry an
// argument: text added after the name, even a lone colon, makes it a different message.
constexpr auto kWhole = PageCommandMatch::kWhole;
// An entry with this match fits whatever follows its name, so a value can travel in the message
// itself. The closing colon keeps related names apart: SET_CUSTOMER_VIDEO: does not fit
// SET_CUSTOMER_VIDEO_SRC:x, because the nineteenth character there is an underscore and not the
// colon. RHYTHM_OFF has no such stop, so a new command whose name begins with RHYTHM_OFF would fit
// that entry as well. The third field of a row states the match, and it has to agree with how the
// name is spelled.
constexpr auto kPrefix = PageCommandMatch::kPrefix;

// Stage one: external module, rhythm check and pattern editor, customer window, medleys, PC check.
const PageCommand kStageOne[] = {
    {L"VOCAL_EXPORT:", HandleVocalExport, kPrefix},
    {L"EXT_LIST", HandleExtList, kWhole},
    {L"RCHK_SCAN", HandleRhythmCheckScan, kWhole},
    {L"RED_OPEN:", HandleRedOpen, kPrefix},
    {L"RED_SAVE:", HandleRedSave, kPrefix},
    {L"RED_RESTORE:", HandleRedRestore, kPrefix},
    {L"RED_PREVIEW:", HandleRedPreview, kPrefix},
    {L"RED_STOP", HandleRedStop, kWhole},
    {L"RED_MUTE:", HandleRedMute, kPrefix},
    {L"RED_BPM:", HandleRedBpm, kPrefix},
    {L"RED_HIT:", HandleRedHit, kPrefix},
    {L"EXT_PANIC", HandleExtPanic, kWhole},
    {L"EXT_APPLY:", HandleExtApply, kPrefix},
    {L"SET_CUSTOMER_MONITOR:", HandleSetCustomerMonitor, kPrefix},
    {L"SET_CUSTOMER_BRIGHT:", HandleSetCustomerBright, kPrefix},
    {L"SET_CW_SCORE_FILL:", HandleSetCwScoreFill, kPrefix},
    {L"SET_CW_LYRICS_PCT:", HandleSetCwLyricsPct, kPrefix},
    {L"SYNC_MISSING_SONGS", HandleSyncMissingSongs, kWhole},
    {L"SET_CUSTOMER_VIDEO_SRC:", HandleSetCustomerVideoSrc, kPrefix},
    {L"SET_CUSTOMER_CAM:", HandleSetCustomerCam, kPrefix},
    {L"REFRESH_CAMS", HandleRefreshCams, kWhole},
    {L"MEDLEY_LIST", HandleMedleyList, kWhole},
    {L"MEDLEY_MARK:", HandleMedleyMark, kPrefix},
    {L"MEDLEY_CLEAR", HandleMedleyClear, kWhole},
    {L"MEDLEY_DELITEM:", HandleMedleyDelItem, kPrefix},
    {L"MEDLEY_MOVE:", HandleMedleyMove, kPrefix},
    {L"MEDLEY_SET:", HandleMedleySet, kPrefix},
    {L"MEDLEY_SAVE:", HandleMedleySave, kPrefix},
    {L"MEDLEY_LOAD:", HandleMedleyLoad, kPrefix},
    {L"MEDLEY_DELFILE:", HandleMedleyDelFile, kPrefix},
    {L"MEDLEY_START:", HandleMedleyStart, kPrefix},
    {L"MEDLEY_STOPMODE", HandleMedleyStopMode, kWhole},
    {L"SET_KEEP_ADJUST:", HandleSetKeepAdjust, kPrefix},
    {L"SET_AV_EXCLUDE:", HandleSetAvExclude, kPrefix},
    {L"CHECK_AV", HandleCheckAv, kWhole},
    {L"SET_LITE_MODE:", HandleSetLiteMode, kPrefix},
    {L"SET_GPU_FORCE:", HandleSetGpuForce, kPrefix},
    {L"SET_CUSTOMER_VIDEO:", HandleSetCustomerVideo, kPrefix},
    {L"RUN_PC_CHECK", HandleRunPcCheck, kWhole},
    {L"PCCHK_PONG", HandlePcCheckPong, kWhole},
    {L"DUMP_SONG:", HandleDumpSong, kPrefix},
    {L"REBUILD_POPKO", HandleRebuildPopKo, kWhole},
    {L"REFRESH_MONITORS", HandleRefreshMonitors, kWhole},
    {L"SET_ORIG_LANG:", HandleSetOrigLang, kPrefix},
    {L"CW_NEXT:", HandleCwNext, kPrefix},
    {L"SET_BG_RANDOM:", HandleSetBgRandom, kPrefix},
    {L"BG_RANDOM_NEXT", HandleBgRandomNext, kWhole},
};

// Stage two: playing a song and changing how it sounds, with some window settings and the start of
// a song update. The three SET_USERMARK names share one handler, and a row gives only name,
// handler and match, so the message text alone tells them apart. RUN_SONG_UPDATE: is repeated as
// kRunPrefix in ui/online_commands.cpp, whose handler cuts off those 16 characters; the two must
// change together. Were the name here and on the page shortened to RUN_UPDATE:, the 15 characters
// of RUN_UPDATE:full would leave an empty mode, and a plain update would run instead of a full
// one.
const PageCommand kStageTwo[] = {
    // settings, display and page assets
    {L"QUIT_APP", HandleQuitApp, kWhole},
    {L"TOGGLE_FULLSCREEN", HandleToggleFullscreen, kWhole},
    {L"SET_START_FULLSCREEN:", HandleSetStartFullscreen, kPrefix},
    {L"SET_NUMLOCK_OFF:", HandleSetNumLockOff, kPrefix},
    {L"SWITCH_TO_KOREAN_IME", HandleSwitchToKoreanIme, kWhole},
    // song start, transitions and rhythm
    {L"RHYTHM_ON", HandleRhythmOn, kWhole},
    {L"RHYTHM_OFF", HandleRhythmOff, kPrefix},
    {L"NEXT_SONG", HandleNextSong, kWhole},
    {L"ALTZ_END_NOW", HandleAltzEndNow, kWhole},
    {L"NEXT_SONG_ID:", HandleNextSongId, kPrefix},
    {L"AUTO_NEXT_SONG_ID:", HandleAutoNextSongId, kPrefix},
    {L"RESET_HOME", HandleResetHome, kWhole},
    {L"SONG_END_NO_NEXT", HandleSongEndNoNext, kWhole},
    {L"SONG_END_NO_NEXT_STOP", HandleSongEndNoNextStop, kWhole},
    {L"SET_PLAY_MODE:", HandleSetPlayMode, kPrefix},
    {L"ALT_A_ACTION", HandleAltA, kWhole},
    {L"TOGGLE_PAUSE", HandleTogglePause, kWhole},
    {L"START_SONG_ID:", HandleStartSongId, kPrefix},
    {L"PREWARM_SONG:", HandlePrewarmSong, kPrefix},
    {L"NO_RESERVED", HandleNoReserved, kWhole},
    {L"REPLAY_LAST", HandleReplayLast, kWhole},
    {L"RHYTHM_STYLE:", HandleRhythmStyle, kPrefix},
    {L"ENDING_FLOURISH", HandleEndingFlourish, kWhole},
    {L"CVT_SNARE_SUB:", HandleCvtSnareSub, kPrefix},
    {L"ALT_X_ACTION", HandleAltX, kWhole},
    // mixer, volume and channel sound
    {L"TOGGLE_MELODY_MUTE", HandleToggleMelodyMute, kWhole},
    {L"TOGGLE_SOLO1_MUTE", HandleToggleSolo1Mute, kWhole},
    {L"TOGGLE_SOLO2_MUTE", HandleToggleSolo2Mute, kWhole},
    {L"APPLY_SOUND:", HandleApplySound, kPrefix},
    {L"SOUND_VOL_UP:", HandleSoundVolUp, kPrefix},
    {L"SOUND_VOL_DOWN:", HandleSoundVolDown, kPrefix},
    {L"SOUND_PITCH_UP:", HandleSoundPitchUp, kPrefix},
    {L"SOUND_PITCH_DOWN:", HandleSoundPitchDown, kPrefix},
    {L"SOUND_FILTER_UP:", HandleSoundFilterUp, kPrefix},
    {L"SOUND_FILTER_DOWN:", HandleSoundFilterDown, kPrefix},
    {L"SOUND_REVERB_UP:", HandleSoundReverbUp, kPrefix},
    {L"SOUND_REVERB_DOWN:", HandleSoundReverbDown, kPrefix},
    {L"SOUND_FILTERLOW_UP:", HandleSoundFilterLowUp, kPrefix},
    {L"SOUND_FILTERLOW_DOWN:", HandleSoundFilterLowDown, kPrefix},
    {L"SOUND_OCT_UP:", HandleSoundOctUp, kPrefix},
    {L"SOUND_OCT_DOWN:", HandleSoundOctDown, kPrefix},
    {L"SOUND_COMP_UP:", HandleSoundCompUp, kPrefix},
    {L"SOUND_COMP_DOWN:", HandleSoundCompDown, kPrefix},
    {L"SET_BUILTIN:", HandleSetBuiltin, kPrefix},
    {L"SET_CH_PCT:", HandleSetChPct, kPrefix},
    {L"VOL_GLOBAL:", HandleVolGlobal, kPrefix},
    {L"VOL_GLOBAL_SAVE", HandleVolGlobalSave, kWhole},
    {L"SONG_VOL_SAVE", HandleSongVolSave, kWhole},
    {L"SONG_VOL_CLEAR", HandleSongVolClear, kWhole},
    {L"SET_CVT_PCT:", HandleSetCvtPct, kPrefix},
    {L"SET_MIX_MASTER:", HandleSetMixMaster, kPrefix},
    {L"REQUEST_CH_VOLS", HandleRequestChVols, kWhole},
    {L"REQUEST_CH_ACT", HandleRequestChAct, kWhole},
    // position, tempo and key
    {L"TEMPO_LOCK_TOGGLE", HandleTempoLockToggle, kWhole},
    {L"TEMPO_DOWN", HandleTempoDown, kWhole},
    {L"TEMPO_UP", HandleTempoUp, kWhole},
    {L"PITCH_DOWN", HandlePitchDown, kWhole},
    {L"PITCH_UP", HandlePitchUp, kWhole},
    {L"PITCH_UP_OCT", HandlePitchUpOct, kWhole},
    {L"PITCH_DOWN_OCT", HandlePitchDownOct, kWhole},
    {L"PITCH_ORIG", HandlePitchOrig, kWhole},
    {L"PITCH_MALE", HandlePitchMale, kWhole},
    {L"PITCH_FEMALE", HandlePitchFemale, kWhole},
    {L"JUMP_VERSE1", HandleJumpVerse1, kWhole},
    {L"JUMP_VERSE2", HandleJumpVerse2, kWhole},
    {L"JUMP_INTRO1", HandleJumpIntro1, kWhole},
    {L"JUMP_INTRO2", HandleJumpIntro2, kWhole},
    {L"JUMP_USERMARK_J", HandleJumpUserMarkJ, kWhole},
    {L"JUMP_USERMARK_K", HandleJumpUserMarkK, kWhole},
    {L"SET_USERMARK_J", HandleSetUserMark, kWhole},
    {L"SET_USERMARK_K", HandleSetUserMark, kWhole},
    {L"SET_USERMARK_V3", HandleSetUserMark, kWhole},
    {L"JUMP_PREV_MEASURE", HandleJumpPrevMeasure, kWhole},
    {L"JUMP_NEXT_MEASURE", HandleJumpNextMeasure, kWhole},
    {L"JUMP_CUR_MEASURE", HandleJumpCurMeasure, kWhole},
    {L"JUMP_CC:", HandleJumpCc, kPrefix},
    {L"GET_MELODY_RANGE:", HandleGetMelodyRange, kPrefix},
    {L"ACTIVECHORD:", HandleActiveChord, kPrefix},
    {L"SET_USERKEY:", HandleSetUserKey, kPrefix},
    {L"F10_REQ", HandleF10Req, kWhole},
    {L"F10_SET:", HandleF10Set, kPrefix},
    {L"F10_FIX", HandleF10Fix, kWhole},
    {L"F10_SAVE_SONG", HandleF10SaveSong, kWhole},
    {L"F10_SAVE_BOX", HandleF10SaveBox, kWhole},
    // online services
    {L"RUN_SONG_UPDATE:", HandleRunSongUpdate, kPrefix},
    // settings, display and page assets
    {L"SCORE_OCT_SAVE:", HandleScoreOctSave, kPrefix},
};

// Stage three: saved settings and page assets, output devices and effects, and the online checks.
// SET_CH_REV: and SET_CH_CHO: share HandleSetChSend and differ only in the message text.
// SET_LYRIC_FONT: and SET_LYRIC_FONTSIZE: stay apart through the colon. No name stands in more
// than one of the three tables and no message fits two rows, so the order of rows does not decide
// which handler fits a message. A new row keeps that true when its name is unused and neither it
// nor an existing prefix row fits the other's messages.
const PageCommand kStageThree[] = {
    // settings, display and page assets
    {L"SAVE_ENV:", HandleSaveEnv, kPrefix},
    {L"LIST_AUDIO", HandleListAudio, kWhole},
    {L"PICK_MAIN_IMAGE", HandlePickMainImage, kWhole},
    {L"PICK_HEADER_IMAGE", HandlePickHeaderImage, kWhole},
    {L"SET_LYRIC_FONT:", HandleSetLyricFont, kPrefix},
    {L"SET_LYRIC_WAITCOL:", HandleSetLyricWaitColor, kPrefix},
    {L"SET_LYRIC_SUNGCOL:", HandleSetLyricSungColor, kPrefix},
    {L"SET_LYRIC_FONTSIZE:", HandleSetLyricFontSize, kPrefix},
    {L"LIST_FONTS", HandleListFonts, kWhole},
    {L"LOAD_CUSTOM_FONT:", HandleLoadCustomFont, kPrefix},
    {L"CUSTOM_FONT_FAILED:", HandleCustomFontFailed, kPrefix},
    {L"HISTORY_SAVE:", HandleHistorySave, kPrefix},
    {L"HISTORY_HOLDS:", HandleHistoryHolds, kPrefix},
    {L"HISTORY_TOOK_OUT:", HandleHistoryTookOut, kPrefix},
    {L"SINGING_NAME:", HandleSingingName, kPrefix},
    {L"FAV_SAVE:", HandleFavSave, kPrefix},
    {L"RESV_SAVE:", HandleReservationSave, kPrefix},
    {L"PRESET_SAVE_SLOT:", HandlePresetSaveSlot, kPrefix},
    {L"PRESET_SAVE_BASE", HandlePresetSaveBase, kWhole},
    {L"PRESET_LOAD:", HandlePresetLoad, kPrefix},
    {L"PRESET_INFO", HandlePresetInfo, kWhole},
    {L"ALERT_CLOSED:", HandleAlertClosed, kPrefix},
    {L"IMPORT_OLDCFG", HandleImportOldConfig, kWhole},
    {L"SET_AUTOKEY:", HandleSetAutoKey, kPrefix},
    {L"OPEN_HELP", HandleOpenHelp, kWhole},
    {L"IMPORT_QUELLOR_KEYS", HandleImportQuellorKeys, kWhole},
    {L"SET_CHORD_Y:", HandleSetChordY, kPrefix},
    {L"SET_SCORE_TEXT:", HandleSetScoreText, kPrefix},
    {L"SET_JUMPMARK_Y:", HandleSetJumpMarkY, kPrefix},
    {L"SET_FULL_SCORE:", HandleSetFullScore, kPrefix},
    // output devices, modules and effects
    {L"CVT_FILL:", HandleCvtFill, kPrefix},
    {L"CVT_QFX", HandleCvtQfx, kWhole},
    {L"SET_QFX:", HandleSetQfx, kPrefix},
    {L"OPEN_MIDI_DEVICE_SELECT", HandleOpenMidiDeviceSelect, kWhole},
    {L"SELECT_MIDI_DEVICES:", HandleSelectMidiDevices, kPrefix},
    {L"SET_MODULE:", HandleSetModule, kPrefix},
    {L"SET_MODULE_TONE:", HandleSetModuleTone, kPrefix},
    {L"SET_NATIVE_MAP:", HandleSetNativeMap, kPrefix},
    {L"SET_OUTPUT:", HandleSetOutput, kPrefix},
    {L"SOUND_STATE_REQ", HandleSoundStateReq, kWhole},
    {L"MIDI_STATUS", HandleMidiStatus, kWhole},
    {L"SET_REVERB_LV:", HandleSetReverbLv, kPrefix},
    {L"SET_CH_REV:", HandleSetChSend, kPrefix},
    {L"SET_CH_CHO:", HandleSetChSend, kPrefix},
    {L"SAVE_MIXER_FX", HandleSaveMixerFx, kWhole},
    {L"SET_REVERB_SHAPE:", HandleSetReverbShape, kPrefix},
    {L"SET_SAX_BEND:", HandleSetSaxBend, kPrefix},
    {L"SET_SAX_BREATH:", HandleSetSaxBreath, kPrefix},
    {L"SET_SAX_GATE:", HandleSetSaxGate, kPrefix},
    {L"SET_SAX_INSFX:", HandleSetSaxInsFx, kPrefix},
    {L"SET_SAX_INSLV:", HandleSetSaxInsLv, kPrefix},
    {L"SET_SAX_BOOST:", HandleSetSaxBoost, kPrefix},
    {L"SET_SAX_LAYER:", HandleSetSaxLayer, kPrefix},
    {L"SET_SAX_EXPR:", HandleSetSaxExpr, kPrefix},
    {L"SET_RAW_SOUND:", HandleSetRawSound, kPrefix},
    {L"SET_CC_DEDUP:", HandleSetCcDedup, kPrefix},
    {L"SET_CHORUS:", HandleSetChorus, kPrefix},
    {L"SET_EQ:", HandleSetEq, kPrefix},
    // online services
    {L"CHECK_SONG_UPDATE", HandleCheckSongUpdate, kWhole},
    {L"CHECK_SONG_DATES", HandleCheckSongDates, kWhole},
    {L"CHECK_PROGRAM_UPGRADE", HandleCheckProgramUpgrade, kWhole},
    {L"REMOTE_SUPPORT", HandleRemoteSupport, kWhole},
    {L"REMOTE_SUPPORT_STOP", HandleRemoteSupportStop, kWhole},
    {L"RS_PICK:", HandleRsPick, kPrefix},
};

}  // namespace

// Gives the stage one rows as a pointer to the first and a pointer just past the last. The arrays
// sit in the unnamed namespace, so other files can name them only through these three functions,
// and their static storage keeps the pointers valid after the call returns. The length comes from
// the array's type: a row added after BG_RANDOM_NEXT is covered with no count to change.
PageCommandTable StageOneCommands() { return {std::begin(kStageOne), std::end(kStageOne)}; }
// The range runs from QUIT_APP to SCORE_OCT_SAVE: and holds stage two alone, so a caller that
// needs the full set of commands has to ask all three functions. Related commands may lie in
// different stages: RUN_SONG_UPDATE:zip fits a row here, while CHECK_SONG_UPDATE has its row in
// stage three. Moving a row to another array changes its stage but neither its handler nor its
// match.
PageCommandTable StageTwoCommands() { return {std::begin(kStageTwo), std::end(kStageTwo)}; }
// Each call builds the table from the same two pointers into constant rows, so repeated calls
// describe the same commands and need no lock. std::begin and std::end accept kStageThree because
// it is a real array; turned into a plain pointer it would no longer compile, as the length would
// be lost. Standard C++ has no arrays of length zero, so a stage that loses its last row needs
// another way to return an empty range.
PageCommandTable StageThreeCommands() { return {std::begin(kStageThree), std::end(kStageThree)}; }
