// The browser that shows the page is part of the run, not its owner: killed (as an out-of-memory
// kill or a crash ends it) in the middle of a song, it is started again, the song plays on, and its
// page comes back with the song at its place. The operator's own close of the window through the
// window manager still ends the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, mainWindow, screenShotTool, startOneMonitorProgram } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { browserOf, count } from './renderers.mjs';
import { findSong, songScreen } from './song_page.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox');

test('the browser killed mid-song is started again, and its page shows the song at its place', { skip }, async (t) => {
  const { root, run, page } = await startOneMonitorProgram(t, true, 'tavelo-e2e-browser-back-', 'leadInMode=0\n');
  // 1006, the slowest demo song, plays for a while.
  await findSong(page, 1006);
  await page.keyboard.press('Insert');
  await waitFor(async () => { const s = await songScreen(page); return s.playing === 1 && s.tick > 0; }, 'song 1006 playing', 60000);
  const before = await songScreen(page);
  t.diagnostic('song length ' + before.total);
  const boots = count(readLog(root), BOOTED);
  const old = browserOf(root, 'main');
  assert.ok(old, 'the main browser');
  // The new browser writes its own port: the old one's is not read.
  fs.rmSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), { force: true });
  process.kill(old.pid, 'SIGKILL');
  await waitFor(() => readLog(root).includes('[PAGE] 화면 브라우저가 스스로 끝남'), 'the program noting the browser\'s end');
  await waitFor(() => count(readLog(root), BOOTED) > boots, 'the page booted in a new browser', 180000);
  const { page: back } = await connectMainPage(t, root);
  const shown = await waitFor(async () => {
    const s = await songScreen(back);
    return s.loaded && s.playing === 1 && s.tick > before.tick ? s : null;
  }, 'the song at its place on the new page');
  assert.equal(shown.title, before.title);
  assert.ok(browserOf(root, 'main').pid !== old.pid);
  const log = readLog(root);
  assert.doesNotMatch(log, /창 닫기 - 종료 순서 끝/);
  assert.doesNotMatch(log, /\[SONG\] 곡이 끝까지 연주됨/, 'the song played on, not ended');
  assert.equal(run.exited, null);
});

test('a window closed by the window manager still ends the program', { skip }, async (t) => {
  const { root, display, xdo, run } = await startOneMonitorProgram(t, true, 'tavelo-e2e-browser-close-');
  const id = await mainWindow(xdo);
  execFileSync(screenShotTool, ['close', id], { env: { ...process.env, DISPLAY: display } });
  await waitFor(() => run.exited !== null, 'the program ending', 60000);
  assert.equal(run.exited, 0);
  const log = readLog(root);
  assert.match(log, /\[WM\] 창 닫기 - 종료 순서 끝/);
  assert.doesNotMatch(log, /스스로 끝남/);
});
