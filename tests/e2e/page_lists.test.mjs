// The lists the page saves whole (play history, favourite sets, its own layout) over a second page
// load in the same run: a reload, as after a renderer crash or an overloaded page, is booted from
// what the first load saved, and the second load's next saves keep it in the files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';

const systemFile = (root, name) => {
  try { return fs.readFileSync(path.join(root, 'system', name), 'utf8'); } catch { return null; }
};
const envFontPx = (root) => JSON.parse(systemFile(root, 'env_settings.cfg')).listFontPx;

// The page's lists as it would save them, and its list font.
const pageLists = (page) => page.evaluate(() => ({
  history: historySaveText(), favorites: favSaveText(), listFontPx,
}));

// Waits until the page holds `want`; when it never does, the last lists it held are the failure.
async function pageHolds(page, want, what) {
  let last = null;
  try {
    await waitFor(async () => {
      last = await pageLists(page);
      return JSON.stringify(last) === JSON.stringify(want);
    }, what);
  } catch (e) {
    assert.deepEqual(last, want, what + ': ' + e.message);
  }
}

// F1 and ㅇㄹㄹ: the search panel with song 1001 alone found.
async function searchSong1001(page) {
  await page.keyboard.press('F1');
  await waitFor(() => page.evaluate(() => searchPanelOpen), 'the search panel');
  for (const code of ['KeyD', 'KeyF', 'KeyF']) await page.keyboard.press(code);
  await waitFor(async () => JSON.stringify(await page.evaluate(() => searchResults.map((s) => s.id))) === '[1001]',
                'song 1001 found');
}

test('a second page load gets the history, favourites and layout the first one saved, and keeps them in the files',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-lists-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  // The lists the program reads at start: two songs of an earlier run (the second ends it), one
  // favourite set, and the layout's list font.
  const oldFirst = '1002\t옛 노래 하나\t2024-01-01 10:00\t\t0';
  const oldLast = '1003\t옛 노래 둘\t2024-01-01 10:05\t\t1';
  const oldSet = '옛 세트\t1002\t옛 노래 하나\t0\t0\t-1';
  fs.writeFileSync(path.join(root, 'system', 'history.log'), oldFirst + '\n' + oldLast);
  fs.writeFileSync(path.join(root, 'system', 'favorites.log'), oldSet);
  fs.writeFileSync(path.join(root, 'system', 'env_settings.cfg'), '{"listFontPx":14}');
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const rec = path.join(root, 'p1.rec');

  const { page, scripts } = await openProgramPage(t, root, { TAVELO_MIDI_OUT: `P1=${rec};P2=${rec}2` });
  await pageHolds(page, { history: oldFirst + '\n' + oldLast, favorites: oldSet, listFontPx: 14 }, 'the lists of the start');

  // F1, ㅇㄹㄹ finds song 1001; Space reserves it; F3 saves the queue as the set 철수.
  await searchSong1001(page);
  await page.keyboard.press('Space');
  await page.keyboard.press('F3');
  await waitFor(() => page.evaluate(() => favInputOpen), 'the favourite-name input');
  for (const code of ['KeyC', 'KeyJ', 'KeyF', 'KeyT', 'KeyN']) await page.keyboard.press(code);
  await page.keyboard.press('Enter');
  const newSet = '철수\t1001\t' + (await page.evaluate(() => favTitleOf(songDb.find((s) => s.id === 1001)))) + '\t0\t0\t-1';
  await waitFor(() => systemFile(root, 'favorites.log') === oldSet + '\n' + newSet, 'the set 철수 saved');

  // Enter sings it: its seventh bar makes the history entry, and Insert names the singer.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await waitFor(() => page.evaluate(() => playedSongHistory.length === 3), 'the seventh bar', 120000);
  await page.keyboard.press('Insert');
  await waitFor(() => page.evaluate(() => insInputOpen), 'the performer input');
  await page.keyboard.insertText('민수');
  await page.keyboard.press('Enter');
  const entry = await page.evaluate(() => playedSongHistory[2]);
  const sung = '1001\t' + entry.title + '\t' + entry.time + '\t민수\t1';
  await waitFor(() => systemFile(root, 'history.log') === oldFirst + '\n' + oldLast + '\n' + sung, 'the entry saved');
  await page.keyboard.press('Alt+a');
  await waitFor(() => page.evaluate(() => !songLoaded), 'the song stopped');

  // F2: End and Delete take out the oldest entry; + makes the list font larger (the layout).
  await page.keyboard.press('F2');
  await waitFor(() => page.evaluate(() => f2PanelOpen), 'the history panel');
  await page.keyboard.press('End');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Equal');
  await page.keyboard.press('Escape');
  // F3: two presses of Delete take out the old set.
  await page.keyboard.press('F3');
  await waitFor(() => page.evaluate(() => favPanelOpen), 'the favourites panel');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Escape');
  const saved = { history: oldLast + '\n' + sung, favorites: newSet, listFontPx: 16 };
  await pageHolds(page, saved, 'the first load\'s lists');
  await waitFor(() => systemFile(root, 'history.log') === saved.history &&
                      systemFile(root, 'favorites.log') === saved.favorites && envFontPx(root) === 16,
                'the first load\'s saves in the files');

  // The page loads again in the same run: its lists are the ones the first load saved.
  const boots = () => scripts.filter((s) => s.includes('initPlayedHistory(')).length;
  const before = boots();
  await page.reload();
  await waitFor(() => boots() > before, 'the second boot');
  await pageHolds(page, saved, 'the second load\'s lists');

  // Its next saves keep what the first load saved: F2 deletes the earlier run's entry, F1 and F3
  // save a second set 노래, and + in the favourites panel makes the list font larger again.
  await page.keyboard.press('F2');
  await waitFor(() => page.evaluate(() => f2PanelOpen), 'the history panel again');
  await page.keyboard.press('End');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Escape');
  await waitFor(() => systemFile(root, 'history.log') === sung, 'history.log after the second load\'s save');

  await searchSong1001(page);
  await page.keyboard.press('F3');
  await waitFor(() => page.evaluate(() => favInputOpen), 'the favourite-name input again');
  for (const code of ['KeyS', 'KeyH', 'KeyF', 'KeyO']) await page.keyboard.press(code);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  const secondSet = newSet.replace(/^철수/, '노래');
  await waitFor(() => systemFile(root, 'favorites.log') === newSet + '\n' + secondSet,
                'favorites.log after the second load\'s save');

  await page.keyboard.press('F3');
  await waitFor(() => page.evaluate(() => favPanelOpen), 'the favourites panel again');
  await page.keyboard.press('Equal');
  await page.keyboard.press('Escape');
  await waitFor(() => envFontPx(root) === 18, 'the layout after the second load\'s save');

  assert.equal(systemFile(root, 'history.log'), sung);
  assert.equal(systemFile(root, 'favorites.log'), newSet + '\n' + secondSet);
  assert.ok(!readLog(root).includes('파일을 쓰지 못함'), 'every save reached its file');
});
