// A customer browser that ends by itself right after it shows its page, every time, is opened
// again once, then left closed (with one log line) until the operator chooses the monitor again;
// the monitor setting stays, and Ctrl+F12 still turns the window off. On an X server under openbox
// with two monitors; the program's customer browser is a stand-in that starts real Chromium and,
// while the test's marker file exists, ends it as soon as the program logs the page shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { haveOpenbox, screenShotTool } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);

const ready = '[CW] *** 손님 화면 준비 완료 ***';
const gaveUp = '[CW] 손님 화면 브라우저가 열리자마자 두 번 연달아 닫혀 다시 열지 않습니다 - 설정에서 모니터를 고르면 다시 엽니다';

test('a customer browser that ends right after showing its page is left closed after its second end, until the monitor is chosen again',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
             (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool'),
       timeout: 280000 }, async (t) => {
  const customer = `if [ -e "$TAVELO_ROOT/ends" ]; then
      shown() { grep -cF '${ready}' "$TAVELO_ROOT/system/debug_log.txt"; }
      before=$(shown)
      ${chromiumPath} --no-sandbox --disable-gpu "$@" &
      browser=$!
      while [ "$(shown)" -le "\${before:-0}" ]; do sleep 0.1; done
      kill $browser; wait; exit 3
    fi`;
  const { root, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-ends-', { customer });
  const marker = path.join(root, 'ends');
  fs.writeFileSync(marker, '');
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).includes(gaveUp), 'the window left closed', 180000);
  // Nothing opens it again by itself.
  await new Promise((r) => setTimeout(r, 4000));
  const log = readLog(root);
  const opens = count(log, '[CW] OpenCustomerWindow(2)');
  assert.ok(opens >= 2 && opens <= 3, log);
  assert.equal(count(log, ready), opens, log);
  assert.equal(count(log, gaveUp), 1, log);
  assert.equal(count(log, '[CW] 손님 화면 브라우저가 닫혔습니다 - 같은 모니터에 다시 엽니다'), opens - 1, log);
  assert.ok(!log.includes('웹뷰 생성 실패'), log);
  await waitFor(() => running().length === 0 && listed(display).length === 0, 'no customer browser nor window');
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=2$/m);

  // Choosing the monitor again opens it; this time its browser stays.
  fs.rmSync(marker);
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => count(readLog(root), ready) === opens + 1, 'the customer page again', 180000);
  assert.equal(running().length, 1);
  // Ctrl+F12 turns it off.
  await page.keyboard.press('Control+F12');
  await waitFor(() => readLog(root).includes('[CW] OpenCustomerWindow(0)'), 'the window turned off');
  await waitFor(() => running().length === 0 && listed(display).length === 0, 'its browser ended and its window gone');
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=0$/m);
});
