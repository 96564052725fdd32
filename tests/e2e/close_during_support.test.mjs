// Closing the program during a remote-support session asks first, in a question box on the X
// display. While that box waits for a person, a signal still ends the program, and so does the
// page's stop of the session: the question takes its default answer (close, and end the session).
// An open-file dialog, which no signal closes, does not keep the program: it stands beside the
// window thread, which closes the program in its own order, whichever choice of a file opened it.
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';
import { frame, startXvfb, supportSetup } from './remote_stand_ins.mjs';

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
  await page.keyboard.press('Alt+KeyS');
  await page.locator('#rs-overlay').waitFor({ state: 'visible', timeout: 20000 });
  await page.locator('#rs-ok').click();
  await waitFor(() => viewer.frames.some((f) => f.type === 1), 'the hello');
  viewer.socket.write(frame(0x81));
  await page.locator('#rs-banner button').waitFor({ state: 'visible' });
  await waitFor(() => fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), 'the session under way');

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
  await page.locator('#rs-banner button').click();
  assert.deepEqual(await endWithin(exited, 30000), { code: 0, signal: null });
  // The session ended for good: no rejoin at the next start.
  assert.equal(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), false);
  assert.ok(readLog(root).includes('[창] 기다릴 수 없는 요청이 와서 메시지 상자를 기본 답으로 닫음 - [원격지원 중입니다]'));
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
