// The page loads again while a song plays (a renderer crash, a lost stream, a reload): the new
// page shows the song that plays at its place (title, lyric lines, score bars and play line,
// progress, tempo and key, playing or paused), the reservation queue as it was with each entry's
// adjustments, and its keys act on that song.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, removeRoot, sourceDir, waitFor } from './program.mjs';
import { findSong, queueOf, singing, songScreen } from './song_page.mjs';

const shotDir = path.join(sourceDir, 'build', 'e2e-artifacts');

// The page loads again; resolves once the program has booted it.
async function reload(page, scripts) {
  const boots = () => scripts.filter((s) => s.includes('initReservedQueue(')).length;
  const before = boots();
  await page.reload();
  await waitFor(() => boots() > before, 'the boot of the new page');
}

test('a page loaded while a song plays shows it at its place with the queue as it was; while paused, paused',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-replay-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const env = { TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}` };
  const { page, scripts, frames } = await openProgramPage(t, root, env);
  await page.setViewportSize({ width: 1600, height: 900 });
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  const log = () => readLog(root);

  // Two songs reserved, each with its adjustments: 1003 tempo +1 and pitch +1, 1007 tempo -1 and
  // the female key.
  await findSong(page, 1003);
  await page.keyboard.press('Space');
  await findSong(page, 1007);  // the panel stays open; the digits start a new search
  await page.keyboard.press('Space');
  await waitFor(async () => (await queueOf(page)).entries.length === 2, 'two reservations');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Equal');
  await page.keyboard.press('BracketRight');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Minus');
  await page.keyboard.press('KeyN');
  const reserved = [[1003, 1, 1, -1], [1007, -1, 0, 2]];
  assert.deepEqual((await queueOf(page)).entries, reserved);
  await page.keyboard.press('Escape');

  // Song 1005 starts from the search panel (Insert), the queue stays; tempo up and key up.
  await findSong(page, 1005);
  await page.keyboard.press('Insert');
  await waitFor(async () => singing(await songScreen(page)), 'song 1005 singing on the page', 60000);
  await page.keyboard.press('Equal');
  await page.keyboard.press('BracketRight');
  await waitFor(async () => { const s = await songScreen(page); return s.tempo === 1 && s.key === 1; }, 'tempo and key up');
  // A singer's name entered (Insert, the name, Enter) and the mouse lock let go (ALT+B): only the
  // page knows them until the song's history entry comes at its seventh bar.
  await page.keyboard.press('Insert');
  await waitFor(() => page.evaluate(() => insInputOpen), 'the performer input');
  await page.keyboard.type('gksk');
  await page.keyboard.press('Enter');
  const names = await waitFor(() => page.evaluate(() => !insInputOpen && curSongPerformers.slice()), 'the name taken');
  assert.equal(names.length, 1);
  await page.keyboard.press('Alt+B');
  await waitFor(() => page.evaluate(() => mouseLockUserOff === 1), 'the mouse lock let go');
  // Past its first bar, so that "at its place" cannot be the song's opening (a busy machine may
  // get here while the first bar still plays).
  await waitFor(async () => (await songScreen(page)).bar > 0, 'the song past its first bar', 60000);
  const before = await songScreen(page);
  assert.equal(before.playing, 1);

  // The page loads again while the song plays.
  await reload(page, scripts);
  const first = await waitFor(async () => { const s = await songScreen(page); return s.loaded ? s : null; }, 'the song on the new page');
  assert.equal(first.title, before.title, 'the same song');
  assert.equal(first.playing, 1, 'playing');
  assert.equal(first.paused, false);
  assert.ok(first.tick >= before.tick && first.bar >= before.bar && first.bar > 0,
            `at its place: tick ${first.tick} bar ${first.bar}, before the load tick ${before.tick} bar ${before.bar}`);
  assert.deepEqual(first.shown, first.want, 'the score shows the bars around the playing one');
  assert.ok(first.red > 10, 'the play line is drawn');
  assert.equal(first.tempo, 1, 'the tempo offset');
  assert.equal(first.key, 1, 'the key');
  assert.notEqual(first.pitchShown.trim(), '-');
  assert.match(first.total, /^\d\d:\d\d$/);
  assert.notEqual(first.total, '00:00');
  assert.notEqual(first.pct, '0%');
  // The song goes on: the progress moves and a lyric line of the song is sung.
  await waitFor(async () => (await songScreen(page)).tick > first.tick, 'the progress moving');
  await waitFor(async () => singing(await songScreen(page)), 'a lyric line on the new page', 30000);
  await page.screenshot({ path: (fs.mkdirSync(shotDir, { recursive: true }), path.join(shotDir, 'song_replay_1600x900.png')) });
  // The name and the mouse lock are the song's still: the name reaches its history entry.
  assert.equal(await page.evaluate(() => mouseLockUserOff), 1, 'the mouse lock stays let go');
  await waitFor(async () => (await songScreen(page)).bar >= 6, 'the seventh bar', 60000);
  const entry = await waitFor(() => page.evaluate(() => { const h = playedSongHistory[playedSongHistory.length - 1]; return h && h.performers.slice(); }),
                              'the song\'s history entry');
  assert.deepEqual(entry, names);
  // The queue is what it was, and its head is the next song.
  const queue = await queueOf(page);
  assert.deepEqual(queue.entries, reserved);
  assert.match(queue.next, /밀양 아리랑/);

  // The stop key stops that song.
  await page.keyboard.press('Alt+X');
  await waitFor(() => log().includes('[SONG] 정지 - 초기화면으로 돌아갑니다'), 'the song stopped');
  await waitFor(async () => { const s = await songScreen(page); return !s.loaded && s.playing === 0; }, 'the home screen');

  // Enter starts the head of the queue with its adjustments; Space holds it; the page loads again.
  await page.keyboard.press('Enter');
  await waitFor(() => log().includes('START_SONG_ID:1003:1:1:0'), 'song 1003 started with its adjustments');
  await waitFor(async () => { const s = await songScreen(page); return s.loaded && s.playing === 1 && s.tick > 0; },
                'song 1003 playing', 60000);
  await page.keyboard.press('Space');
  await waitFor(async () => {
    const tick = (await songScreen(page)).tick;
    await new Promise((r) => setTimeout(r, 400));
    return (await songScreen(page)).tick === tick;
  }, 'the song held');
  await reload(page, scripts);
  const held = await waitFor(async () => { const s = await songScreen(page); return s.loaded ? s : null; }, 'the held song');
  assert.match(held.title, /밀양 아리랑/);
  assert.equal(held.playing, 1);
  assert.equal(held.paused, true, 'shown paused');
  assert.deepEqual(held.shown, held.want);
  assert.deepEqual((await queueOf(page)).entries, [reserved[1]], 'the queue without the song taken from it');
  // Held: no tick moves it (the player reports none while paused).
  await new Promise((r) => setTimeout(r, 700));
  assert.equal((await songScreen(page)).tick, held.tick, 'the position holds while paused');
  // Space on the new page resumes it.
  await page.keyboard.press('Space');
  await waitFor(async () => { const s = await songScreen(page); return !s.paused && s.tick > held.tick; }, 'resumed');
  await page.keyboard.press('Alt+X');
  await waitFor(async () => !(await songScreen(page)).loaded, 'stopped again');
});
