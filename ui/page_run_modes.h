#pragma once
// What a page that loads in the middle of a run must be given besides the boot's settings and
// lists: the run's modes and the work under way that the page shows. The page is a process of its
// own and may load again at any moment (a renderer that died, a lost stream, a reload); the
// program runs on meanwhile, so the new page gets the state the old one showed.

// Window thread, after the boot scripts of every completed navigation of the main page: the
// random and medley play modes, the rhythm engine's style and switches (and, while it plays, its
// tempo, factor and beat again), the tempo lock, the update dialog of a song update or base
// package reinstall under way with its progress, a running PC check, the network badge, the
// remote-support agent picker the program still waits on, and the remote-support banner. Each
// call in its own guard.
void RestoreRunStateOnPage();
