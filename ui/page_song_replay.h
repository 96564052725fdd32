#pragma once
// What a page loaded in the middle of a run needs of the song and the queue: the page is a
// process of its own and can load again at any moment (a renderer crash, a lost stream, a reload),
// while the program plays on. Window thread.
#include <string>

// The initReservedQueue call with the queue the page before this one last sent.
std::wstring BuildReservationQueueScript();
// The song on screen where it stands now, for a page that has just run the song's screen script:
// tempo and key, key mode, mutes, song tempo, playing and paused, its singing and what became of
// its history entry, and the tick. Empty when no song is on screen (none started yet, or the home
// screen came back after the last one).
std::wstring BuildSongStateScript();
// The song's screen script as the song start built it, followed by BuildSongStateScript: a newly
// loaded page (main or customer) shows the song that plays, at its place. Empty without a song.
// With a song, the rhythm engine is asked to show its tempo, speed and beat again (the screen
// script clears them on the page).
std::wstring BuildSongReplayScript();
// The page boot's part: the queue, the tempo lock badge and the song on screen, each call in its
// own guard, on the main page.
void ReplaySongAndQueueToPage();
// The page boot's last part: the new main page is told that it has the run (it answers a song's
// end only from now on, with the queue and the play modes it decides by). A song or a medley's
// section that ended while no page was there to hear it (or while this page was still booting)
// left its question open, so the page is asked again what comes next. A song's own end is not
// asked again while a song plays.
void GiveRunToPage();
