// ALT+X then Y end the program and its own browser as closing the browser's window would: the
// browser closes itself, so nothing of it stays in the program's TMPDIR and its profile is not left
// locked for the next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveXdotool, ownBrowserRoot, startDesktop, startOwnBrowserProgram, untilPageTakesKeys,
         waitForBoot } from './desktop.mjs';
import { demoTool, waitFor } from './program.mjs';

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
