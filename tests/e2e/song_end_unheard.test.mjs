// A song that ends while no page is there (its renderer died, its stream was lost): nobody answered
// the program's question of what comes next, so the page that comes is asked again and the run goes
// on to the next reservation, as if the page had never gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';
import { findSong, queueOf, songScreen } from './song_page.mjs';

test('a song that ends while no page is there goes on to the next reservation once a page comes',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-replay-end-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const env = { TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}` };
  const { page, scripts, frames, address } = await openProgramPage(t, root, env);
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  const log = () => readLog(root);

  // 1005 reserved; 1003, the shortest demo song, starts from the search panel.
  await findSong(page, 1005);
  await page.keyboard.press('Space');
  await waitFor(async () => (await queueOf(page)).entries.length === 1, 'the reservation');
  await findSong(page, 1003);
  await page.keyboard.press('Insert');
  await waitFor(async () => (await songScreen(page)).playing === 1, 'song 1003 playing', 60000);

  // The page goes (as a renderer that died) and the song plays to its end without one.
  await page.goto('about:blank');
  await waitFor(() => log().includes('[SONG] 곡이 끝까지 연주됨'), 'the end of song 1003', 120000);
  assert.ok(!log().includes('NEXT_SONG_ID:'), 'no page answered the end');

  // A page comes: it is asked again, and the reserved song follows.
  const boots = scripts.filter((s) => s.includes('initReservedQueue(')).length;
  await page.goto(address);
  await waitFor(() => scripts.filter((s) => s.includes('initReservedQueue(')).length > boots, 'the boot of the new page');
  await waitFor(() => log().includes('[PAGE] 곡이 끝난 뒤 화면의 답이 없었음'), 'the question asked again');
  const next = await waitFor(async () => { const s = await songScreen(page); return s.loaded && s.playing === 1 ? s : null; },
                             'the reserved song playing', 60000);
  assert.match(next.title, /진도 아리랑/);
  assert.deepEqual((await queueOf(page)).entries, [], 'the reservation taken from the queue');
  await page.keyboard.press('Alt+X');
  await waitFor(async () => !(await songScreen(page)).loaded, 'stopped');
  assert.equal(log().split('곡이 끝난 뒤 화면의 답이 없었음').length, 2, 'asked once');
});
