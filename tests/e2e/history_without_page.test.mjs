// A song whose seventh bar begins while no page is there (its renderer died, its stream was lost)
// still gets its history entry: the program makes it and writes history.log itself. A page that
// comes afterwards takes that entry as the song's, so that the names entered now reach it. The same
// song sung again right after gets an entry of its own, and its names never go to the first one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { demoTool, waitFor } from './program.mjs';
import { demoProgramPage, findSong, queueOf, songScreen } from './song_page.mjs';

const SUNG = /^1003\t[^\t]+\t\d{4}-\d\d-\d\d \d\d:\d\d\t/;

test('a song whose seventh bar begins while no page is there gets one entry, and the names entered afterwards reach it, also when sung twice in a row',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const { root, page, scripts, address, log } = await demoProgramPage(t, 'history-no-page');
  const history = () => {
    try { return fs.readFileSync(path.join(root, 'system', 'history.log'), 'utf8').split('\n').filter((l) => l); } catch { return []; }
  };
  const count = (part) => scripts.filter((s) => s.includes(part)).length;
  // The page goes (as a renderer that died) as soon as the `nth` singing shows playing (its screen
  // comes after `screens` song screens), well before its seventh bar; the program enters it; a page
  // comes back and shows it playing past that bar.
  const awayOverTheSeventhBar = async (nth, screens) => {
    await waitFor(async () => count('initSong(') > screens && (await songScreen(page)).playing === 1, `singing ${nth} playing`, 60000);
    await page.goto('about:blank');
    await waitFor(() => history().length === nth, `singing ${nth} entered while no page is there`, 60000);
    assert.match(history()[nth - 1], SUNG);
    const before = count('initReservedQueue(');
    await page.goto(address);
    await waitFor(() => count('initReservedQueue(') > before, 'the boot of the page that came');
    await waitFor(async () => { const s = await songScreen(page); return s.loaded && s.playing === 1 && s.bar >= 6; },
                  `singing ${nth} on the page that came`, 60000);
  };
  const nameSinger = async (name) => {
    await page.keyboard.press('Insert');
    await waitFor(() => page.evaluate(() => insInputOpen), 'the performer input');
    await page.keyboard.insertText(name);
    await page.keyboard.press('Enter');
  };

  // 1003 (its seventh bar at about 10 s) reserved, and started from the search panel.
  await findSong(page, 1003);
  await page.keyboard.press('Space');
  await waitFor(async () => (await queueOf(page)).entries.length === 1, 'the reservation');
  await findSong(page, 1003);
  await page.keyboard.press('Insert');
  await awayOverTheSeventhBar(1, 0);
  await nameSinger('민수');
  await waitFor(() => history().length === 1 && history()[0].endsWith('\t민수\t1'), 'the name on the first entry');
  const screens = count('initSong(');

  // Its end is answered on this page: the reservation, the same song, is a singing of its own.
  await waitFor(() => log().includes('NEXT_SONG_ID:1003'), 'the same song again', 120000);
  await waitFor(async () => (await queueOf(page)).entries.length === 0, 'the reservation taken');
  await awayOverTheSeventhBar(2, screens);
  await nameSinger('영희');
  await waitFor(() => history().length === 2 && history()[1].endsWith('\t영희\t1'), 'the name on the second entry');
  assert.match(history()[0], /\t민수\t1$/, 'the first singing keeps its own name');

  await page.keyboard.press('Alt+X');
  await waitFor(async () => !(await songScreen(page)).loaded, 'stopped');
  assert.equal(history().length, 2, 'one entry per singing');
  assert.equal(log().split('[SONG] 연주곡 기록').length - 1, 2);
});
