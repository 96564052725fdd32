// Pop songs keep their Korean readings when the song list is loaded again after the start: a song
// update whose list goes to the page whole, and a base package reinstall, each bring a catalogue
// whose pop-song rows carry no Korean reading (as the maker ships them), and the page still finds
// the pop song by the consonants of its Korean title and shows that title on its row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { putBasePackage, songPackage, startBoard } from './board.mjs';
import { demoTool, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';

// The demo's pop song "Amazing Grace", its reading in the pop-song index, and the keys of that
// reading's consonants ㄴㄹㅇㅇㅎ on the Korean layout.
const kPop = 1010;
const kReading = '놀라운 은혜';
const kConsonants = 'ㄴㄹㅇㅇㅎ';
const kKeys = ['KeyS', 'KeyF', 'KeyD', 'KeyD', 'KeyG'];

// The program with the tests' release key, which takes the base package signed with its private half.
const testKeyProgram = process.env.TAVELO_TEST_KEY_BIN;

// The pop song's row as the maker ships it: English search columns (first line, no consonants of
// title and singer), no Korean reading.
const kShippedRow = `${kPop},p,혼성,G/C/G,32,80,팝,Amazing Grace,Amazing Grace,,작사,작곡,Tavelo Choir,` +
  'Amazing grace how sweet the sound,,,,,,,';

// F1 and the consonants of the Korean title: the pop song is among the hits and its row shows the
// Korean title.
async function findByReading(page, when) {
  await page.keyboard.press('F1');
  await waitFor(() => page.evaluate(() => searchPanelOpen), `the search panel (${when})`);
  for (const key of kKeys) await page.keyboard.press(key);
  await waitFor(() => page.evaluate((q) => searchQuery === q, kConsonants), `${kConsonants} typed (${when})`);
  const row = page.locator('#song-search-results .search-row')
    .filter({ has: page.locator('.sc-id', { hasText: new RegExp(`^${kPop}$`) }) });
  await waitFor(async () => (await row.count()) === 1, `song ${kPop} among the hits (${when})`);
  assert.match(await row.locator('.sc-title').textContent(), new RegExp(`^${kReading}`), when);
  await page.keyboard.press('Escape');
}

test('a pop song is found by its Korean title after a song update and after a base package reinstall',
     { skip: (!demoTool && 'no demo library generator') || (!testKeyProgram && 'no program with the tests\' key') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-readings-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'license.cfg'), 'mb_id=kim\r\nmb_pw=pw\r\n');
  const csv = path.join(root, 'system', 'songs.csv');
  const [header, ...rows] = fs.readFileSync(csv, 'utf8').replace(/^\uFEFF/, '').split('\n').map((l) => l.replace(/\r$/, '')).filter(Boolean);
  fs.writeFileSync(path.join(root, 'system', 'popko.idx'),
                   `#POPKO2\n${kPop}\t${kReading}\t타벨로 합창단\t놀라운 은혜 나 같은 죄인 살리신\n`);

  // The base package: its marker and a catalogue with the pop song's row as shipped.
  const board = startBoard(t, []);
  const stage = path.join(board.dir, 'stage');
  fs.mkdirSync(path.join(stage, 'pxr'), { recursive: true });
  fs.mkdirSync(path.join(stage, 'system'));
  fs.copyFileSync(path.join(root, 'pxr', 'DS1-P1.MID'), path.join(stage, 'pxr', 'DS1-P1.MID'));
  const shippedCsv = path.join(stage, 'system', 'songs.csv');
  fs.writeFileSync(shippedCsv, [header, ...rows.map((r) => (r.startsWith(`${kPop},`) ? kShippedRow : r))].join('\r\n') + '\r\n');
  putBasePackage(board, stage, ['pxr/DS1-P1.MID', 'system/songs.csv']);
  const port = await board.listening();

  // The start's songs.csv patch comes a moment after the start, and is over before the update.
  const { page } = await openProgramPage(t, root, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem'), TAVELO_INDEX_DELAY_MS: '500',
  }, { program: testKeyProgram });
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 240000);
  await waitFor(() => readLog(root).includes('[POPKO] songs.csv 반영'), 'the start\'s songs.csv patch', 120000);
  const lists = () => readLog(root).split('[WM] DB_READY:').length - 1;
  await waitFor(() => lists() > 0, 'the page\'s song list');
  await findByReading(page, 'after the start');

  // A song update whose post brings only the pop song's row: no new song, so the whole list goes.
  board.setPosts([{ id: 1, date: '2026-01-01', bytes: songPackage([['songs.csv', `${header}\r\n${kShippedRow}\r\n`]]) }]);
  let before = lists();
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('#update-start-btn').click();
  const status = () => page.locator('#update-status').textContent();
  await waitFor(async () => (await status()).startsWith('[신곡 업데이트 완료] 1건 받음'), 'the song update', 240000);
  await waitFor(() => lists() > before, 'the whole list after the update');
  assert.ok(readLog(root).includes('화면 곡목록 갱신: 전체'), 'the update sent the whole list');
  await page.keyboard.press('Escape');
  await page.locator('#update-overlay').waitFor({ state: 'hidden' });
  await findByReading(page, 'after the song update');

  // The base package reinstall.
  before = lists();
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('input[name="upd-mode"][value="zip"]').check();
  await page.locator('#update-start-btn').click();
  await waitFor(async () => (await status()) === '기초파일(zip) 설치가 완료되었습니다.' || (await status()).startsWith('실패'),
                'the reinstall', 240000);
  assert.equal(await status(), '기초파일(zip) 설치가 완료되었습니다.');
  await waitFor(() => lists() > before, 'the whole list after the reinstall');
  assert.equal(fs.readFileSync(csv, 'utf8'), fs.readFileSync(shippedCsv, 'utf8'), 'the package\'s songs.csv in place');
  await page.keyboard.press('Escape');
  await page.locator('#update-overlay').waitFor({ state: 'hidden' });
  await findByReading(page, 'after the reinstall');
});
