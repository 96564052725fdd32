// A catalogue at the size cap reaches the page: songs.csv of 128 MiB (40,000 songs repeated, each
// with its MIDI file, well over a million rows) boots the page once, without a reload, and a number
// typed after F1 finds its song among them. Hand-placed songs, more than the page takes one by one,
// then reach it the way every whole-list change does: a sync at the cap refuses before it writes,
// and once the operator has made room the whole list, new songs in it, comes to the same page. A
// base package reinstall that brings a songs.csv at the cap does the same. Whole lists that come
// while the page is still taking the boot's (the pop songs' readings, a sync) wait, the newest in
// the place of the others, and the page keeps its stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { putBasePackage, startBoard } from './board.mjs';
import { demoSongNumbers, demoTool, openBrowser, readLog, removeRoot, startProgram, stopProgram, waitFor } from './program.mjs';

const kCapBytes = 128 * 1024 * 1024;
const kFirstSong = 10001;
const kSongs = 40000;
// Hand-placed songs that songs.csv does not list: the sync adds a first batch of 200 on its own,
// the rest (over 3000) as a whole new list.
const kFirstNew = kFirstSong + kSongs;
const kNew = 3500;
// The Korean reading of the pop songs' titles.
const kPopTitle = '바다';

// The demo library with its songs.csv replaced by one of exactly the cap: the header, then rows of
// songs 10001..50000 over and over (a row about as long as a real one), the bytes the next row
// would not fit filled with empty lines. Every song's MIDI file is a hard link to one demo song;
// the hand-placed songs are hard links to its MIDI and text files. The songs of `pop` are pop songs
// with English titles and a Korean text file whose readings give the row's own consonants and first
// line (as after an earlier start's patch of songs.csv). Returns the
// number of rows, and `cut`: the last row end that leaves `room` bytes below the cap, with the rows
// before it.
function writeCapCatalogue(root, room, pop = new Set()) {
  const system = path.join(root, 'system');
  const midi = path.join(system, 'P1001.MID');
  for (let n = kFirstSong; n < kFirstSong + kSongs; n++) fs.linkSync(midi, path.join(system, `P${n}.MID`));
  for (const n of pop) fs.writeFileSync(path.join(system, `E${n}.txt`), `${n}/p\n${kPopTitle}\n작사\n작곡\n가수\n>\n첫 줄 ${n}\n<\n`);
  for (let n = kFirstNew; n < kFirstNew + kNew; n++) {
    fs.linkSync(midi, path.join(system, `P${n}.MID`));
    fs.linkSync(path.join(system, 'P1001.txt'), path.join(system, `P${n}.txt`));
  }
  const header = fs.readFileSync(path.join(system, 'songs.csv'), 'utf8').split('\n')[0];
  const rows = [];
  for (let n = kFirstSong; n < kFirstSong + kSongs; n++) {
    rows.push(Buffer.from(pop.has(n) ? `${n},p,혼성,C/F/C,32,100,팝,Sea ${n},Sea ${n},,작사,작곡,Singer ${n},첫 줄 ${n},,,,,,ㅂㄷ,ㄱㅅ\n`
                                     : `${n},k,혼성,C/F/C,32,100,가요,노래 ${n},노래 ${n},,작사,작곡,가수 ${n % 977},` +
                                       `첫 줄 ${n},,,,,,ㄴㄹ,ㄱㅅ\n`));
  }
  const fd = fs.openSync(path.join(system, 'songs.csv.tmp'), 'w');
  let written = 0, count = 0;
  const cut = { bytes: 0, rows: 0 };
  const put = (bytes) => { fs.writeSync(fd, bytes); written += bytes.length; };
  put(Buffer.from(header + '\n'));
  let block = [], blockBytes = 0;
  for (let i = 0; ; i = (i + 1) % kSongs) {
    const row = rows[i];
    if (written + blockBytes + row.length > kCapBytes) break;
    if (written + blockBytes <= kCapBytes - room) Object.assign(cut, { bytes: written + blockBytes, rows: count });
    block.push(row);
    blockBytes += row.length;
    count++;
    if (blockBytes >= 1 << 20) {
      put(Buffer.concat(block));
      block = [];
      blockBytes = 0;
    }
  }
  put(Buffer.concat(block));
  put(Buffer.alloc(kCapBytes - written, '\n'));
  fs.closeSync(fd);
  fs.renameSync(path.join(system, 'songs.csv.tmp'), path.join(system, 'songs.csv'));
  assert.equal(fs.statSync(path.join(system, 'songs.csv')).size, kCapBytes);
  return { rows: count, cut };
}

const fileHash = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The program on `root` and its page in headless Chromium, both ended with test `t`; resolves once
// the page has taken the catalogue's `rows` songs. `loads` counts the page's loads.
async function openCapPage(t, root, rows, env = {}, options = {}) {
  const { child, address } = startProgram(root, env, options);
  t.after(() => stopProgram(child));
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  const state = { page, loads: 0 };
  page.on('load', () => state.loads++);
  await page.goto(await address);
  // The whole list reaches the page's initSongDb, which reports it.
  await waitFor(() => readLog(root).includes(`[WM] DB_READY:${rows}:`), `the page's ${rows} songs`, 280000);
  assert.equal(await page.evaluate(() => songDb.length), rows);
  return state;
}

// F1 and a song number: the search highlights that song, and finds no other.
async function findNumber(page, number) {
  await page.keyboard.press('F1');
  for (const digit of String(number)) await page.keyboard.press('Digit' + digit);
  await waitFor(() => page.evaluate((n) => document.querySelector('#song-search-results .search-row.sel .sc-id')?.textContent === n,
                                    String(number)),
                `song ${number} highlighted`);
  const hits = await page.evaluate(() => searchResults.map((s) => s.id));
  assert.ok(hits.length > 0 && hits.every((id) => id === number), JSON.stringify(hits.slice(0, 5)));
  await page.keyboard.press('Escape');
}

// How often the log says `what`.
const logCount = (root, what) => readLog(root).split(what).length - 1;

test('songs.csv at the cap: the page boots once, a number search finds its song, and a sync of hand-placed songs brings the whole list again',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cap-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const csv = path.join(root, 'system', 'songs.csv');
  // The demo's own songs are not in the new songs.csv: they are hand-placed songs too. Room for all
  // their rows, made from the demo songs' texts: twice a demo song's row each.
  const unlisted = demoSongNumbers(root).length + kNew;
  const demoRow = fs.readFileSync(csv, 'utf8').split('\n').find((line) => line.startsWith('1001,'));
  const { rows, cut } = writeCapCatalogue(root, unlisted * 2 * Buffer.byteLength(demoRow + '\n'));
  assert.ok(rows > 1000000, `${rows} rows`);

  const cap = await openCapPage(t, root, rows);
  const { page } = cap;
  await findNumber(page, 12345);

  // One page load, one boot: the stream was never given up.
  const dbReady = () => logCount(root, '[WM] DB_READY:');
  assert.equal(cap.loads, 1);
  assert.equal(logCount(root, '[BOOT] NavigationCompleted'), 1);
  assert.equal(dbReady(), 1);

  // The sync from the settings panel. A press while the last one is still ending says so and
  // starts nothing: it is pressed again.
  const badge = () => page.evaluate(() => document.getElementById('test-audio-badge').innerText);
  const syncs = () => logCount(root, '[SYNC] 수동 실행 시작');
  await page.keyboard.press('Alt+Digit0');
  const syncButton = page.locator('#settings-overlay .sp-row', { hasText: '목록에 없는 곡 반영' }).locator('button', { hasText: '지금 반영' });
  const sync = async () => {
    const before = syncs();
    await syncButton.click();
    await waitFor(async () => {
      if (syncs() > before) return true;
      if ((await badge()).includes('이미 진행 중')) await syncButton.click();
      return false;
    }, 'the sync to start');
  };

  // A catalogue at the cap takes no new row: the sync says why and leaves the file as it was.
  const atCap = fileHash(csv);
  await sync();
  await waitFor(async () => (await badge()).startsWith('목록 반영 실패: songs.csv 에 쓰지 못했습니다 - ') &&
                            (await badge()).includes('최대 128 MB를 넘어 쓰지 않음'), 'the refusal at the cap', 120000);
  assert.equal(fs.statSync(csv).size, kCapBytes);
  assert.equal(fileHash(csv), atCap);

  // The operator drops repeated rows at the end: every song stays listed, and the new ones fit.
  fs.truncateSync(csv, cut.bytes);
  const total = cut.rows + unlisted;
  await sync();
  // The rest of the hand-placed songs, more than 3000, send the whole list to the same page.
  await waitFor(() => readLog(root).includes(`[WM] DB_READY:${total}:`), `the page's ${total} songs`, 400000);
  assert.equal(await page.evaluate(() => songDb.length), total);
  assert.ok(fs.statSync(csv).size <= kCapBytes, `songs.csv of ${fs.statSync(csv).size} bytes`);
  await page.keyboard.press('Escape');
  await findNumber(page, kFirstNew + kNew - 1);

  // Still the one page load; the page took the whole list once more, and only once.
  assert.equal(cap.loads, 1);
  assert.equal(logCount(root, '[BOOT] NavigationCompleted'), 1);
  assert.equal(dbReady(), 2);
});

// An init script: the page's channel takes every numbered frame from the first table call (the
// boot's song list) on as a page still reading a large frame does: it has not yet had them, and
// acknowledges none, until window.__releaseFrames(). `window.__frameHeads` records the start of
// every numbered frame as it arrives.
function holdFramesFromTheFirstList() {
  const Native = window.WebSocket;
  const held = [];
  let holding = true;
  window.__frameHeads = [];
  window.__releaseFrames = () => {
    holding = false;
    for (const [handler, event] of held.splice(0)) handler(event);
  };
  window.WebSocket = class extends Native {
    set onmessage(handler) {
      super.onmessage = (event) => {
        const d = event.data;
        const head = typeof d === 'string' ? d.slice(0, 60)
          : new TextDecoder().decode(new Uint8Array(d, 0, Math.min(60, d.byteLength)));
        if (head[0] === 'A' || head[0] === 'X') return handler(event);  // not numbered
        window.__frameHeads.push(head);
        if (holding && (held.length || head[0] === 'T')) held.push([handler, event]);
        else handler(event);
      };
    }
  };
}

test('whole lists at the cap while the page is still taking the first: the newest takes the place of the waiting one, and the page keeps its stream',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cap-lists-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const csv = path.join(root, 'system', 'songs.csv');
  const unlisted = demoSongNumbers(root).length + kNew;
  const demoRow = fs.readFileSync(csv, 'utf8').split('\n').find((line) => line.startsWith('1001,'));
  const pop = new Set([kFirstSong, kFirstSong + 1, kFirstSong + 2]);
  const { cut } = writeCapCatalogue(root, unlisted * 2 * Buffer.byteLength(demoRow + '\n'), pop);
  // Room for the hand-placed songs; no Korean index yet: it is built in the background, and the
  // page then gets the whole list again with the pop songs' readings.
  fs.truncateSync(csv, cut.bytes);
  assert.ok(!fs.existsSync(path.join(root, 'system', 'popko.idx')));
  const total = cut.rows + unlisted;

  // The browser first, so that the page loads well before the background work begins.
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  await page.addInitScript(holdFramesFromTheFirstList);
  let loads = 0;
  page.on('load', () => loads++);
  const { child, address } = startProgram(root);
  t.after(() => stopProgram(child));
  await page.goto(await address);
  const log = () => readLog(root);
  const dbReady = () => logCount(root, '[WM] DB_READY:');

  // The pop songs' readings come as a whole list while the page has not yet had the boot's.
  await waitFor(() => /팝송 한글검색: 화면 곡목록 갱신 \d+곡/.test(log()), 'the readings\' whole list', 400000);
  const booted = log().indexOf('[BOOT] NavigationCompleted');
  assert.ok(booted >= 0 && booted < log().search(/팝송 한글검색: 화면 곡목록 갱신/));
  assert.equal(dbReady(), 0);

  // The sync of hand-placed songs meanwhile: 200 merged while that list waits, then the rest as a
  // whole list, which takes its place.
  await page.keyboard.press('Alt+Digit0');
  await page.locator('#settings-overlay .sp-row', { hasText: '목록에 없는 곡 반영' }).locator('button', { hasText: '지금 반영' }).click();
  await waitFor(() => log().includes('화면 곡목록 갱신: 새 곡 200곡만 반영'), 'the merge of the first 200', 400000);
  await waitFor(() => log().includes(`손으로 넣은 곡 반영(나머지): ${unlisted - 200}곡 처리 완료`), 'the rest of the sync', 400000);
  // A note from the page, taken by the program after it has sent the sync's whole list on.
  await page.evaluate(() => window.chrome.webview.postMessage('DBG:lists-posted'));
  await waitFor(() => log().includes('[WM] DBG:lists-posted'), 'the page\'s note', 120000);
  assert.equal(dbReady(), 0);

  // The page takes what it was sent: the boot's list, then the newest one only.
  await page.evaluate(() => window.__releaseFrames());
  await waitFor(() => log().includes(`[WM] DB_READY:${total}:`), `the page's ${total} songs`, 400000);
  assert.equal(await page.evaluate(() => songDb.length), total);
  const lists = await page.evaluate(() => window.__frameHeads.filter((h) => /^T\d+ initSongDb /.test(h)).length);
  assert.equal(lists, 2);
  assert.equal(await page.evaluate(() => window.__frameHeads.filter((h) => h.includes('mergeSongDb')).length), 0);
  assert.equal(dbReady(), 2);
  assert.ok(log().includes(`[WM] DB_READY:${cut.rows}:`));

  // The newest list: the merged songs and the rest of the hand-placed ones, and the pop songs with
  // their readings, found by their Korean title.
  await page.keyboard.press('Escape');
  await findNumber(page, kFirstNew);
  await findNumber(page, kFirstNew + kNew - 1);
  // F1 and the consonants of the Korean title: the pop songs, shown by their Korean title.
  await page.keyboard.press('F1');
  for (const code of ['KeyQ', 'KeyE']) await page.keyboard.press(code);  // ㅂㄷ
  await waitFor(() => page.evaluate(() => searchQuery === 'ㅂㄷ' && searchResults.length > 0), 'the pop songs found', 120000);
  const hits = await page.evaluate(() => searchResults.map((s) => [s.id, s.koTitle]));
  assert.ok(hits.every(([id, title]) => pop.has(id) && title === kPopTitle), JSON.stringify(hits.slice(0, 5)));
  await waitFor(() => page.evaluate(() => document.querySelector('#song-search-results .search-row.sel')?.textContent.includes('바다')),
                'the Korean title in the list');
  await page.keyboard.press('Escape');

  // One page load, one boot throughout.
  assert.equal(loads, 1);
  assert.equal(logCount(root, '[BOOT] NavigationCompleted'), 1);
});

// The program built with the tests' own release key, which takes the packages signed with its private half.
const testKeyProgram = process.env.TAVELO_TEST_KEY_BIN;
// A song that only the base package brings: its row in the package's songs.csv, its MIDI file.
const kPackaged = 60001;

test('a base package reinstall at the cap brings its songs.csv, at the cap too, to the page without a reload',
     { skip: (!demoTool && 'no demo library generator') || (!testKeyProgram && 'no program with the tests\' key') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cap-base-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'license.cfg'), 'mb_id=kim\r\nmb_pw=pw\r\n');
  const csv = path.join(root, 'system', 'songs.csv');
  const packagedRow = Buffer.from(`${kPackaged},k,혼성,C/F/C,32,100,가요,기초 노래,기초 노래,,작사,작곡,기초 가수,첫 줄,,,,,,ㄱㅊ,ㄱㅊ\n`);
  const { rows, cut } = writeCapCatalogue(root, packagedRow.length);

  // The package on the board's data room, signed with the tests' key: the base marker, the new
  // song's MIDI file, and a songs.csv of exactly the cap that lists the new song in the last row.
  const board = startBoard(t, []);
  const stage = path.join(board.dir, 'stage');
  fs.mkdirSync(path.join(stage, 'pxr'), { recursive: true });
  fs.mkdirSync(path.join(stage, 'system'));
  fs.copyFileSync(path.join(root, 'pxr', 'DS1-P1.MID'), path.join(stage, 'pxr', 'DS1-P1.MID'));
  fs.copyFileSync(path.join(root, 'system', 'P1001.MID'), path.join(stage, 'system', `P${kPackaged}.MID`));
  const packagedCsv = path.join(stage, 'system', 'songs.csv');
  fs.copyFileSync(csv, packagedCsv);
  fs.truncateSync(packagedCsv, cut.bytes);
  fs.appendFileSync(packagedCsv, packagedRow);
  fs.appendFileSync(packagedCsv, Buffer.alloc(kCapBytes - cut.bytes - packagedRow.length, '\n'));
  putBasePackage(board, stage, ['pxr/DS1-P1.MID', `system/P${kPackaged}.MID`, 'system/songs.csv']);
  const port = await board.listening();

  const cap = await openCapPage(t, root, rows, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem') }, { program: testKeyProgram });
  const { page } = cap;
  // The start's own song update finds an empty board.
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 240000);

  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('input[name="upd-mode"][value="zip"]').check();
  await page.locator('#update-start-btn').click();
  const status = () => page.locator('#update-status').textContent();
  await waitFor(async () => (await status()) === '기초파일(zip) 설치가 완료되었습니다.' || (await status()).startsWith('실패'),
                'the reinstall to end', 600000);
  assert.equal(await status(), '기초파일(zip) 설치가 완료되었습니다.');
  // The whole list came before the dialog's "done": the page holds the package's song already (the
  // boot's list had as many rows, so the count alone would not tell).
  assert.deepEqual(await page.evaluate((n) => [songDb.length, songDb.some((s) => s.id === n)], kPackaged), [cut.rows + 1, true]);
  assert.equal(fileHash(csv), fileHash(packagedCsv));
  await page.keyboard.press('Escape');
  await findNumber(page, kPackaged);

  // One page load throughout; the page took the whole list twice: the boot, the reinstall.
  assert.equal(cap.loads, 1);
  assert.equal(logCount(root, '[BOOT] NavigationCompleted'), 1);
  await waitFor(() => logCount(root, `[WM] DB_READY:${cut.rows + 1}:`) === 2, 'the page\'s report of the reinstalled list');
  assert.equal(logCount(root, '[WM] DB_READY:'), 2);
});
