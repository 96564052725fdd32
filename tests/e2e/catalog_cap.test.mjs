// A catalogue at the size cap reaches the page: songs.csv of 128 MiB (40,000 songs repeated, each
// with its MIDI file, well over a million rows) boots the page once, without a reload, and a number
// typed after F1 finds its song among them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openBrowser, readLog, removeRoot, startProgram, stopProgram, waitFor } from './program.mjs';

const kCapBytes = 128 * 1024 * 1024;
const kFirstSong = 10001;
const kSongs = 40000;

// The demo library with its songs.csv replaced by one of exactly the cap: the header, then rows of
// songs 10001..50000 over and over (a row about as long as a real one), the bytes the next row
// would not fit filled with empty lines. Every song's MIDI file is a hard link to one demo song.
// Resolves with the number of rows.
function writeCapCatalogue(root) {
  const system = path.join(root, 'system');
  const midi = path.join(system, 'P1001.MID');
  for (let n = kFirstSong; n < kFirstSong + kSongs; n++) fs.linkSync(midi, path.join(system, `P${n}.MID`));
  const header = fs.readFileSync(path.join(system, 'songs.csv'), 'utf8').split('\n')[0];
  const rows = [];
  for (let n = kFirstSong; n < kFirstSong + kSongs; n++) {
    rows.push(Buffer.from(`${n},k,혼성,C/F/C,32,100,가요,노래 ${n},노래 ${n},,작사,작곡,가수 ${n % 977},` +
                          `첫 줄 ${n},,,,,,ㄴㄹ,ㄱㅅ\n`));
  }
  const fd = fs.openSync(path.join(system, 'songs.csv.tmp'), 'w');
  let written = 0, count = 0;
  const put = (bytes) => { fs.writeSync(fd, bytes); written += bytes.length; };
  put(Buffer.from(header + '\n'));
  let block = [], blockBytes = 0;
  for (let i = 0; ; i = (i + 1) % kSongs) {
    const row = rows[i];
    if (written + blockBytes + row.length > kCapBytes) break;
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
  return count;
}

test('songs.csv at the cap: the page boots once and a number search finds its song',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cap-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const rows = writeCapCatalogue(root);
  assert.ok(rows > 1000000, `${rows} rows`);

  const { child, address } = startProgram(root);
  t.after(() => stopProgram(child));
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  let loads = 0;
  page.on('load', () => loads++);
  await page.goto(await address);

  // The whole list reaches the page's initSongDb, which reports it.
  await waitFor(() => readLog(root).includes(`[WM] DB_READY:${rows}:`), `the page's ${rows} songs`, 280000);
  assert.equal(await page.evaluate(() => songDb.length), rows);

  await page.keyboard.press('F1');
  for (const digit of '12345') await page.keyboard.press('Digit' + digit);
  await waitFor(() => page.evaluate(() => document.querySelector('#song-search-results .search-row.sel .sc-id')?.textContent === '12345'),
                'song 12345 highlighted');
  const hits = await page.evaluate(() => searchResults.map((s) => s.id));
  assert.ok(hits.length > 0 && hits.every((id) => id === 12345), JSON.stringify(hits.slice(0, 5)));

  // One page load, one boot: the stream was never given up.
  const log = readLog(root);
  assert.equal(loads, 1);
  assert.equal(log.split('[BOOT] NavigationCompleted').length - 1, 1);
  assert.equal(log.split('[WM] DB_READY:').length - 1, 1);
});
