// A customer browser that ends by itself soon after it shows its page, every time, is opened again
// once, then given up (with one log line) until the operator chooses the monitor again: nothing of
// it is left, only the program's own empty customer window stands on its monitor and the main page
// says why; the monitor setting stays. Ctrl+F12 then, while the window opens again after a single
// end, while it starts and while it shows leaves no window on that monitor. On an X server under
// openbox with two monitors; the program's customer browser is a stand-in that starts real Chromium
// and a helper that ignores SIGTERM and, while the test's marker file exists, ends Chromium the
// marker's seconds after the program logs the page shown (at once: often before its window is held).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { haveOpenbox, haveXUtils, screenShotTool } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed, onCustomerMonitor, windowTitle } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const ready = '[CW] *** 손님 화면 준비 완료 ***';
const why = '손님 화면 브라우저가 열리자마자 두 번 연달아 닫혀 다시 열지 않습니다 - 설정에서 모니터를 고르면 다시 엽니다';
const gaveUp = `[CW] ${why}`;
const reopens = '[CW] 손님 화면 브라우저가 닫혔습니다 - 같은 모니터에 다시 엽니다';
const off = '손님 화면 끔';

test('a customer browser that ends right after showing its page is given up after its second end, until the monitor is chosen again; Ctrl+F12 leaves no window in any state',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
             (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool') || (!haveXUtils && 'no xprop'),
       timeout: 600000 }, async (t) => {
  const customer = `if [ -e "$TAVELO_ROOT/ends" ]; then
      shown() { grep -cF '${ready}' "$TAVELO_ROOT/system/debug_log.txt"; }
      before=$(shown)
      sh -c 'trap "" TERM; exec sleep 600' &
      ${chromiumPath} --no-sandbox --disable-gpu "$@" &
      browser=$!
      while [ "$(shown)" -le "\${before:-0}" ]; do sleep 0.1; done
      sleep "$(cat "$TAVELO_ROOT/ends")"
      kill $browser; wait $browser; exit 3
    fi`;
  const { root, child, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-ends-', { customer });
  const marker = path.join(root, 'ends');
  const badge = () => page.evaluate(() => {
    const b = document.getElementById('test-audio-badge');
    return b.style.display === 'block' ? b.innerText : '';
  });
  // Every badge the main page is given, in order (a badge that is not lasting goes after a while).
  await page.evaluate(() => {
    const b = document.getElementById('test-audio-badge');
    window.shownBadges = [];
    new MutationObserver(() => window.shownBadges.push(b.textContent)).observe(b, { childList: true });
  });
  const badgesSince = (n) => page.evaluate((from) => window.shownBadges.slice(from), n);
  const state = async () => `running ${running()}, windows ${JSON.stringify(listed(display).map((w) => ({ ...w, title: windowTitle(display, w.id) })))}, badge ${await badge()}`;
  // Ctrl+F12: no browser nor window of the program left, the badge says so, the setting is 0.
  const turnOff = async (what) => {
    const before = count(readLog(root), '[CW] OpenCustomerWindow(0)');
    const badges = await page.evaluate(() => window.shownBadges.length);
    await page.keyboard.press('Control+F12');
    await waitFor(() => count(readLog(root), '[CW] OpenCustomerWindow(0)') > before, `Ctrl+F12 ${what}`);
    // (a reopen or retry that was pending has run by then)
    await sleep(3000);
    await waitFor(async () => running().length === 0 && listed(display).length === 0 &&
                              (await badgesSince(badges)).at(-1) === off, `nothing left after Ctrl+F12 ${what}`)
      .catch(async (e) => { throw new Error(`${e.message}: ${await state()}, badges ${await badgesSince(badges)}, all ${await badgesSince(0)}\n${readLog(root).slice(-4000)}`); });
    const log = readLog(root);
    assert.ok(log.lastIndexOf('[CW] OpenCustomerWindow(0)') > log.lastIndexOf('[CW] OpenCustomerWindow(2)'), what);
    assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=0$/m);
  };

  for (const seconds of ['1', '0']) {
    fs.writeFileSync(marker, seconds);
    const from = readLog(root).length;
    await post(page, 'SET_CUSTOMER_MONITOR:2');
    await waitFor(() => readLog(root).slice(from).includes(gaveUp), `given up (ends ${seconds} s after the page)`, 180000);
    const log = readLog(root).slice(from);
    const opens = count(log, '[CW] OpenCustomerWindow(2)');
    assert.ok(opens >= 2 && opens <= 3, log);
    assert.equal(count(log, ready), opens, log);
    assert.equal(count(log, gaveUp), 1, log);
    assert.equal(count(log, reopens), opens - 1, log);
    assert.ok(!log.includes('웹뷰 생성 실패'), log);
    // Nothing of the browser is left; only the empty customer window on monitor 2; the cause on the main page.
    const left = async () => {
      const windows = listed(display);
      return running().length === 0 && windows.length === 1 && onCustomerMonitor(windows[0]) &&
             windowTitle(display, windows[0].id) === 'Tavelo 손님화면' && await badge() === why;
    };
    await waitFor(left, 'the browser gone, the empty window and the badge')
      .catch(async (e) => { throw new Error(`${e.message}: ${await state()}`); });
    // and so it stays: nothing opens it again by itself.
    await sleep(4000);
    assert.ok(await left(), await state());
    assert.equal(count(readLog(root).slice(from), '[CW] OpenCustomerWindow(2)'), opens);
    assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=2$/m);
    await turnOff(`after the give-up (ends ${seconds} s after the page)`);
  }

  // A wait below that fails tells what the program logged of the customer window since `from`, its
  // last lines, and where the program's threads stand.
  const logSince = (from) => (e) => {
    const log = readLog(root);
    const lines = log.slice(from).split('\n').filter((l) => /\[CW\]|\[WM\] SET_CUSTOMER/.test(l));
    let stacks = `the program ended (${child.exitCode ?? child.signalCode})`;
    if (child.exitCode === null && child.signalCode === null) {
      try {
        stacks = execFileSync('gdb', ['-p', String(child.pid), '-batch', '-ex', 'thread apply all bt 15'],
                              { timeout: 120000, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
      } catch (err) {
        stacks = 'no stacks: ' + err.message;
      }
    }
    throw new Error(`${e.message}\n${lines.slice(-40).join('\n')}\nbrowsers ${running()}\nlast lines:\n` +
                    `${log.split('\n').slice(-25).join('\n')}\n${stacks}`);
  };

  // After a single end the window opens again by itself: Ctrl+F12 meanwhile leaves it closed.
  fs.writeFileSync(marker, '1');
  let from = readLog(root).length;
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).slice(from).includes(reopens), 'its first end', 180000).catch(logSince(from));
  await turnOff('after a single end');

  // While it starts, and while it shows.
  fs.rmSync(marker);
  from = readLog(root).length;
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).slice(from).includes('[CW] OpenCustomerWindow(2)'), 'the window opening').catch(logSince(from));
  await turnOff('while it starts');
  from = readLog(root).length;
  await post(page, 'SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).slice(from).includes(ready), 'the customer page again', 180000).catch(logSince(from));
  assert.equal(running().length, 1);
  await turnOff('while it shows');
});
