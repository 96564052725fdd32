// The boot of a large catalogue gives the page's thread back in pieces: with 60,000 songs, a
// question asked of the page over a DevTools pipe every 100 ms, as the program's page watch asks,
// is answered while the song list is still being taken (between its arrival and the page's
// DB_READY), and a number typed after F1 as the list arrives finds its song. The longest wait for
// an answer is printed (a measure, not a limit: a busy machine stretches it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPipeBrowser } from './devtools_pipe.mjs';
import { demoTool, readLog, removeRoot, startProgram, stopProgram, waitFor } from './program.mjs';

const kSongs = 60000;
const kFirstSong = 10001;

// The demo library with songs.csv replaced by one of kSongs songs (about a real row's length, every
// fifth with an English title), each with its MIDI file (a hard link to a demo song's).
function writeLargeCatalogue(root) {
  const system = path.join(root, 'system');
  const midi = path.join(system, 'P1001.MID');
  const header = fs.readFileSync(path.join(system, 'songs.csv'), 'utf8').split('\n')[0];
  const rows = [header];
  for (let n = kFirstSong; n < kFirstSong + kSongs; n++) {
    fs.linkSync(midi, path.join(system, `P${n}.MID`));
    const title = n % 5 ? `사랑의 노래 ${n}` : `Love Song Number ${n}`;
    rows.push(`${n},k,혼성,C/F/C,32,100,가요,${title},${title},,작사,작곡,가수 ${n % 977},첫 줄 가사 ${n},,,,,,ㅅㄹㅇㄴㄹ,ㄱㅅ`);
  }
  fs.writeFileSync(path.join(system, 'songs.csv.tmp'), rows.join('\n') + '\n');
  fs.renameSync(path.join(system, 'songs.csv.tmp'), path.join(system, 'songs.csv'));
}

// In the page, before its own scripts: when the song list's frame came (the first frame of more
// than a megabyte) and when the page said DB_READY, on the page's clock.
function markListTimes() {
  const marks = (window.__listMarks = {});
  const Native = window.WebSocket;
  window.WebSocket = function (url, protocols) {
    const ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
    ws.addEventListener('message', (e) => {
      if (marks.arrived === undefined && e.data instanceof ArrayBuffer && e.data.byteLength > 1 << 20) marks.arrived = performance.now();
    });
    return ws;
  };
  window.WebSocket.prototype = Native.prototype;
  const send = Native.prototype.send;
  Native.prototype.send = function (data) {
    if (typeof data === 'string' && data.startsWith('MDB_READY:') && marks.ready === undefined) marks.ready = performance.now();
    return send.call(this, data);
  };
}

test('a 60,000-song boot answers the page watch while the list is taken, and a number typed meanwhile finds its song',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-listboot-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  writeLargeCatalogue(root);

  const { child, address } = startProgram(root);
  t.after(() => stopProgram(child));
  const browser = await openPipeBrowser();
  t.after(() => browser.close());
  const evaluate = async (expression) => (await browser.call('Runtime.evaluate', { expression, returnByValue: true })).result.value;
  await browser.call('Page.addScriptToEvaluateOnNewDocument', { source: `(${markListTimes})();` });
  await browser.call('Page.navigate', { url: await address });

  // The watch's question, every 100 ms: the page's clock when it answered, and how long it took.
  const answers = [];
  let asking = true;
  const watch = (async () => {
    while (asking) {
      const askedAt = performance.now();
      const pageNow = await evaluate('performance.now()').catch(() => null);
      if (typeof pageNow === 'number') answers.push({ pageNow, wait: performance.now() - askedAt });
      await new Promise((r) => setTimeout(r, 100));
    }
  })();

  // F1 and a song number as soon as the list begins to come in.
  const song = kFirstSong + 43210;
  const key = async (key, code, keyCode, text) => {
    await browser.call('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key, code, windowsVirtualKeyCode: keyCode, text });
    await browser.call('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode });
  };
  await waitFor(() => evaluate('window.__listMarks.arrived !== undefined'), 'the song list arriving', 120000);
  await key('F1', 'F1', 112);
  for (const digit of String(song)) await key(digit, 'Digit' + digit, 48 + Number(digit), digit);

  await waitFor(() => readLog(root).includes(`[WM] DB_READY:${kSongs}:`), `the page's ${kSongs} songs`, 240000);
  await waitFor(() => readLog(root).includes('[BOOT] *** NavigationCompleted 정상 종료'), 'the boot');
  await waitFor(() => evaluate(`document.querySelector('#song-search-results .search-row.sel .sc-id')?.textContent === '${song}'`),
                `song ${song} highlighted`, 60000);
  assert.equal(await evaluate('JSON.stringify(searchResults.map((s) => s.id))'), JSON.stringify([song]));
  asking = false;
  await watch;

  const { arrived, ready } = await evaluate('window.__listMarks');
  assert.ok(arrived < ready, JSON.stringify({ arrived, ready }));
  const during = answers.filter((a) => a.pageNow > arrived && a.pageNow < ready);
  assert.ok(during.length > 0, `no answer between the list's arrival (${arrived.toFixed(0)} ms) and DB_READY (${ready.toFixed(0)} ms)`);
  const longest = Math.max(...answers.map((a) => a.wait));
  console.log(`list taken in ${(ready - arrived).toFixed(0)} ms, ${during.length} answers meanwhile; ` +
              `longest wait for an answer during the boot ${longest.toFixed(0)} ms`);
  assert.deepEqual(browser.errors, [], 'errors in the page');
});
