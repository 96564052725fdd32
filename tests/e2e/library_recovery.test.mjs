// A start that finds a full reinstall of thousands of songs cut short at its moves: from the page's
// first load the page says that the reinstall is being finished, with how far it has got, before
// the song list comes; a page loaded again meanwhile says it too, and keys that need no song list
// work. The word of the outcome then stays on the page until the operator closes it: still there
// 30 s later and after a reload, gone for a page loaded after it was closed.
// The recovery is held halfway by the test's gate file (TAVELO_TEST_RECOVERY_GATE), so that it is
// seen under way on any machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadPageAgain, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';

const header = 'id,nat,sex,keys,ch,tempo,genre,title,title1,subtitle,lyric,compose,singer,line1,title2,lyric2,' +
  'compose2,singer2,line2,chosung,singer_chosung';
const row = (id, title) => `${id},KR,M,C,1,120,가요,${title},,,,,가수,첫줄,,,,,,,`;
const SONGS = 3000;
const FILES = SONGS + SONGS + 1;  // the old songs that go, the new ones and songs.csv that come
const UNDER_WAY = new RegExp(`^중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 \\((\\d+) / ${FILES}\\)`);
const DONE = '중간에 끊긴 전체곡 재설치를 마저 끝냈습니다. 곡 목록은 새로 받은 곡입니다.';

// What a reinstall killed while it moved the old songs out leaves: its record, the old songs, a
// third of them in its trash already, and the new songs with their catalogue staged.
function cutReinstall(root) {
  const system = path.join(root, 'system');
  const staging = path.join(system, 'reinstall_staging');
  for (const dir of [path.join(staging, 'new'), path.join(staging, 'trash')]) fs.mkdirSync(dir, { recursive: true });
  const lines = ['tavelo library change 1', 'kind\tfull', 'state\tcommit', `trash\t${path.join(staging, 'trash')}`,
                 `clear\t${staging}`];
  const oldRows = [], newRows = [];
  for (let i = 0; i < SONGS; i++) {
    const id = 1000 + i, place = path.join(system, `P${id}.MID`);
    fs.writeFileSync(i < SONGS / 3 ? path.join(staging, 'trash', `r${i}`) : place, `MThd-old-${id}`);
    lines.push(`remove\t${place}`);
    oldRows.push(row(id, `옛노래 ${id}`));
  }
  for (let i = 0; i < SONGS; i++) {
    const id = 5000 + i, staged = path.join(staging, 'new', `P${id}.MID`);
    fs.writeFileSync(staged, `MThd-new-${id}`);
    lines.push(`put\t${staged}\t${path.join(system, `P${id}.MID`)}\tnew`);
    newRows.push(row(id, `새노래 ${id}`));
  }
  fs.writeFileSync(path.join(system, 'songs.csv'), [header, ...oldRows, ''].join('\n'));
  fs.writeFileSync(path.join(staging, 'songs.csv'), [header, ...newRows, ''].join('\n'));
  lines.push(`put\t${path.join(staging, 'songs.csv')}\t${path.join(system, 'songs.csv')}\tkept`, 'end', '');
  fs.writeFileSync(path.join(root, 'library_change.journal'), lines.join('\n'));
}

// The recovery's word on the page (null when none shows), the song list's length, and the alert's
// text (null when none is up).
const shown = (page) => page.evaluate(() => {
  const box = document.getElementById('library-recovery');
  return {
    word: box && box.style.display !== 'none' ? box.textContent : null,
    songs: songDb.length,
    alert: pageAlertShown() ? document.getElementById('page-alert-text').textContent : null,
  };
});

test('a cut reinstall finished at the start is shown under way and its outcome stays until closed', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-곡 목록 복구-'));
  t.after(() => removeRoot(root));
  const gate = `${root} 문`;
  t.after(() => fs.rmSync(gate, { force: true }));
  cutReinstall(root);

  const { page, scripts } = await openProgramPage(t, root, { TAVELO_TEST_RECOVERY_GATE: gate });
  // Before the song list: what is being done, and how far it has got.
  const underWay = await waitFor(async () => {
    const now = await shown(page);
    return now.word !== null && now;
  }, 'the recovery under way', 120000);
  assert.match(underWay.word, UNDER_WAY);
  const done = Number(UNDER_WAY.exec(underWay.word)[1]);
  assert.ok(done > 0 && done < FILES, underWay.word);
  assert.equal(underWay.songs, 0);
  assert.equal(underWay.alert, null);

  // Keys that need no song list work meanwhile: ALT+X asks the program, which asks whether to quit.
  await page.keyboard.press('Alt+KeyX');
  await page.locator('#quit-confirm').waitFor({ state: 'visible' });
  await page.keyboard.press('KeyN');
  await page.locator('#quit-confirm').waitFor({ state: 'hidden' });
  // The search panel says why it finds nothing.
  await page.keyboard.press('F1');
  await waitFor(async () => UNDER_WAY.test(await page.locator('#song-search-results').textContent()),
                'the recovery word in the search panel');
  await page.keyboard.press('Escape');

  // A page loaded again meanwhile says it too.
  await page.reload();
  await waitFor(async () => UNDER_WAY.test((await shown(page)).word ?? ''), 'the recovery under way after a reload');
  assert.equal((await shown(page)).songs, 0);

  fs.writeFileSync(gate, '');
  await waitFor(async () => (await shown(page)).alert === DONE, 'the outcome');
  await waitFor(async () => (await shown(page)).songs === SONGS, 'the new song list');
  assert.equal((await shown(page)).word, null);
  assert.ok(scripts.some((s) => s.includes('showLibraryRecovery(')), 'posted as the recovery went');
  assert.equal(fs.existsSync(path.join(root, 'library_change.journal')), false);

  // The outcome stays until the operator closes it: 30 s on, and for a page loaded again.
  await new Promise((r) => setTimeout(r, 30000));
  assert.equal((await shown(page)).alert, DONE);
  await loadPageAgain(page, scripts);
  await waitFor(async () => (await shown(page)).alert === DONE, 'the outcome after a reload');
  await page.keyboard.press('Enter');
  await waitFor(() => readLog(root).includes('[WM] ALERT_CLOSED:'), 'the program told of the close');
  await loadPageAgain(page, scripts);
  await waitFor(async () => (await shown(page)).songs === SONGS, 'the song list after the close');
  assert.equal((await shown(page)).alert, null);
});

test('a quit while a cut reinstall is finished leaves the rest to the next start', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-곡 목록 복구 종료-'));
  t.after(() => removeRoot(root));
  const gate = `${root} 문`;  // never opened: the recovery stays halfway until the quit
  cutReinstall(root);

  const first = await openProgramPage(t, root, { TAVELO_TEST_RECOVERY_GATE: gate });
  await waitFor(async () => UNDER_WAY.test((await shown(first.page)).word ?? ''), 'the recovery under way', 120000);
  const ended = new Promise((resolve) => {
    if (first.child.exitCode !== null) resolve(first.child.exitCode);
    else first.child.once('exit', resolve);
  });
  await first.page.keyboard.press('Alt+KeyX');
  await first.page.locator('#quit-confirm').waitFor({ state: 'visible' });
  await first.page.keyboard.press('KeyY');
  assert.equal(await ended, 0);
  assert.ok(fs.existsSync(path.join(root, 'library_change.journal')), 'the journal is there for the next start');

  const next = await openProgramPage(t, root, {});
  await waitFor(async () => (await shown(next.page)).alert === DONE, 'the outcome at the next start', 120000);
  await waitFor(async () => (await shown(next.page)).songs === SONGS, 'the new song list');
  assert.equal(fs.existsSync(path.join(root, 'library_change.journal')), false);
});
