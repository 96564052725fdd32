// Closing the program during a remote-support session asks first, in a question box on the X
// display. While that box waits for a person, a signal still ends the program, and so does the
// page's stop of the session: the question takes its default answer (close, and end the session).
// Under a window manager the question is the main window's own, stands above it with the keys
// and drawn whole, and the page takes no keys while it stands.
// An open-file dialog, which no signal closes, does not keep the program: it stands beside the
// window thread, which closes the program in its own order, whichever choice of a file opened it.
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { connectMainPage, haveOpenbox, haveXdotool, haveXUtils, mainWindow, ownBrowserRoot, screenShot, startDesktop,
         startOwnBrowserProgram, waitForBoot, windowGeometry } from './desktop.mjs';
import { openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';
import { letSessionIn, refusingPort, startViewer, startXvfb, supportSetup } from './remote_stand_ins.mjs';

// The titles of the windows shown on the display.
function shownWindowTitles(display) {
  const env = { ...process.env, DISPLAY: display, LANG: 'C.UTF-8' };
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env }).toString().split('\n');
  } catch {
    return [];  // none shown
  }
  return ids.filter(Boolean).map((id) => {
    try {
      return execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { env }).toString();
    } catch {
      return '';
    }
  });
}

// A session let in by the agent, then the operator's close: the question box shows and waits.
async function closeDuringSession(t, name) {
  const { root, viewer, display, env } = await supportSetup(t, name);
  const { child, page } = await openProgramPage(t, root, env);
  await letSessionIn(page, viewer, root);

  const quit = page.locator('#quit-confirm');
  await page.click('button[title^="종료 (ALT+X)"]');
  await quit.locator('button', { hasText: '예 (Y)' }).click();
  await waitFor(() => shownWindowTitles(display).some((n) => n.includes('원격지원 중입니다')), 'the question box');
  // Nobody answers: the program waits.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(child.exitCode, null);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { root, child, page, exited };
}

// The program's end, or nothing when it has not ended within a generous bound.
function endWithin(exited, ms) {
  return Promise.race([exited, new Promise((r) => setTimeout(() => r(null), ms))]);
}

test('a signal ends the program while the close question of a session waits', async (t) => {
  if (!fs.existsSync('/usr/bin/xdotool')) return t.skip('xdotool is not installed');
  const { child, exited } = await closeDuringSession(t, 'close-signal');
  const sent = performance.now();
  child.kill('SIGTERM');
  assert.deepEqual(await endWithin(exited, 30000), { code: 0, signal: null });
  t.diagnostic(`the program ended ${(performance.now() - sent).toFixed(0)} ms after the signal`);
});

test("the page's stop of the session ends the program while the close question waits", async (t) => {
  if (!fs.existsSync('/usr/bin/xdotool')) return t.skip('xdotool is not installed');
  const { root, page, exited } = await closeDuringSession(t, 'close-stop');
  // The page takes no clicks while the question stands: its banner's command is sent as it is.
  await waitFor(() => page.evaluate(() => programDialogOpen), 'the page told of the question');
  await page.evaluate(() => pagePost('REMOTE_SUPPORT_STOP'));
  assert.deepEqual(await endWithin(exited, 30000), { code: 0, signal: null });
  // The session ended for good: no rejoin at the next start.
  assert.equal(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), false);
  assert.ok(readLog(root).includes('[창] 기다릴 수 없는 요청이 와서 메시지 상자를 기본 답으로 닫음 - [원격지원 중입니다]'));
});

// Under openbox, with the program's own browser: the question belongs to the main window
// (WM_TRANSIENT_FOR), stands above it with the keys, drawn whole, while the page takes no keys; a
// second close asks nothing more, and Return answers "예": the program is laid down and the
// session goes on.
test('the close question of a session stands over the main window, drawn whole, and Return answers it',
     { skip: (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox') || (!haveXUtils && 'no xprop') },
     async (t) => {
  const root = ownBrowserRoot(t, 'tavelo-e2e-close-question-');
  const viewer = await startViewer(t);
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  fs.writeFileSync(path.join(root, 'system', 'support.cfg'), `host=127.0.0.1\nport=${viewer.port}\n`);
  const deadPort = await refusingPort();
  const { display, xdo } = await startDesktop(t, { windowManager: 'openbox', size: '1024x768' });
  const run = startOwnBrowserProgram(root, display, {
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
    TAVELO_WEB_BASE: `127.0.0.1:${deadPort}`, TAVELO_NET_PROBE: `127.0.0.1:${deadPort}`,
  });
  await waitForBoot(root, run);
  const { page, errors } = await connectMainPage(t, root);
  const log = () => readLog(root);
  const until = (fn, what, ms) => waitFor(fn, what, ms).catch((e) => { throw new Error(`${e.message}; the log ends: ${log().slice(-3000)}`); });
  await letSessionIn(page, viewer, root, until);

  const env = { ...process.env, DISPLAY: display };
  const xprop = (...args) => execFileSync('xprop', args, { env }).toString();
  const search = (...args) => { try { return xdo('search', '--onlyvisible', ...args).split('\n').filter(Boolean); } catch { return []; } };
  const TITLE = '원격지원 중입니다';
  const question = () => search('--pid', String(run.child.pid)).find((id) => {
    try { return xprop('-id', id, '_NET_WM_NAME').includes(TITLE); } catch { return false; }
  });
  const main = await mainWindow(xdo);
  const ownerOf = (id) => /# (0x[0-9a-f]+)/.exec(xprop('-id', id, 'WM_TRANSIENT_FOR'))?.[1];
  const stacking = () => (xprop('-root', '_NET_CLIENT_LIST_STACKING').split('#')[1] ?? '').split(',')
    .map((id) => Number(id.trim())).filter(Boolean);
  const above = (upper, lower) => { const s = stacking(); return s.includes(Number(lower)) && s.indexOf(Number(upper)) > s.indexOf(Number(lower)); };
  const active = () => { try { return xdo('getactivewindow'); } catch { return ''; } };

  // The operator's close (the page's quit) asks.
  await page.evaluate(() => pagePost('QUIT_APP'));
  const box = await until(question, 'the question', 60000);
  await until(() => ownerOf(box) === '0x' + Number(main).toString(16) && above(box, main) && active() === box,
              'the question the main window\'s own, above it with the keys', 60000)
    .catch((e) => { throw new Error(`${e.message} (owner ${ownerOf(box)}, main ${main}, active ${active()}, bottom to top ${stacking().join(' ')})`); });
  await until(() => page.evaluate(() => programDialogOpen), 'the page told of the question');
  await page.evaluate(() => pagePost('QUIT_APP'));
  await until(() => log().includes('[RS] 지원 중 닫기 요청 - 이미 묻고 있어 다시 묻지 않음'), 'the second close');

  // Drawn whole: its words (dark) and its mark (blue) on the screen where it stands, not a plain box.
  const place = windowGeometry(display, box);
  let seen = '';
  const drawn = () => {
    const shot = screenShot(display);
    let dark = 0, blue = 0;
    for (let y = place.y; y < place.y + place.height; y++)
      for (let x = place.x; x < place.x + place.width; x++) {
        const [r, g, b] = shot.rgb(x, y);
        if (r + g + b < 150) dark++;
        if (b > 150 && r < 80 && g < 80) blue++;
      }
    seen = `${dark} dark, ${blue} blue pixels`;
    return dark > 500 && blue > 50;
  };
  await until(drawn, 'the question drawn whole', 30000).catch((e) => { throw new Error(`${e.message} (${seen} in ${place.text})`); });

  // Return, where the keys are, answers "예".
  xdo('key', 'Return');
  await until(() => log().includes('[RS] 지원 중 닫기 요청 - 프로그램을 내려놓고 원격을 계속합니다'), 'the answer applied', 60000);
  await until(() => !question(), 'the question closed');
  await until(async () => !(await page.evaluate(() => programDialogOpen)), 'the page told the question closed');
  assert.ok(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), 'the session goes on');
  assert.deepEqual(errors, []);
  assert.equal(run.exited, null);
});

// Every choice of a file goes through the one open-file dialog: with any of them open, a signal
// ends the program through its whole close, not after the two seconds it gives the window thread
// to close.
const fileChoices = [
  { what: 'the singer keys of the older program', title: '옛 Quellor 남/여키 파일(USERKEY.CFG) 선택',
    button: (page) => page.locator('#settings-overlay button', { hasText: '남/여 키 파일 고르기…' }) },
  { what: 'the settings of the older program', title: '구프로그램 설정 파일 선택 (예: Quellor02.CFG)',
    button: (page) => page.locator('#settings-overlay button', { hasText: '설정 파일 고르기…' }) },
  { what: 'the top-bar picture', title: '상단 배경 이미지 선택', button: (page) => pictureButton(page, '메인 상단 이미지') },
  { what: 'the background picture', title: '하단 배경 이미지 선택', button: (page) => pictureButton(page, '바탕 이미지') },
];

// The "찾아보기" button of the settings row with this label.
function pictureButton(page, label) {
  return page.locator('#settings-overlay .sp-row')
    .filter({ has: page.getByText(label, { exact: true }) })
    .locator('button', { hasText: '찾아보기' });
}

for (const choice of fileChoices) {
  test(`a signal ends the program in its own order while the open-file dialog of ${choice.what} waits`, async (t) => {
    if (!fs.existsSync('/usr/bin/xdotool')) return t.skip('xdotool is not installed');
    const display = await startXvfb(t);
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-close-dialog-'));
    t.after(() => removeRoot(root));
    const { child, page } = await openProgramPage(t, root, { DISPLAY: display });
    await page.keyboard.press('Alt+Digit0');
    await choice.button(page).click();
    await waitFor(() => shownWindowTitles(display).some((n) => n.includes(choice.title)), 'the open-file dialog');
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const sent = performance.now();
    child.kill('SIGTERM');
    assert.deepEqual(await endWithin(exited, 30000), { code: 0, signal: null });
    t.diagnostic(`the program ended ${(performance.now() - sent).toFixed(0)} ms after the signal`);
    // The window thread, which the dialog does not hold, went through its close order, and the
    // program did not wait out the two seconds it gives a held window thread (read from its log,
    // which holds on a busy machine as a clock does not).
    const log = readLog(root);
    assert.ok(log.includes('[WM] 창 닫기 - 종료 순서 끝'), 'the close order done');
    assert.ok(!log.includes('ms 안에 닫히지 않아'), 'the program waited out its grace time');
  });
}
