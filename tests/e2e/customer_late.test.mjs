// A customer browser that is slow to show its page is waited for: on an X server under openbox
// with two monitors, the program's customer browser is a stand-in that starts real Chromium 30 s
// late. The program's wait is raised by its test switch, so that the test does not depend on how
// fast the machine starts a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { haveOpenbox, screenShotTool } from './desktop.mjs';
import { demoSongNumbers, demoTool, readLog, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed, onCustomerMonitor } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
const skip = (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
  (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool');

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
  const cdp = await chromium.connectOverCDP('http://127.0.0.1:' + port, { timeout: 180000 });  // a busy machine's browser answers late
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
