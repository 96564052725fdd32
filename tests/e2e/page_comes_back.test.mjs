// The page in the program's own browser comes back by itself, whole and with the keys: its renderer
// killed by its process id, the page loads again without anyone's help, with its song list, and no
// crash page stays; the next F1 typed on the X keyboard opens the search panel, and no window of
// the browser's own (its help, F1 there) opens. The same after a plain reload. A renderer that
// keeps ending is not loaded again and again: after the third end within a minute the window says
// in Korean that the page cannot be shown, that it comes back by itself, and that ALT+X then Y
// quits; typed on the X keyboard, those keys end the program.
// The customer window's page comes back the same way, and the keys stay with the main page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { chromium } from 'playwright-core';
import { connectMainPage, haveOpenbox, haveXdotool, ownBrowserRoot, startOneMonitorProgram,
         startTwoMonitorProgram, untilPageTakesKeys } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { browserPages, count, killRenderers } from './renderers.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';

const startProgram = (t, windowManager) => startOneMonitorProgram(t, windowManager, 'tavelo-e2e-back-');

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

test('a renderer that keeps ending gives way to a word in Korean, and ALT+X then Y still ends the program', { skip: (!demoTool && 'no demo library generator') ||
     (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox') }, async (t) => {
  const { root, run, xdo } = await startProgram(t, true);
  // Each time once the page runs in a renderer again (it answers), not once it has booted: three
  // ends must fall within a minute, however slow a loaded machine boots the page.
  let killed = [];
  for (let end = 1; end <= 3; end++) {
    const { page } = await connectMainPage(t, root);
    await waitFor(() => page.evaluate(() => 1).then(() => true, () => false), 'the page in a renderer again', 120000);
    killed = killed.concat(await killRenderers(root, killed));
  }
  const thirdEnd = '[PAGE] main 화면의 렌더러가 끝남 (killed, 코드 9, 1분 안에 3번째) - 거듭 끝나 화면을 표시할 수 없다고 알리고 60초 뒤 다시 불러옴';
  await waitFor(() => readLog(root).includes(thirdEnd), 'the third end in the log', 120000);
  const log = readLog(root);
  assert.equal(count(log, '- 화면을 다시 불러옴'), 2);
  // The loads the program saw after the third end: a page killed while it booted may still have
  // finished its boot before that end, so only what comes after it counts.
  const bootsSinceThirdEnd = () => {
    const now = readLog(root);
    return count(now.slice(now.indexOf(thirdEnd)), BOOTED);
  };
  // The window shows the word, and no load of the page comes before the pause is over.
  // Read through a new connection to the browser: the old one's page held the ended renderers.
  const port = fs.readFileSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), 'utf8').split('\n')[0];
  const again = await chromium.connectOverCDP('http://127.0.0.1:' + port, { timeout: 180000 });
  t.after(() => again.close().catch(() => {}));
  // The stand-in needs a renderer of its own, whose start a busy machine stretches; while it shows,
  // the page has not been loaded again.
  let bootsWhileShown = -1;
  const word = await waitFor(async () => {
    const shown = again.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('data:'));
    const text = shown ? await shown.evaluate(() => document.body.innerText).catch(() => null) : null;
    if (text) bootsWhileShown = bootsSinceThirdEnd();
    return text;
  }, 'the word in the window', 120000).catch((e) => {
    throw new Error(e.message + ':\n' + readLog(root).split('\n').filter((l) => l.includes('[PAGE]')).slice(-20).join('\n'));
  });
  assert.equal(bootsWhileShown, 0, 'no load of the page after the third end');
  assert.match(word, /화면을 표시할 수 없습니다\.\n+.*스스로 다시 불러옵니다\.\n+.*ALT\+X 를 누른 뒤 Y/);
  assert.equal(run.exited, null);

  // Without the page, ALT+X typed on the X keyboard still asks, and Y ends the program.
  const standIn = again.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('data:'));
  await waitFor(async () => {
    xdo('key', 'alt+x');
    return waitFor(() => standIn.evaluate(() => getComputedStyle(document.getElementById('q')).display !== 'none'),
                   'the quit question', 3000).catch(() => false);
  }, 'ALT+X asking to quit', 60000);
  assert.match(await standIn.evaluate(() => document.getElementById('q').innerText), /프로그램을 종료할까요\?/);
  xdo('key', 'y');
  await waitFor(() => run.exited !== null, 'the program ending on Y', 60000);
  assert.equal(run.exited, 0);
  assert.match(readLog(root), /\[PAGE\] main 화면 없이 ALT\+X, Y - 프로그램을 끝냄[^]*\[WM\] 창 닫기 - 종료 순서 끝/);
});

test('the customer page comes back by itself, and the keys stay with the main page', { skip: (!demoTool && 'no demo library generator') ||
     (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox') }, async (t) => {
  const READY = '[CW] *** 손님 화면 준비 완료 ***';
  const root = ownBrowserRoot(t, 'tavelo-e2e-back-customer-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\ncustomerMonitor=2\n');
  const { xdo, run, page } = await startTwoMonitorProgram(t, root, 'openbox');
  await waitFor(() => readLog(root).includes(READY), 'the customer page', 600000);  // as long as the program waits for it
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
