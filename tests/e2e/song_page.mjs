// The program on a demo library with its page, the song screen and the reservation queue as the
// main page shows them, and the search keys that find a song: shared by the tests that load the
// page again in the middle of a run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, playLineRedPixels, readLog, removeRoot, waitFor } from './program.mjs';

// The program on a demo library, playing to recording devices, and its page with the song list.
export async function demoProgramPage(t, name, options) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `tavelo-e2e-${name}-`));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const env = { TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}` };
  const opened = await openProgramPage(t, root, env, options);
  await waitFor(() => opened.frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  return { root, ...opened, log: () => readLog(root) };
}

// What the page shows of the song now.
export async function songScreen(page) {
  const state = await page.evaluate(() => ({
    loaded: songLoaded,
    playing: jsPlaying,
    paused: jsIsPaused,
    title: document.getElementById('song-title').__full,
    tick: window.__lastTick,
    bar: lastCurMeasureIdx,
    shown: curMeasures.slice(),
    want: lastCurMeasureIdx >= 0 ? rowBarsFor(lastCurMeasureIdx, measPerPage) : null,
    lines: [...document.querySelectorAll('#big-lyrics .lyr-line')].map((l) => l.textContent.replace(/\u00a0/g, ' ').trim()),
    allLines: allLyricLinesOriginal.map((l) => l.replace(/[_~-]/g, '')),
    pct: document.getElementById('song-progress-pct').textContent,
    total: document.getElementById('song-total-time').textContent,
    tempo: jsTempoAdjustBpm,
    key: jsPitchTransposeSemitones,
    pitchShown: document.getElementById('pitch-display').textContent,
  }));
  return { ...state, red: await page.evaluate(playLineRedPixels) };
}

// The queue as the page holds it: number, tempo, pitch and key mode of each entry, and the label
// of the next song.
export const queueOf = (page) => page.evaluate(() => ({
  entries: reservedQueue.map((r) => [r.id, r._t, r._p, r._km]),
  next: document.getElementById('next-song-title').getAttribute('data-full'),
}));

// A lyric line of the song on screen: two lines, at least one of them a line of the song.
export const singing = (s) => s.lines.length === 2 && s.lines.some((l) => l && s.allLines.some((a) => a.includes(l)));

// F1 (unless the search panel is open), the song's number, and the panel's first result is that
// song.
export async function findSong(page, number) {
  if (!(await page.evaluate(() => searchPanelOpen))) await page.keyboard.press('F1');
  await waitFor(() => page.evaluate(() => searchPanelOpen), 'the search panel');
  for (const digit of String(number)) await page.keyboard.press('Digit' + digit);
  await waitFor(() => page.evaluate((n) => searchResults[searchSelIdx] && searchResults[searchSelIdx].id === n, number),
                'song ' + number + ' found');
}

// Song `reserved` reserved from the search panel, then song `played` started, and playing.
export async function playWithOneReserved(page, reserved, played) {
  await findSong(page, reserved);
  await page.keyboard.press('Space');
  await waitFor(async () => (await queueOf(page)).entries.length === 1, 'the reservation');
  await findSong(page, played);
  await page.keyboard.press('Insert');
  await waitFor(async () => (await songScreen(page)).playing === 1, `song ${played} playing`, 60000);
}
