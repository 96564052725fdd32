// The page boot with a large catalogue, in headless Chromium: from the start of the program to
// the song list parsed and handed to the page's initSongDb, and the page's own share of it: its
// main-thread work from the start of the song frame's handling (the frame has arrived, as bytes)
// to the call, that is decoding its UTF-8 text, JSON.parse, the song objects and the call itself. These runs use a
// Playwright page, whose DevTools client copies every large frame and slows it; then the same
// boot in the browser the program starts itself, as an operator has it, from the program's start
// to the page's report that initSongDb has finished (its "DB_READY" in the program's log): the
// moment the list can be searched.
//
//   node bench/page_boot.mjs ROOT [RUNS]
// ROOT is an install root with a catalogue (bench_page_boot_root makes one); TAVELO_BIN names the
// program (default build/tavelo). bench/page-boot builds both and runs this with 60,000 songs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TAVELO_BIN ||= path.join(here, '..', 'build', 'tavelo');
const { openBrowser, readLog, startProgram, stopProgram, waitFor } = await import('../tests/e2e/program.mjs');

const root = process.argv[2];
const runs = Number(process.argv[3] || 5);
if (!root || !fs.existsSync(path.join(root, 'system', 'songs.csv'))) {
  console.error('usage: node bench/page_boot.mjs ROOT [RUNS] (ROOT with system/songs.csv)');
  process.exit(2);
}

// In the page, before its own scripts: the time each frame from the program starts to be
// handled, and the moment initSongDb receives the list.
function instrument() {
  const b = (window.__bench = {});
  const now = () => performance.timeOrigin + performance.now();
  const Native = window.WebSocket;
  window.WebSocket = function (url, protocols) {
    const ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
    ws.addEventListener('message', () => {
      b.frameAt = now();
    });
    return ws;
  };
  window.WebSocket.prototype = Native.prototype;
  window.addEventListener('load', () => {
    const page = window.initSongDb;
    window.initSongDb = function (list) {
      b.calledAt = now();
      b.songs = list.length;
      b.pageMs = b.calledAt - b.frameAt;
      if (typeof page === 'function') return page.apply(this, arguments);
    };
  }, true);
}

const browser = await openBrowser();
const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.context.newPage();
    await page.addInitScript(instrument);
    const startedAt = performance.timeOrigin + performance.now();
    const { child, address } = startProgram(root);
    try {
      await page.goto(await address);
      const b = await waitFor(async () => {
        const v = await page.evaluate(() => window.__bench);
        return v && v.calledAt ? v : null;
      }, 'initSongDb', 120000);
      const r = { total: b.calledAt - startedAt, page: b.pageMs, songs: b.songs };
      results.push(r);
      console.log(`run ${run}: ${r.songs} songs, program start to initSongDb ${r.total.toFixed(0)} ms, ` +
                  `page's share ${r.page.toFixed(0)} ms`);
    } finally {
      await page.close();
      await stopProgram(child);
    }
  }
} finally {
  await browser.close();
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const best = (xs) => Math.min(...xs);
const totals = results.map((r) => r.total);
const pages = results.map((r) => r.page);
console.log(`total (program start to initSongDb): median ${median(totals).toFixed(0)} ms, best ${best(totals).toFixed(0)} ms (goal 1000 ms)`);
console.log(`page's own work: median ${median(pages).toFixed(0)} ms, best ${best(pages).toFixed(0)} ms (goal 150 ms)`);

// The program's own browser, headless, without DevTools.
const standIn = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-bench-boot-')), 'browser.sh');
fs.writeFileSync(standIn, '#!/bin/sh\nexec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu "$@"\n', { mode: 0o755 });
// A log line's clock time ("[hh:mm:ss.mmm]") as milliseconds of the day.
const dayMs = (d) => ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
const direct = [];
for (let run = 1; run <= runs; run++) {
  const logFile = path.join(root, 'system', 'debug_log.txt');
  fs.rmSync(logFile, { force: true });
  const started = new Date();
  const { child, address } = startProgram(root, { TAVELO_BROWSER: standIn });
  address.catch(() => {});  // the program's own browser: no address is printed
  try {
    const m = await waitFor(() => /\[(\d\d):(\d\d):(\d\d)\.(\d{3})\] \[WM\] DB_READY:(\d+)/.exec(readLog(root)), 'DB_READY', 120000);
    const since = (h, mi, sec, milli) => {
      const ms = ((Number(h) * 60 + Number(mi)) * 60 + Number(sec)) * 1000 + Number(milli) - dayMs(started);
      return ms < 0 ? ms + 24 * 3600 * 1000 : ms;
    };
    const ms = since(m[1], m[2], m[3], m[4]);
    const page = /\[(\d\d):(\d\d):(\d\d)\.(\d{3})\] \[BOOT\] NavigationCompleted/.exec(readLog(root));
    direct.push(ms);
    console.log(`run ${run}: ${m[5]} songs, program start to the list searchable in its own browser ${ms} ms ` +
                `(the page loaded at ${page ? since(page[1], page[2], page[3], page[4]) : '?'} ms)`);
  } finally {
    await stopProgram(child);
  }
}
fs.rmSync(path.dirname(standIn), { recursive: true, force: true });
console.log(`program start to the list searchable, the program's own browser: median ${median(direct)} ms, best ${best(direct)} ms (goal 1000 ms)`);
