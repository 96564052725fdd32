// A customer browser that never shows its page is ended, and so are its retries: on an X server
// under openbox with two monitors, the program's customer browser is a stand-in that opens a
// Chromium window on a blank page. The program's wait is shortened by its test switch (the page
// never shows, however long it waits).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { haveOpenbox, screenShotTool } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed, onCustomerMonitor } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
  (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool');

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
  await waitFor(async () => listed(display).length === 0 && await badge() === '손님 화면 끔', 'no window left');
});
