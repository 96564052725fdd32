// ALT+X then Y end the program and its own browser as closing the browser's window would: the
// browser closes itself, so nothing of it stays in the program's TMPDIR and its profile is not left
// locked for the next start. The customer window's browser, turned off while the program runs, is
// closed the same way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, ownBrowserRoot, startDesktop, startOwnBrowserProgram,
         untilPageTakesKeys, waitForBoot } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { chromiumPath, customerDesktop, listed } from './customer_browser.mjs';

const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool');

// Whether `file` is there, a link that leads nowhere (as SingletonLock is) included.
function present(file) {
  try {
    fs.lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

test('ALT+X then Y leave nothing of the browser in TMPDIR and its profile unlocked', { skip }, async (t) => {
  const root = ownBrowserRoot(t, 'tavelo-e2e-quit-clean-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\npcScore=90\n');
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp);
  const { display, xdo } = await startDesktop(t, { size: '1024x768', repeatDelayMs: 1200 });
  const run = startOwnBrowserProgram(root, display, {
    TMPDIR: tmp,
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
  });
  await waitForBoot(root, run);
  const { page } = await connectMainPage(t, root);
  await untilPageTakesKeys(page, xdo, 'bare X');
  const profile = path.join(root, 'system', 'browser', 'main');
  assert.ok(present(path.join(profile, 'SingletonLock')), 'the running browser locks its profile');
  assert.notDeepEqual(fs.readdirSync(tmp), [], 'the running browser keeps files in TMPDIR');

  xdo('key', 'alt+x');
  await page.locator('#quit-confirm').locator('text=프로그램을 종료할까요?').waitFor();
  const asked = Date.now();
  xdo('key', 'y');
  await waitFor(() => run.exited !== null, 'the program ending on Y', 60000);
  t.diagnostic(`the program ended ${Date.now() - asked} ms after Y`);
  assert.equal(run.exited, 0);
  assert.deepEqual(fs.readdirSync(tmp), [], 'left in TMPDIR');
  assert.equal(present(path.join(profile, 'SingletonLock')), false, 'the profile still locked');
});

test('the customer window turned off leaves nothing of its browser in TMPDIR and its profile unlocked',
     { skip: skip || (!fs.existsSync(chromiumPath) && 'no Chromium') || (!haveOpenbox && 'no openbox') }, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cw-tmp-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  const { root, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-clean-', {
    env: { TMPDIR: tmp }, settings: 'customerMonitor=2\n',
  });
  await waitFor(() => readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page', 240000);
  const profile = path.join(root, 'system', 'browser', 'customer');
  assert.ok(present(path.join(profile, 'SingletonLock')), 'the running browser locks its profile');
  assert.notDeepEqual(fs.readdirSync(tmp), [], 'the running browser keeps files in TMPDIR');

  await page.keyboard.press('Control+F12');
  await waitFor(() => readLog(root).includes('[CW] OpenCustomerWindow(0)'), 'the window turned off');
  await waitFor(() => running().length === 0 && listed(display).length === 0, 'the customer browser gone', 60000);
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=0$/m);
  assert.deepEqual(fs.readdirSync(tmp), [], 'left in TMPDIR');
  assert.equal(present(path.join(profile, 'SingletonLock')), false, 'the profile still locked');
});
