// A page that floods the program with debug notes, then the operator's key: headless Chromium on
// the real program's page, driven over a bare DevTools connection (Playwright's would watch every
// WebSocket frame and slow the browser down), posts NOTES "DBG:" notes as fast as it can, then
// ALT+0 is pressed at once. Prints how long the page took to post them, and how long after the
// flood's end the key's command ("PRESET_INFO", the settings panel opening) was logged.
//
//   node --experimental-websocket bench/page_flood.mjs [NOTES] [RUNS]
// TAVELO_BIN names the program (default build/tavelo). Goal: the command within 300 ms of the
// flood's end, on a quiet machine.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TAVELO_BIN ||= path.join(here, '..', 'build', 'tavelo');
const { startProgram, stopProgram, waitFor, readLog, removeRoot, removeDir } = await import('../tests/e2e/program.mjs');

const notes = Number(process.argv[2] || 250000);
const runs = Number(process.argv[3] || 3);
const COMMAND = '[WM] PRESET_INFO';

// The time of day of a log line "[hh:mm:ss.mmm] ..." as milliseconds of the local day.
const lineMs = (line) => {
  const m = /^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\]/.exec(line);
  return m ? ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]) : NaN;
};
const dayMs = (t) => {
  const d = new Date(t);
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
};

// A DevTools connection to the first page of a browser started with --remote-debugging-port=0.
async function connectPage(profile) {
  const port = await waitFor(() => fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0],
                             'the DevTools port');
  const target = await waitFor(async () => (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json())
    .find((t) => t.type === 'page' && t.url.startsWith('http://127.0.0.1')), 'the page');
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  let next = 1;
  const waiting = new Map();
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.id && waiting.has(m.id)) {
      waiting.get(m.id)(m);
      waiting.delete(m.id);
    }
  };
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    ws.send(JSON.stringify({ id, method, params }));
  });
  const evaluate = async (expression) => (await send('Runtime.evaluate', { expression, returnByValue: true })).result.result.value;
  return { send, evaluate, close: () => ws.close() };
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-bench-flood-'));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-bench-flood-profile-'));
const { child, address } = startProgram(root);
const browser = spawn('/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  `--user-data-dir=${profile}`, '--remote-debugging-port=0', await address], { stdio: 'ignore' });
try {
  await waitFor(() => readLog(root).includes('[BOOT] *** NavigationCompleted'), 'the boot', 120000);
  const page = await connectPage(profile);
  await waitFor(() => page.evaluate('typeof openSettingsPanel === "function"'), 'the page');
  for (let run = 1; run <= runs; run += 1) {
    await page.evaluate('settingsPanelOpen && closeSettingsPanel()');
    const before = readLog(root).length;
    const { start, end } = await page.evaluate(`(() => {
      const t0 = performance.timeOrigin + performance.now();
      for (let i = 0; i < ${notes}; i += 1) pagePost('DBG:FLOOD ' + i);
      return { start: t0, end: performance.timeOrigin + performance.now() };
    })()`);
    for (const [type, modifiers, key, code, keyCode] of [['rawKeyDown', 1, 'Alt', 'AltLeft', 18], ['rawKeyDown', 1, '0', 'Digit0', 48],
                                                          ['keyUp', 1, '0', 'Digit0', 48], ['keyUp', 0, 'Alt', 'AltLeft', 18]])
      await page.send('Input.dispatchKeyEvent', { type, modifiers, key, code, windowsVirtualKeyCode: keyCode });
    const line = await waitFor(() => readLog(root).slice(before).split('\n').find((l) => l.includes(COMMAND)),
                               'the command', 600000);
    const tail = readLog(root).slice(before).split('\n');
    const notesBefore = tail.slice(0, tail.findIndex((l) => l.includes(COMMAND))).filter((l) => l.includes('DBG:FLOOD')).length;
    await new Promise((r) => setTimeout(r, 3000));  // the count of the notes left out
    const counted = readLog(root).slice(before).split('\n').filter((l) => l.includes('건을 기록하지 않음'));
    console.log(`run ${run}: ${notes} notes posted in ${Math.round(end - start)} ms; the command logged ` +
                `${lineMs(line) - dayMs(end)} ms after the flood's end, ${notesBefore} note lines before it, ` +
                `${counted.length} count lines (${counted.map((l) => /(\d+)건/.exec(l)[1]).join(' ')})`);
  }
  page.close();
} finally {
  browser.kill();
  await stopProgram(child);
  await removeRoot(root);
  removeDir(profile);
}
