// The page in the program's own browser comes back by itself, whole and with the keys: its renderer
// killed by its process id, the page loads again without anyone's help, with its song list, and no
// crash page stays; the next F1 typed on the X keyboard opens the search panel, and no window of
// the browser's own (its help, F1 there) opens. The same after a plain reload. A renderer that
// keeps ending is not loaded again and again: after the third end within a minute the window says
// in Korean that the page cannot be shown.
// The customer window's page comes back the same way, and the keys stay with the main page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { chromium } from 'playwright-core';
import { connectMainPage, haveOpenbox, haveXdotool, ownBrowserRoot, startDesktop, startOwnBrowserProgram,
         startTwoMonitorProgram, untilPageTakesKeys, waitForBoot } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const ENDED = '[PAGE] main 화면의 렌더러가 끝남';
const count = (text, part) => text.split(part).length - 1;

// The renderer processes of the browser of window `name` ("main", "customer"): in the process
// group of the browser whose profile is that window's.
function renderersOf(root, name) {
  const profile = '--user-data-dir=' + path.join(root, 'system', 'browser', name);
  const procs = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const group = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
      procs.push({ pid: Number(name), args, group });
    } catch {
      // gone meanwhile
    }
  }
  // (a helper rewrites its command line as one text: the browser's own is still in pieces)
  const browser = procs.find((p) => p.args.includes(profile) && !p.args.some((a) => a.includes('--type=')));
  if (!browser) return [];
  return procs.filter((p) => p.group === browser.group && p.args.join(' ').includes('--type=renderer')).map((p) => p.pid);
}

// Kills the renderers of window `name` once they run (none of `before`), and waits for the
// program to note the end (`ended` in its log).
async function killRenderers(root, before = [], name = 'main', ended = ENDED) {
  const ends = count(readLog(root), ended);
  const pids = await waitFor(() => {
    const now = renderersOf(root, name).filter((pid) => !before.includes(pid));
    return now.length ? now : null;
  }, 'the page\'s renderer');
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
  }
  await waitFor(() => count(readLog(root), ended) > ends, 'the program noting its page\'s renderer ending');
  return pids;
}

// The program with its own browser under `windowManager`, its page booted and taking keys.
async function startProgram(t, windowManager) {
  const root = ownBrowserRoot(t, 'tavelo-e2e-back-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\npcScore=90\n');
  const { display, xdo } = await startDesktop(t, { windowManager, size: '1024x768', repeatDelayMs: 1200 });
  const run = startOwnBrowserProgram(root, display, {
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
  });
  await waitForBoot(root, run);
  const { browser, page, errors } = await connectMainPage(t, root);
  await untilPageTakesKeys(page, xdo, windowManager ? 'openbox' : 'bare X');
  return { root, xdo, run, browser, page, errors };
}

// The page targets the browser has (its windows' pages), by address.
async function browserPages(browser) {
  const session = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = await session.send('Target.getTargets');
    return targetInfos.filter((i) => i.type === 'page').map((i) => i.url);
  } finally {
    await session.detach().catch(() => {});
  }
}

// After a load of the page (`boots` counted before it): the page booted again with its song
// list, shows no crash page, takes the operator's next F1 typed on the X keyboard, and is the
// browser's only window.
async function pageIsBackWithTheKeys(t, root, xdo, boots, what) {
  await waitFor(() => count(readLog(root), BOOTED) > boots, what + ': the page booted again', 120000);
  // A new connection: the old one's page may still hold the ended renderer.
  const { browser, page } = await connectMainPage(t, root);
  await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0 &&
                                          !!document.getElementById('app-root')).catch(() => false),
                what + ': the song list on the page');
  await untilPageTakesKeys(page, xdo, what);
  xdo('key', 'F1');
  await waitFor(() => page.evaluate(() => getComputedStyle(document.getElementById('song-search-overlay')).display !== 'none'),
                what + ': F1 opening the search panel');
  xdo('key', 'Escape');
  assert.deepEqual((await browserPages(browser)).map((u) => new URL(u).pathname), ['/'], what + ': the browser\'s windows');
  assert.doesNotMatch(readLog(root), /스스로 연 창을 닫음/, what);
  return page;
}

for (const windowManager of [false, true]) {
  const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
               (windowManager && !haveOpenbox && 'no openbox');
  test(`the page comes back by itself with the keys (${windowManager ? 'openbox' : 'no window manager'})`, { skip }, async (t) => {
    const { root, xdo, run } = await startProgram(t, windowManager);

    let boots = count(readLog(root), BOOTED);
    await killRenderers(root);
    assert.match(readLog(root), /\[PAGE\] main 화면의 렌더러가 끝남 \(killed, 코드 9, 1분 안에 1번째\) - 화면을 다시 불러옴/);
    const back = await pageIsBackWithTheKeys(t, root, xdo, boots, 'after the renderer ended');

    boots = count(readLog(root), BOOTED);
    await back.reload();
    await pageIsBackWithTheKeys(t, root, xdo, boots, 'after a plain reload');
    assert.equal(run.exited, null);
  });
}

test('a renderer that keeps ending gives way to a word in Korean', { skip: (!demoTool && 'no demo library generator') ||
     (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox') }, async (t) => {
  const { root, run } = await startProgram(t, true);
  // Each time once the page runs in a renderer again (it answers), not once it has booted: three
  // ends must fall within a minute, however slow a loaded machine boots the page.
  let killed = [];
  let boots = 0;
  for (let end = 1; end <= 3; end++) {
    const { page } = await connectMainPage(t, root);
    await waitFor(() => page.evaluate(() => 1).then(() => true, () => false), 'the page in a renderer again', 120000);
    boots = count(readLog(root), BOOTED);
    killed = killed.concat(await killRenderers(root, killed));
  }
  const log = readLog(root);
  assert.equal(count(log, '- 화면을 다시 불러옴'), 2);
  assert.match(log, /\[PAGE\] main 화면의 렌더러가 끝남 \(killed, 코드 9, 1분 안에 3번째\) - 거듭 끝나 다시 불러오지 않고/);
  // The window shows the word, and stays so: no load of the page comes after.
  // Read through a new connection to the browser: the old one's page held the ended renderers.
  const port = fs.readFileSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), 'utf8').split('\n')[0];
  const again = await chromium.connectOverCDP('http://127.0.0.1:' + port, { timeout: 180000 });
  t.after(() => again.close().catch(() => {}));
  const word = await waitFor(async () => {
    const shown = again.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('data:'));
    return shown ? shown.evaluate(() => document.body.innerText).catch(() => null) : null;
  }, 'the word in the window');
  assert.equal(count(readLog(root), BOOTED), boots, 'no load of the page after the third end');
  assert.match(word, /화면을 표시할 수 없습니다/);
  assert.equal(run.exited, null);
});

test('the customer page comes back by itself, and the keys stay with the main page', { skip: (!demoTool && 'no demo library generator') ||
     (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox') }, async (t) => {
  const READY = '[CW] *** 손님 화면 준비 완료 ***';
  const root = ownBrowserRoot(t, 'tavelo-e2e-back-customer-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\ncustomerMonitor=2\n');
  const { xdo, run, page } = await startTwoMonitorProgram(t, root, 'openbox');
  await waitFor(() => readLog(root).includes(READY), 'the customer page', 240000);
  const shown = count(readLog(root), READY), boots = count(readLog(root), BOOTED);
  await killRenderers(root, [], 'customer', '[CW] 손님 화면의 렌더러가 끝남');
  assert.match(readLog(root), /\[CW\] 손님 화면의 렌더러가 끝남 \(killed, 코드 9, 1분 안에 1번째\) - 화면을 다시 불러옴/);
  await waitFor(() => count(readLog(root), READY) > shown, 'the customer page shown again', 120000);
  await untilPageTakesKeys(page, xdo, 'the main page after the customer page came back');
  xdo('key', 'F1');
  await waitFor(() => page.evaluate(() => getComputedStyle(document.getElementById('song-search-overlay')).display !== 'none'),
                'F1 opening the search panel');
  assert.equal(count(readLog(root), BOOTED), boots, 'the main page untouched');
  assert.equal(run.exited, null);
});
