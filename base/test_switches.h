#pragma once
// The switches that tests (and machines without MIDI hardware or the vendor's services) set in the
// environment, apart from the operator's settings. Every one is read here and nowhere else; each
// is read when asked, so a test may set it before the call. An unset switch gives "".
//
// Those that replace a part of the platform layer (which sits below this folder) reach it through
// the reader this file hands down (platform/stand_in_switches.h) in every program that links it.
#include <string>

// TAVELO_TEST_COMMANDS: "1" accepts the end-to-end tests' page commands TEST_SCRIPT_FROM_THREAD:,
// TEST_ALERT_FROM_THREAD: and TEST_CUT_PAGE_CONNECTION:.
bool TestCommandsSwitch();
// TAVELO_WEB_BASE: "host:port" of a web board that stands in for the vendor's.
std::string WebBaseSwitch();
// TAVELO_WEB_CA: a certificate file trusted besides the system's, for that board (the HTTPS client
// and the login browser).
std::string WebCaSwitch();
// TAVELO_NET_PROBE: the "host:port" addresses (";" between them) the network badge tries when the
// board does not answer, instead of two public DNS resolvers.
std::string NetProbeSwitch();
// TAVELO_RS_RESUME_DELAY_MS: milliseconds a restart waits before it rejoins a cut remote-support
// session, instead of the built-in pause.
std::string RsResumeDelaySwitch();
// TAVELO_INDEX_DELAY_MS: milliseconds before every background job of the song-list indexes.
std::string IndexDelaySwitch();
// TAVELO_TEST_RECOVERY_GATE: a file; a start's recovery of a cut library change, halfway through its
// files, waits until that file exists, so that a test sees the recovery under way.
std::string RecoveryGateSwitch();
// TAVELO_LOGIN_TIMEOUT_S: the web login's time limit in seconds (1 to 600) instead of 20; tests on
// a loaded machine raise it.
std::string LoginTimeoutSwitch();
// TAVELO_CUSTOMER_WAIT_S: the seconds a started customer browser has to show its page (1 to 600)
// instead of 60; tests shorten it for a browser that never shows it, and raise it for one that is late.
std::string CustomerWaitSwitch();
// TAVELO_SYNTH_FILE: the file the built-in synthesizer renders into instead of a sound card.
std::string SynthFileSwitch();
// TAVELO_SYNTH_AUDIO: "none" makes every audio output of the built-in synthesizer fail to open, as
// on a machine without an audio device or sound server (its render file included).
std::string SynthAudioSwitch();
// TAVELO_SYSTEM_SOUNDFONTS: a folder that stands for the system's SoundFont folder
// (/usr/share/sounds/sf2), as on a machine whose SoundFont packages are missing or damaged.
std::string SystemSoundFontsSwitch();
// TAVELO_MIDI_OUT: MIDI output devices that stand in for real ones (";" between entries).
std::string MidiOutSwitch();
// TAVELO_MONITORS: monitors that stand in for the display's (";" between entries).
std::string MonitorsSwitch();
// TAVELO_TEST_PICK_FILE: a file whose first line answers every open-file dialog.
std::string PickFileSwitch();
// TAVELO_TEST_NOTICE_ANSWER: "accept", "decline" or "close" answers the new-version notice.
std::string NoticeAnswerSwitch();
