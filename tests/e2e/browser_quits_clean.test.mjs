// ALT+X then Y end the program and its own browser as closing the browser's window would: the
// browser closes itself, so nothing of it stays in the program's TMPDIR and its profile is not left
// locked for the next start. The customer window's browser, turned off while the program runs, is
// closed the same way. Nothing of a browser killed with -9, nor of the web login's browser, stays
// there either, also when the program is quit while the start's web login runs.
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
import { startBoard } from './board.mjs';
import { browserOf, browserWithProfile, count, processesOf } from './renderers.mjs';

const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool');

// A TMPDIR of the test's own for the program: a short one, as the browser's socket inside it must
// fit in a Unix socket path (a longer one sends the browsers to /tmp).
function ownTmp(t) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvq-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  return tmp;
}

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
  const tmp = ownTmp(t);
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
  const tmp = ownTmp(t);
  const { root, page, display, settingsFile, running } = await customerDesktop(t, 'tavelo-e2e-cw-clean-', {
    env: { TMPDIR: tmp }, settings: 'customerMonitor=2\n',
  });
  await waitFor(() => readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page', 240000);
  const profile = path.join(root, 'system', 'browser', 'customer');
  assert.ok(present(path.join(profile, 'SingletonLock')), 'the running browser locks its profile');
  assert.ok(fs.readdirSync(tmp).some((d) => fs.readdirSync(path.join(tmp, d)).length > 0),
            'the running browser keeps files in TMPDIR');

  await page.keyboard.press('Control+F12');
  await waitFor(() => readLog(root).includes('[CW] OpenCustomerWindow(0)'), 'the window turned off');
  await waitFor(() => running().length === 0 && listed(display).length === 0, 'the customer browser gone', 60000);
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=0$/m);
  // Its folder goes once the program has seen the last of its processes go. What stays is the
  // folder of the main window's stand-in browser, which runs on and writes nothing.
  const left = () => fs.readdirSync(tmp).flatMap((d) => [d, ...fs.readdirSync(path.join(tmp, d)).map((f) => `${d}/${f}`)]);
  await waitFor(() => left().length === 1, 'the customer browser\'s folder gone', 60000).catch(() => {});
  assert.equal(left().length, 1, 'left in TMPDIR: ' + left().join(', '));
  assert.equal(present(path.join(profile, 'SingletonLock')), false, 'the profile still locked');
});

// The program with its own browser on a demo library and a TMPDIR of the test's own, with a member
// account and a stand-in board to log in to (its login page without its form when `form` is
// false); `env` adds to its environment. Resolves once its page has booted.
async function startWithBoard(t, prefix, { form = true, env = {} } = {}) {
  const root = ownBrowserRoot(t, prefix);
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\npcScore=90\n');
  fs.writeFileSync(path.join(root, 'license.cfg'), 'mb_id=kim\r\nmb_pw=pw\r\n');
  const tmp = ownTmp(t);
  const board = startBoard(t, []);
  if (!form) board.setPosts([], { form });
  const port = await board.listening();
  const { display, xdo } = await startDesktop(t, { size: '1024x768', repeatDelayMs: 1200 });
  const run = startOwnBrowserProgram(root, display, {
    TMPDIR: tmp,
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
    TAVELO_WEB_BASE: `127.0.0.1:${port}`,
    TAVELO_WEB_CA: path.join(board.dir, 'cert.pem'),
    ...env,
  });
  await waitForBoot(root, run);
  return { root, tmp, board, xdo, run };
}

// ALT+N and start: a song update, which logs in to the board first. Resolves with the dialog's
// result and the log's lines of the run once it has ended, the dialog closed again.
async function updateOnce(page, root) {
  const from = readLog(root).length;
  const logins = count(readLog(root), 'GnuboardLoginViaWebView2 반환됨');
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('#update-start-btn').click();
  // (a login that times out takes the whole login limit)
  await waitFor(() => count(readLog(root), 'GnuboardLoginViaWebView2 반환됨') > logins, 'the login', 700000);
  // The program's own end of the run: a login that takes longer than the dialog's two minutes
  // without news makes the dialog stop waiting first, and the program's word comes after.
  const result = await waitFor(() => page.evaluate((gaveUp) => {
    const status = document.getElementById('update-status').textContent;
    return !updateRunning && !document.getElementById('update-start-btn').disabled && status !== gaveUp && status;
  }, '응답이 없어 대기를 멈췄습니다. 다시 눌러보세요.'), 'the update\'s end', 120000);
  await page.keyboard.press('Escape');
  await page.locator('#update-overlay').waitFor({ state: 'hidden' });
  return { result, log: readLog(root).slice(from) };
}

test('a browser killed, web logins that succeed, fail and time out, and the quit leave nothing in TMPDIR',
     { skip: skip || (!fs.existsSync(chromiumPath) && 'no Chromium') }, async (t) => {
  const { root, tmp, board, xdo, run } = await startWithBoard(t, 'tavelo-e2e-tmp-logins-');
  // The start's own logins (its song update among them) have ended.
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 700000);
  await waitFor(() => {
    const log = readLog(root);
    return count(log, 'RunWebView2LoginThread 진입') === count(log, 'RunWebView2LoginThread 완전히 끝남');
  }, 'the start\'s logins ending', 700000);
  assert.ok(count(readLog(root), 'RunWebView2LoginThread 진입') >= 1, 'a login at the start');

  // The main browser killed with -9, and started again by the program.
  const booted = count(readLog(root), 'NavigationCompleted 정상 종료');
  const old = browserOf(root, 'main');
  assert.ok(old, 'the main browser');
  fs.rmSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), { force: true });
  process.kill(old.pid, 'SIGKILL');
  await waitFor(() => count(readLog(root), 'NavigationCompleted 정상 종료') > booted, 'the page in a new browser', 300000);
  const { page } = await connectMainPage(t, root);
  // Only the running browser's folder stays, while the program runs.
  const onlyTheRunningBrowsers = () => waitFor(() => fs.readdirSync(tmp).length === 1, 'one folder in TMPDIR', 120000)
    .catch(() => assert.fail('in TMPDIR: ' + fs.readdirSync(tmp).join(', ')));
  await onlyTheRunningBrowsers();

  // A login that succeeds, one that times out (the login page has no form to send), and one that
  // fails (the board has gone, which the word names as such).
  const succeeded = await updateOnce(page, root);
  assert.doesNotMatch(succeeded.result, /로그인에 실패/);
  assert.match(succeeded.log, /cookie 비어있음=0/);
  await onlyTheRunningBrowsers();
  board.setPosts([], { form: false });
  const timedOut = await updateOnce(page, root);
  assert.match(timedOut.result, /로그인에 실패/);
  assert.match(timedOut.log, /타임아웃 도달/);
  await onlyTheRunningBrowsers();
  await board.stop();
  const failed = await updateOnce(page, root);
  assert.match(failed.result, /서버가 응답하지 않습니다/);
  assert.match(failed.log, /NavigationCompleted #1, success=0/);
  await onlyTheRunningBrowsers();

  await untilPageTakesKeys(page, xdo, 'bare X');
  xdo('key', 'alt+x');
  await page.locator('#quit-confirm').locator('text=프로그램을 종료할까요?').waitFor();
  xdo('key', 'y');
  await waitFor(() => run.exited !== null, 'the program ending on Y', 60000);
  assert.equal(run.exited, 0);
  assert.deepEqual(fs.readdirSync(tmp), [], 'left in TMPDIR');
});

// The start's web login (every start logs in for its update check) still under way when the
// operator quits: the board's login page has no form, which holds the login until its limit (here
// far longer than the test). The quit ends the login's browser beside the program's own and waits
// for it, within the quit's own bound: a browser that does not close is killed 5 s after the quit's
// request, and the program is gone a moment later. That bound is for a quiet machine; a busy one is
// given far more, short of the login's own limit, which a quit that waited for the login would reach.
const quitCeilingMs = 60000;
const quits = [
  { how: 'ALT+X then Y', quit: async ({ root, xdo, t }) => {
    const { page } = await connectMainPage(t, root);
    await untilPageTakesKeys(page, xdo, 'bare X');
    xdo('key', 'alt+x');
    await page.locator('#quit-confirm').locator('text=프로그램을 종료할까요?').waitFor();
    xdo('key', 'y');
  } },
  { how: 'SIGTERM', quit: async ({ run }) => { run.child.kill('SIGTERM'); } },
];
for (const { how, quit } of quits) {
  test(`${how} while the start's web login runs leaves nothing of its browser`,
       { skip: skip || (!fs.existsSync(chromiumPath) && 'no Chromium') }, async (t) => {
    const { root, tmp, xdo, run } = await startWithBoard(t, 'tavelo-e2e-quit-login-', {
      form: false, env: { TAVELO_LOGIN_TIMEOUT_S: '600' },
    });
    // The login browser has the login page, found no form in it, and waits for the next page.
    await waitFor(() => readLog(root).includes('NavigationCompleted #1, success=1'), 'the login page', 300000);
    const profile = path.join(root, 'system', 'wv2_login_cache');
    const login = browserWithProfile(profile);
    assert.ok(login, 'the login browser runs');
    assert.equal(fs.readdirSync(tmp).length, 2, 'the folders of the main and the login browser: ' + fs.readdirSync(tmp));
    assert.equal(count(readLog(root), 'RunWebView2LoginThread 완전히 끝남'), 0, 'the login ended before the quit');

    await quit({ root, xdo, run, t });
    const asked = Date.now();
    await waitFor(() => run.exited !== null, 'the program ending', quitCeilingMs);
    t.diagnostic(`the program ended ${Date.now() - asked} ms after the quit`);
    assert.equal(run.exited, 0);
    assert.deepEqual(fs.readdirSync(tmp), [], 'left in TMPDIR');
    const left = processesOf(login.pid, profile).map((p) => `${p.pid} ${p.args.join(' ').slice(0, 200)}`);
    assert.deepEqual(left, [], 'processes of the login browser left');
  });
}
