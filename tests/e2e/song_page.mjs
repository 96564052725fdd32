// The song screen and the reservation queue as the main page shows them, and the search keys that
// find a song: shared by the tests that load the page again in the middle of a run.
import { playLineRedPixels, waitFor } from './program.mjs';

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
