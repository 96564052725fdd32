// A customer browser that is slow to show its page is waited for, and one that never shows it is
// ended: on an X server under openbox with two monitors, the program's customer browser is a
// stand-in that starts real Chromium 30 s late, or one that opens a window that never shows the
// page. The wait is set by a test switch (long for the late browser, short for the one that never
// shows its page), so neither depends on how fast the machine starts a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { haveOpenbox, screenShotTool, windowGeometry } from './desktop.mjs';
import { demoSongNumbers, demoTool, readLog, waitFor } from './program.mjs';
import { MONITORS, chromiumPath, customerDesktop } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
  (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool');

// The windows the window manager lists, each with its place.
const listed = (display) => execFileSync(screenShotTool, ['listed'], { env: { ...process.env, DISPLAY: display } })
  .toString().split('\n').filter(Boolean).map((id) => ({ id, ...windowGeometry(display, id) }));
// (the X server has one monitor, which a full-screen window covers whole: a window on monitor 2
// covers its centre)
const onCustomerMonitor = (w) => {
  const { x, width, height } = MONITORS.customer;
  return w.x <= x + width / 2 && w.x + w.width > x + width / 2 && w.y <= height / 2 && w.y + w.height > height / 2;
};

test('a customer browser that shows its page 30 s after its start is used: customer mode, lyrics during a song, one window',
     { skip, timeout: 280000 }, async (t) => {
  const { root, page, display, running } = await customerDesktop(t, 'tavelo-e2e-cw-late-', {
    customer: 'sleep 30',
    env: { TAVELO_CUSTOMER_WAIT_S: '600', TAVELO_BROWSER_ARGS: '--remote-debugging-port=0' },
  });
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'), 'the late customer page', 240000);
  const log = readLog(root);
  assert.equal(count(log, '[CW] OpenCustomerWindow(2)'), 1, log);
  assert.equal(count(log, '[CW] 컨트롤러 콜백'), 1, log);
  assert.ok(log.includes('[CW] 컨트롤러 콜백 hr=0x00000000 c=1 hwnd=1'), log);
  assert.equal(running().length, 1);

  // The customer page, through its browser's DevTools port: in customer mode, with the song's lyrics.
  const portFile = path.join(root, 'system', 'browser', 'customer', 'DevToolsActivePort');
  const port = await waitFor(() => fs.readFileSync(portFile, 'utf8').split('\n')[0].trim(), 'the DevTools port');
  const cdp = await chromium.connectOverCDP('http://127.0.0.1:' + port);
  t.after(() => cdp.close().catch(() => {}));
  const cust = await waitFor(() => cdp.contexts().flatMap((c) => c.pages())
    .find((p) => { try { return new URL(p.url()).pathname === '/customer'; } catch { return false; } }), 'the customer page');
  await waitFor(() => cust.evaluate(() => window.__customerMode === 1), 'customer mode');
  await post(page, `START_SONG_ID:${demoSongNumbers(root)[0]}`);
  await waitFor(() => cust.evaluate(() => document.getElementById('big-lyrics').textContent.trim() !== ''),
                'lyrics on the customer page', 60000);

  // One window, on monitor 2.
  const windows = await waitFor(() => { const l = listed(display); return l.length === 1 && onCustomerMonitor(l[0]) && l; },
                                'one window on monitor 2').catch((e) => { throw new Error(e.message + ': ' + JSON.stringify(listed(display))); });
  assert.equal(windows.length, 1);
  assert.equal(running().length, 1);
  assert.ok(!readLog(root).includes('웹뷰 생성 실패'));
});

test('a customer browser that never shows its page is ended after the retries: an empty window on its monitor and the badge',
     { skip, timeout: 280000 }, async (t) => {
  // Its window opens on a blank page, never on the program's.
  const customer = `for a in "$@"; do shift; case "$a" in --app=*) set -- "$@" --app=about:blank ;; *) set -- "$@" "$a" ;; esac; done`;
  const { root, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-never-', {
    customer, env: { TAVELO_CUSTOMER_WAIT_S: '4' },
  });
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => count(readLog(root), '[CW] 컨트롤러 콜백 hr=0x800705B4 c=0 hwnd=1') === 3, 'three failed waits', 120000);
  const log = readLog(root);
  assert.equal(count(log, '[CW] OpenCustomerWindow(2)'), 3, log);
  assert.equal(count(log, '[CW] 모니터별 DPI 를 끄고 곧바로 다시 시도합니다 (hr=0x800705B4)'), 1, log);
  assert.equal(count(log, '[CW] 2초 뒤 한 번 다시 시도합니다'), 1, log);
  assert.equal(fs.readFileSync(path.join(root, 'customer.pids'), 'utf8').trim().split('\n').length, 3);

  // No customer browser left; nothing but the empty window on monitor 2; the badge on the main page.
  const failure = '손님 화면: 웹뷰 생성 실패 0x800705B4';
  const badge = () => page.evaluate(() => {
    const b = document.getElementById('test-audio-badge');
    return b.style.display === 'block' ? b.innerText : '';
  });
  const left = async () => {
    const windows = listed(display);
    return running().length === 0 && windows.length === 1 && onCustomerMonitor(windows[0]) &&
           await badge() === failure;
  };
  await waitFor(left, 'the browsers ended, the empty window and the badge')
    .catch(async (e) => { throw new Error(`${e.message}: running ${running()}, windows ${JSON.stringify(listed(display))}, badge ${await badge()}`); });
  // and so it stays (the badge of a failure that is retried goes after 4 s)
  await sleep(6000);
  assert.ok(await left(), `running ${running()}, windows ${JSON.stringify(listed(display))}, badge ${await badge()}`);
  assert.equal(count(readLog(root), '[CW] OpenCustomerWindow(2)'), 3);
  assert.ok(!readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'));
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=2$/m);

  // Turned off, the empty window goes too.
  await page.keyboard.press('Control+F12');
  await waitFor(() => listed(display).length === 0, 'no window left');
});
