// The page keeps its connection to the program: with a song up, a connection cut by the program's
// side or a frame too large for it, the page comes back by itself without a reload, gets what
// the program sent meanwhile and still sends the operator's keys; a page caught in an error loop
// does not hold the operator's next command back nor fill the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';

const SONG = 1001;

// Before the page's own scripts: the times at which its connections opened and closed.
function recordConnections() {
  const Native = window.WebSocket;
  window.__opened = [];
  window.__closed = [];
  window.WebSocket = function (url) {
    const ws = new Native(url);
    ws.addEventListener('open', () => window.__opened.push(performance.now()));
    ws.addEventListener('close', () => window.__closed.push(performance.now()));
    return ws;
  };
  window.WebSocket.prototype = Native.prototype;
}

// The page's next command goes out as one frame of `bytes` bytes instead (as a page script that
// reached the socket itself could send; the page's own end refuses to send one).
function replaceNextFrame(bytes) {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.startsWith('M')) {
      WebSocket.prototype.send = send;
      return send.call(this, 'M' + 'x'.repeat(bytes - 1));
    }
    return send.call(this, data);
  };
  window.chrome.webview.postMessage('E2E_REPLACED');
}

test('a dropped page connection comes back by itself with a song up: nothing lost, no reload',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-reconnect-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const env = { TAVELO_TEST_COMMANDS: '1', TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}` };
  const { page, frames, pageErrors } = await openProgramPage(t, root, env, { initScript: recordConnections });
  const log = () => readLog(root);
  const count = (re) => (log().match(re) || []).length;
  const post = (m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  await post(`START_SONG_ID:${SONG}`);
  await waitFor(() => page.evaluate(() => window.__lastTick > 0 && songLoaded), 'the song on the page');
  await page.evaluate(() => { window.__mark = 'this document'; window.__got = []; });
  const boots = count(/\[BOOT\] \*\*\* NavigationCompleted/g);

  const cases = [
    // The program's side ends the connection, then sends two scripts while the page is away.
    { name: 'a cut on the program\'s side', drops: true,
      drop: (n) => post('TEST_CUT_PAGE_CONNECTION:' + [`window.__got.push('${n}a')`, `window.__got.push('${n}b')`].join('\u001f')) },
    // Over the size limit: thrown away by the program, the connection stays.
    { name: 'a 9 MB frame', drops: false, logged: /\[PAGE\] main 화면이 보낸 메시지가 너무 커서 버림 \(9437184바이트/,
      drop: () => page.evaluate(replaceNextFrame, 9 << 20) },
  ];
  for (const [i, c] of cases.entries()) {
    const [opened, closed] = await page.evaluate(() => [window.__opened.length, window.__closed.length]);
    const pitchUps = count(/\[WM\] PITCH_UP\r\n/g);
    await c.drop(i);
    if (c.drops) {
      const back = await waitFor(() => page.evaluate((n) => window.__opened[n], opened), c.name + ': the page back');
      const cut = await page.evaluate((n) => window.__closed[n], closed);
      t.diagnostic(`${c.name}: connected again ${(back - cut).toFixed(0)} ms after the drop`);
      assert.ok(back - cut < 2000, c.name + ': connected again within 2 s, not ' + (back - cut));
    } else {
      assert.equal(await page.evaluate(() => window.__closed.length), closed, c.name + ': the connection stays');
    }
    if (c.logged) await waitFor(() => c.logged.test(log()), c.name + ': the log line');
    // What the program sent while the page was away arrives, in order, once.
    await post(`TEST_SCRIPT_FROM_THREAD:window.__got.push('${i}c')`);
    const want = c.name.startsWith('a cut') ? [`${i}a`, `${i}b`, `${i}c`] : [`${i}c`];
    await waitFor(() => page.evaluate((w) => window.__got.slice(-w.length).join() === w.join(), want), c.name + ': the scripts');
    // The next key reaches the program, and its answer the page.
    const pitch = await page.evaluate(() => jsPitchTransposeSemitones);
    await page.keyboard.press(']');
    await waitFor(() => count(/\[WM\] PITCH_UP\r\n/g) === pitchUps + 1, c.name + ': the key in the program');
    await waitFor(() => page.evaluate((p) => jsPitchTransposeSemitones === p + 1, pitch), c.name + ': the key\'s answer');
    // The page is where it was: the same document, the song still up and playing.
    const tick = await page.evaluate(() => window.__lastTick);
    await waitFor(() => page.evaluate((was) => window.__lastTick > was, tick), c.name + ': ticks go on');
    assert.equal(await page.evaluate(() => window.__mark), 'this document', c.name + ': no reload');
    assert.equal(await page.evaluate(() => songLoaded), true, c.name);
    assert.equal(count(/\[BOOT\] \*\*\* NavigationCompleted/g), boots, c.name + ': no second boot');
  }
  assert.deepEqual(await page.evaluate(() => window.__got), ['0a', '0b', '0c', '1c']);
  assert.equal(count(/\[WM\] E2E_REPLACED/g), 0);
  assert.deepEqual(pageErrors, []);
});

// "[hh:mm:ss.mmm] " of a log line as milliseconds of the day.
function lineTime(line) {
  const m = /^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\]/.exec(line);
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
}

test('a page in an error loop does not hold the next command back and keeps the log short', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-errors-'));
  t.after(() => removeRoot(root));
  const { page } = await openProgramPage(t, root);
  // The boot over and a command answered: the program waits for the page, not the other way.
  await waitFor(() => readLog(root).includes('[BOOT] *** NavigationCompleted'), 'the boot');
  await page.evaluate(() => window.chrome.webview.postMessage('E2E_BEFORE_THE_LOOP'));
  await waitFor(() => readLog(root).includes('[WM] E2E_BEFORE_THE_LOOP'), 'a command before the loop');
  const faults = 50000;
  // Faults thrown one after another, each raised to the page's own error listener, then at once
  // the operator's next command.
  const end = await page.evaluate((n) => {
    for (let i = 0; i < n; i++) {
      try {
        null[i]();
      } catch (e) {
        window.dispatchEvent(new ErrorEvent('error', { error: e, message: e.message + ' ' + i, lineno: 1, colno: i }));
      }
    }
    const at = Date.now();
    window.chrome.webview.postMessage('E2E_AFTER_THE_LOOP');
    return at;
  }, faults);
  const line = await waitFor(() => readLog(root).split('\r\n').find((l) => l.includes('[WM] E2E_AFTER_THE_LOOP')), 'the command');
  const ended = new Date(end);
  const endOfDay = ((ended.getHours() * 60 + ended.getMinutes()) * 60 + ended.getSeconds()) * 1000 + ended.getMilliseconds();
  const late = lineTime(line) - endOfDay;
  t.diagnostic(`the command reached the program ${late} ms after the loop`);
  assert.ok(late < 200, 'the command came ' + late + ' ms after the loop');
  // A few faults one by one, the rest as one line.
  const summary = await waitFor(() => /\[WM\] DBG:PAGE_ERROR 오류 (\d+)건 더/.exec(readLog(root)), 'the summary line');
  const reported = readLog(root).split('\r\n').filter((l) => l.includes('[WM] DBG:PAGE_ERROR @'));
  assert.equal(reported.length + Number(summary[1]), faults);
  assert.ok(reported.length <= 20, reported.length + ' faults one by one');
});
