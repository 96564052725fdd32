// With the customer window up on the second monitor, each page whose renderer is killed comes back
// by itself, as it does with one window: the main page loads again with its lists and takes the
// operator's keys, the customer page shows again, and the one not killed is left alone. The same
// when both renderers are killed at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, ownBrowserRoot, startTwoMonitorProgram,
         untilPageTakesKeys } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { count, renderersOf } from './renderers.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const READY = '[CW] *** 손님 화면 준비 완료 ***';
const ENDED = { main: '[PAGE] main 화면의 렌더러가 끝남', customer: '[CW] 손님 화면의 렌더러가 끝남' };
const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox');

for (const killed of [['main'], ['customer'], ['main', 'customer']]) {
  test(`with the customer window up, killed renderers of ${killed.join(' and ')} come back by themselves`, { skip }, async (t) => {
    const root = ownBrowserRoot(t, 'tavelo-e2e-two-back-');
    execFileSync(demoTool, [root], { stdio: 'ignore' });
    fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                     'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\ncustomerMonitor=2\n');
    const { xdo, run } = await startTwoMonitorProgram(t, root, 'openbox');
    // As long as the program itself waits for the customer browser (the tests' switch), which on a
    // busy machine may be minutes.
    await waitFor(() => readLog(root).includes(READY), 'the customer page', 600000)
      .catch((e) => { throw new Error(e.message + '; the log ends: ' + readLog(root).slice(-2000)); });
    const before = readLog(root);
    const boots = count(before, BOOTED), shown = count(before, READY);
    // Both pages' renderers found first, then killed together.
    const pids = killed.flatMap((name) => renderersOf(root, name));
    assert.ok(pids.length >= killed.length, 'the renderers of ' + killed.join(', '));
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    const killedAt = Date.now();
    for (const name of killed) {
      await waitFor(() => count(readLog(root), ENDED[name]) > count(before, ENDED[name]), 'the program noting ' + name);
      assert.match(readLog(root), new RegExp(ENDED[name].replace(/[[\]]/g, '\\$&') + ' \\(killed, 코드 9, 1분 안에 1번째\\) - 화면을 다시 불러옴'));
    }
    // The program asks for the reload at once: within 10 s of the kill on any machine. The page's
    // boot after it is the browser's work, a few seconds on an idle machine and more on a busy one,
    // so it gets as long as a browser's start does.
    const notedIn = Date.now() - killedAt;
    assert.ok(notedIn < 10000, `the reload was asked ${notedIn} ms after the kill`);
    if (killed.includes('main')) {
      await waitFor(() => count(readLog(root), BOOTED) > boots, 'the main page booted again', 120000);
      const { page } = await connectMainPage(t, root);
      await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0 &&
                                              Array.isArray(reservedQueue)).catch(() => false), 'the lists on the main page');
      t.diagnostic(`main page back with its lists ${Date.now() - killedAt} ms after the kill`);
      await untilPageTakesKeys(page, xdo, 'the main page back');
      xdo('key', 'F1');
      await waitFor(() => page.evaluate(() => getComputedStyle(document.getElementById('song-search-overlay')).display !== 'none'),
                    'F1 opening the search panel');
    }
    if (killed.includes('customer')) {
      await waitFor(() => count(readLog(root), READY) > shown, 'the customer page shown again', 120000);
    }
    const log = readLog(root);
    if (!killed.includes('main')) assert.equal(count(log, BOOTED), boots, 'the main page untouched');
    assert.doesNotMatch(log, /스스로 연 창을 닫음/);
    assert.equal(run.exited, null);
  });
}
