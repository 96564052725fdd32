// The program's own windows wait on a person beside the room: while the open-file dialog or the
// close question of a remote-support session stands, both pages' song clocks go on, the song's end
// starts the reserved song and a main page loaded again boots; what the person chose is applied
// once the window closes. A second ask meanwhile opens no second window. With the program's own
// browser, a main page whose renderer is killed while the dialog stands comes back and boots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  collectScripts, demoTool, loadPageAgain, openBrowser, readLog, removeRoot, startProgram, stopProgram, waitFor,
} from './program.mjs';
import { connectMainPage, startOneMonitorProgram } from './desktop.mjs';
import { killRenderers } from './renderers.mjs';
import { letSessionIn, refusingPort, startViewer, startXvfb } from './remote_stand_ins.mjs';
import { playWithOneReserved, songScreen } from './song_page.mjs';

const haveXdotool = fs.existsSync('/usr/bin/xdotool');
const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool');
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const count = (text, part) => text.split(part).length - 1;

// The ids of the windows shown on `display` whose title holds `title`.
function windowsTitled(display, title) {
  const env = { ...process.env, DISPLAY: display, LANG: 'C.UTF-8' };
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env }).toString().split('\n').filter(Boolean);
  } catch {
    return [];  // none shown
  }
  return ids.filter((id) => {
    try {
      return execFileSync('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NAME'], { env }).toString().includes(title);
    } catch {
      return false;  // gone meanwhile
    }
  });
}

// A demo library on a private X server with a second monitor: the program, its main page and the
// customer page, song 1003 (the shortest) playing and 1005 reserved.
async function roomWithTwoPages(t, name, extraEnv = {}, prepare = () => {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `tavelo-e2e-${name}-`));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\nliteMode=0\ncustomerMonitor=2\n');
  await prepare(root);
  const display = await startXvfb(t, '1024x768');
  const env = { DISPLAY: display, TAVELO_MONITORS: '1920x1080+0+0*@;1280x720+1920+0',
                TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}`, ...extraEnv };
  const { child, address } = startProgram(root, env);
  t.after(() => stopProgram(child));
  const log = () => readLog(root);
  const browser = await openBrowser();
  t.after(() => browser.close());
  const main = await browser.context.newPage();
  const scripts = collectScripts(main);
  await main.goto(await address);
  await waitFor(() => log().includes('메인 화면 준비 끝'), 'the main page boot', 120000);
  const urlFile = path.join(root, 'system', 'customer_url.txt');
  await waitFor(() => fs.existsSync(urlFile), 'the customer address', 60000);
  const customer = await browser.context.newPage();
  await customer.goto(fs.readFileSync(urlFile, 'utf8').trim());
  await waitFor(() => log().includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page ready', 120000);
  // A wait that fails says where the program's log ended.
  const until = (fn, what, ms) => waitFor(fn, what, ms).catch((e) => { throw new Error(`${e.message}; the log ends: ${log().slice(-3000)}`); });
  return { root, display, child, main, customer, scripts, log, until, errors: browser.pageErrors };
}

// While `standing()` (the window is still on the screen): both song clocks go on, song 1003 ends
// and the reserved 1005 starts, and the main page loaded again boots and its clock goes on.
async function roomGoesOn(room, standing, what) {
  const { main, customer, scripts, log, until } = room;
  const clocks = () => Promise.all([main, customer].map((p) => p.evaluate(() => window.__lastTick ?? -1)));
  const [main0, customer0] = await clocks();
  await until(async () => { const [m, c] = await clocks(); return m > main0 && c > customer0; },
              `both pages' song clocks going on with ${what} open`, 60000);
  await until(() => log().includes('[SONG] 곡이 끝까지 연주됨'), `the end of song 1003 with ${what} open`, 240000);
  await until(async () => { const s = await songScreen(main); return s.loaded && s.playing === 1 && /진도 아리랑/.test(s.title); },
              `the reserved song playing with ${what} open`, 120000);
  assert.ok(standing(), `${what} still open after the song's end`);

  // The main page lost and loaded again: it boots and its clock goes on.
  const boots = count(log(), '메인 화면 준비 끝');
  await loadPageAgain(main, scripts);
  await until(() => count(log(), '메인 화면 준비 끝') > boots, `the main page booted again with ${what} open`, 120000);
  const tick = await until(() => main.evaluate(() => window.__lastTick), 'the clock on the new page');
  await until(async () => (await main.evaluate(() => window.__lastTick)) > tick, 'the new page\'s clock going on');
  assert.ok(standing(), `${what} still open after the page's boot`);
}

test('the open-file dialog holds neither the song, the pages nor their boot, and its pick applies once it closes',
     { skip, timeout: 900000 }, async (t) => {
  const room = await roomWithTwoPages(t, 'dialog-room');
  const { root, display, main, scripts, log, until } = room;
  await playWithOneReserved(main, 1005, 1003);
  const picked = path.join(root, 'picked pictures', 'stage photo.png');
  fs.mkdirSync(path.dirname(picked));
  fs.writeFileSync(picked, PIXEL);

  // The background picture's chooser; the top-bar picture's asked for meanwhile opens none.
  await main.evaluate(() => pagePost('PICK_MAIN_IMAGE'));
  const [chooser] = await until(() => { const w = windowsTitled(display, '하단 배경 이미지 선택'); return w.length ? w : null; },
                                'the chooser', 60000);
  await until(() => main.evaluate(() => programDialogOpen), 'the page told of the chooser');
  await main.evaluate(() => pagePost('PICK_HEADER_IMAGE'));
  await until(() => log().includes('[파일 선택] 열린 파일 고르기 창이 있어 새로 열지 않음 - 상단 배경 이미지 선택'),
              'the second pick refused');
  assert.deepEqual(windowsTitled(display, '상단 배경 이미지 선택'), [], 'no second chooser');

  const standing = () => windowsTitled(display, '하단 배경 이미지 선택').length === 1;
  await roomGoesOn(room, standing, 'the chooser');
  // The page loaded again still takes no keys or clicks while the chooser stands.
  await until(() => main.evaluate(() => programDialogOpen), 'the new page told of the chooser');

  // The picture's path typed in the chooser's name field, then Return: it becomes the background.
  const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
  xdo('windowfocus', chooser);
  xdo('type', picked);
  xdo('key', 'Return');
  await until(() => !standing(), 'the chooser closed by its pick', 60000);
  await until(() => scripts.some((s) => s.includes("onMainImagePicked('main_bg.png'")), 'the picture sent to the page');
  assert.deepEqual(fs.readFileSync(path.join(root, 'images', 'main_bg.png')), PIXEL);
  await until(async () => !(await main.evaluate(() => programDialogOpen)), 'the page told the chooser closed');
  assert.deepEqual(room.errors, []);
  assert.equal(room.child.exitCode, null);
});

test('the close question of a remote-support session holds neither the song, the pages nor their boot, and its answer applies',
     { skip, timeout: 900000 }, async (t) => {
  const viewer = await startViewer(t);
  const deadPort = await refusingPort();
  const room = await roomWithTwoPages(t, 'question-room',
                                      { TAVELO_WEB_BASE: `127.0.0.1:${deadPort}`, TAVELO_NET_PROBE: `127.0.0.1:${deadPort}` },
                                      (root) => fs.writeFileSync(path.join(root, 'system', 'support.cfg'),
                                                                 `host=127.0.0.1\nport=${viewer.port}\n`));
  const { root, display, main, log, until } = room;
  // A session let in by the agent.
  await letSessionIn(main, viewer, root, until);
  await playWithOneReserved(main, 1005, 1003);

  // The operator's close asks; a second close meanwhile asks nothing more.
  const close = async () => {
    await main.evaluate(() => pagePost('QUIT_APP'));
  };
  await close();
  await until(() => windowsTitled(display, '원격지원 중입니다').length === 1, 'the question', 60000);
  await close();
  await until(() => log().includes('[RS] 지원 중 닫기 요청 - 이미 묻고 있어 다시 묻지 않음'), 'the second close');
  assert.equal(windowsTitled(display, '원격지원 중입니다').length, 1, 'one question');

  const standing = () => windowsTitled(display, '원격지원 중입니다').length === 1;
  await roomGoesOn(room, standing, 'the question');
  assert.ok(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), 'the session goes on');

  // Return answers "예": the program is laid down and the session goes on.
  const [box] = windowsTitled(display, '원격지원 중입니다');
  const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
  try {
    xdo('windowfocus', box);
    xdo('key', 'Return');
  } catch (e) {
    throw new Error(`${e.message}; windows now ${windowsTitled(display, '원격지원 중입니다')}; the log ends: ${log().slice(-3000)}`);
  }
  await until(() => log().includes('[RS] 지원 중 닫기 요청 - 프로그램을 내려놓고 원격을 계속합니다'), 'the answer applied', 60000);
  assert.ok(!standing(), 'the question closed');
  assert.ok(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), 'the session goes on');
  assert.deepEqual(room.errors, []);
  assert.equal(room.child.exitCode, null);
});

test('a main page whose renderer is killed while the open-file dialog stands comes back in the program\'s own browser',
     { skip, timeout: 900000 }, async (t) => {
  const { root, display, xdo, run, page } = await startOneMonitorProgram(t, false, 'tavelo-e2e-dialog-renderer-', 'leadInMode=0\n');
  const log = () => readLog(root);
  const until = (fn, what, ms) => waitFor(fn, what, ms).catch((e) => { throw new Error(`${e.message}; the log ends: ${log().slice(-3000)}`); });
  await playWithOneReserved(page, 1005, 1003);
  const picked = path.join(root, 'picked pictures', 'stage photo.png');
  fs.mkdirSync(path.dirname(picked));
  fs.writeFileSync(picked, PIXEL);

  await page.evaluate(() => pagePost('PICK_MAIN_IMAGE'));
  const [chooser] = await until(() => { const w = windowsTitled(display, '하단 배경 이미지 선택'); return w.length ? w : null; },
                                'the chooser', 60000);
  const standing = () => windowsTitled(display, '하단 배경 이미지 선택').length === 1;

  // The renderer killed: the page watch loads the page again and it boots, the chooser still open.
  const boots = count(log(), '메인 화면 준비 끝');
  await killRenderers(root);
  await until(() => count(log(), '메인 화면 준비 끝') > boots, 'the main page booted again with the chooser open', 180000);
  assert.ok(standing(), 'the chooser still open after the page\'s boot');
  // A new connection: the old one's page held the ended renderer.
  const { page: back, errors } = await connectMainPage(t, root);
  const tick = await until(() => back.evaluate(() => window.__lastTick).catch(() => null), 'the clock on the new page', 120000);
  await until(async () => (await back.evaluate(() => window.__lastTick)) > tick, 'the new page\'s clock going on', 120000);
  await until(() => back.evaluate(() => programDialogOpen), 'the new page told of the chooser');
  assert.ok(standing(), 'the chooser still open while the new page plays');

  // The picture's path typed in the chooser, then Return: the new page shows it as the background.
  xdo('windowfocus', chooser);
  xdo('type', picked);
  xdo('key', 'Return');
  await until(() => !standing(), 'the chooser closed by its pick', 60000);
  await until(() => back.evaluate(() => mainBgName === 'main_bg.png' && !programDialogOpen), 'the picture on the new page', 60000);
  assert.deepEqual(fs.readFileSync(path.join(root, 'images', 'main_bg.png')), PIXEL);
  assert.deepEqual(errors, []);
  assert.equal(run.exited, null);
});
