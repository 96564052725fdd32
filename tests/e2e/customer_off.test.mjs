// Ctrl+F12 while a delayed open of the customer window waits leaves the window off: within 1.5 s of
// the page's boot with the monitor saved, within the 300 ms of a failed start's first retry and
// within the 2 s of its second. On an X server under openbox with two monitors; the program's
// customer browser is a stand-in that fails at once, every time. 10 s after each Ctrl+F12 no window
// and no customer browser is left, the main page shows no failure, and the setting is 0.
//
// The boot's key is typed as soon as the page has loaded: the program takes it right after its boot
// of the page, while the open waits. A retry's key is typed as soon as the program logs the retry,
// and how soon it reaches the program is the machine's: a step whose key came only after the open
// had run is no test of the wait (the log tells), and ends its program; the steps run again on a
// new one, three programs at most.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { haveOpenbox, screenShotTool } from './desktop.mjs';
import { demoTool, readLog, stopProgram, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;
const post = (page, m) => page.evaluate((text) => window.chrome.webview.postMessage(text), m);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') ||
  (!haveOpenbox && 'no openbox') || (!screenShotTool && 'no screen picture tool');

const opened = '[CW] OpenCustomerWindow(2)';
const closed = '[CW] OpenCustomerWindow(0)';
const dropped = '[CW] 미뤄 둔 손님 화면 열기(2번 모니터)를 버림';
const off = '손님 화면 끔';

// The boot's step, then the retries': each chooses monitor 2, its start fails, and the key is typed
// once the log says the retry waits. `opens`: the opens of a step before its wait.
const RETRIES = [
  { name: 'the first retry (300 ms)', waits: '[CW] 모니터별 DPI 를 끄고 곧바로 다시 시도합니다', opens: 1 },
  { name: 'the second retry (2 s)', waits: '[CW] 2초 뒤 한 번 다시 시도합니다', opens: 1 },
];
const BOOT = { name: 'the boot\'s open', opens: 0 };
const STEPS = [BOOT, ...RETRIES];

// Every badge the main page is given, in order, from now on.
function recordBadges() {
  const b = document.getElementById('test-audio-badge');
  window.shownBadges = [];
  new MutationObserver(() => window.shownBadges.push(b.textContent)).observe(b, { childList: true });
}

test('Ctrl+F12 while the boot\'s open or a failed start\'s retry waits: no window, no browser, no failure shown, the setting 0',
     { skip, timeout: 840000 }, async (t) => {
  const landed = new Set();
  for (let run = 1; run <= 3 && landed.size < STEPS.length; run++) {
    const { root, child, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-off-', {
      customer: 'exit 1', settings: 'customerMonitor=2\n',
      loaded: async (p) => {
        await p.evaluate(recordBadges);
        await p.keyboard.press('Control+F12');
      },
    });
    const badge = () => page.evaluate(() => {
      const b = document.getElementById('test-audio-badge');
      return b.style.display === 'block' ? b.innerText : '';
    });
    // 10 s after the key of `step` (its log from `from` on, its badges from `badges` on): nothing
    // left; true when the key came while the open waited (it was dropped, after the step's opens).
    const leftOff = async (step, from, badges) => {
      const since = () => readLog(root).slice(from);
      await waitFor(() => since().includes(closed), `Ctrl+F12 during ${step.name}`);
      await sleep(10000);
      const log = since();
      const shown = await page.evaluate((n) => window.shownBadges.slice(n), badges);
      const state = `${step.name}, run ${run}: running ${running()}, windows ${JSON.stringify(listed(display))}, ` +
                    `badge ${await badge()}, badges ${shown}\n${log}`;
      assert.deepEqual(running(), [], state);
      assert.deepEqual(listed(display), [], state);
      assert.ok(!(await badge()).includes('웹뷰 생성 실패'), state);
      assert.equal(shown.at(-1), off, state);
      const after = log.slice(log.lastIndexOf(closed));
      assert.ok(!after.includes(opened) && !after.includes('[CW] 컨트롤러 콜백'), state);
      assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=0$/m, state);
      if (!log.includes(dropped) || count(log.slice(0, log.indexOf(dropped)), opened) !== step.opens) return false;
      assert.equal(count(log, dropped), 1, state);
      landed.add(step.name);
      return true;
    };
    let held = await leftOff(BOOT, 0, 0);
    for (const step of RETRIES) {
      if (!held) break;
      const from = readLog(root).length;
      const badges = await page.evaluate(() => window.shownBadges.length);
      await post(page, 'SET_CUSTOMER_MONITOR:2');
      // The key at once when the retry waits (the log is read every few milliseconds).
      for (const end = Date.now() + 240000; !readLog(root).slice(from).includes(step.waits); await sleep(5))
        if (Date.now() > end) throw new Error(`no wait for ${step.name}:\n${readLog(root).slice(from)}`);
      await page.keyboard.press('Control+F12');
      held = await leftOff(step, from, badges);
    }
    await page.close();
    await stopProgram(child);
  }
  assert.deepEqual(STEPS.map((s) => s.name).filter((n) => !landed.has(n)), [],
                   'Ctrl+F12 never reached the program while these waited');
});
