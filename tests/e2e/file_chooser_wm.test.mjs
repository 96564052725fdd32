// The picture chooser under a window manager (openbox, and xfwm4, metacity and icewm where installed),
// the program with its own browser: the chooser belongs to the main window as a modal dialog.
// Activating the main window leaves the chooser above it, and ALT+R typed and a click at the EQ
// button made at the page meanwhile do nothing, neither then nor after the chooser closes; a click on
// the main window leaves the keys with the chooser (icewm gives them to the main window first). The
// page's keys and clicks act again once it has closed, and a path typed in a chooser opened again
// after such a click, with Return, applies the pick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { connectMainPage, haveOpenbox, haveXdotool, haveXUtils, letterTypist, mainWindow, otherWindowManagers, ownBrowserRoot,
         realCustomerMonitor as CUSTOMER, realMainMonitor as MAIN, startDesktop, startOwnBrowserProgram, startTwoMonitorProgram,
         waitForBoot, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, recordSentCommands, waitFor } from './program.mjs';
import { browserOf } from './renderers.mjs';

const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

// The picture chooser opened, the main window activated, ALT+R typed and the EQ button clicked at
// the page, under `windowManager`; then the chooser opened again, a click on the main window beside
// it, and a path typed.
async function chooserAboveTheMainWindow(t, windowManager) {
  const root = ownBrowserRoot(t, 'tavelo-e2e-chooser-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const picked = path.join(root, '고른 그림', '무대 사진.png');
  fs.mkdirSync(path.dirname(picked));
  fs.writeFileSync(picked, PIXEL);
  // (a letter of the typed path held a second by a busy machine is not repeated)
  const { display, xdo } = await startDesktop(t, { windowManager, size: '1024x768', repeatDelayMs: 1200 });
  const env = { ...process.env, DISPLAY: display };
  const xprop = (...args) => execFileSync('xprop', args, { env }).toString();
  const run = startOwnBrowserProgram(root, display, { TAVELO_BROWSER_ARGS: '--remote-debugging-port=0' });
  await waitForBoot(root, run);
  const { page, errors } = await connectMainPage(t, root);
  await page.evaluate(recordSentCommands);
  await page.evaluate(() => {
    window.__keys = [];
    // (a key the X server repeats, its up late on a busy machine, is marked: the page ignores it)
    const record = (e) => window.__keys.push([e.type, e.key, +e.altKey].join(' ') + (e.repeat ? ' repeat' : ''));
    // before the page's own listeners, which take the keys while the chooser is open
    for (const type of ['keydown', 'keyup']) {
      window.removeEventListener(type, pageAlertKey, true);
      window.addEventListener(type, record, true);
      window.addEventListener(type, pageAlertKey, true);
    }
    // the pointer too, and where the pointer was last seen in the page
    window.__pointer = [];
    const pointer = (e) => window.__pointer.push(e.type + ' ' + e.button);
    for (const type of pagePointerTypes) {
      window.removeEventListener(type, programDialogPointer, true);
      window.addEventListener(type, pointer, true);
      window.addEventListener(type, programDialogPointer, true);
    }
    window.addEventListener('mousemove', (e) => { window.__at = [e.clientX, e.clientY]; }, true);
  });
  const main = await mainWindow(xdo);
  const what = (text) => `${windowManager}: ${text}`;
  const active = () => { try { return xdo('getactivewindow'); } catch { return ''; } };  // none for a moment
  const focused = () => { try { return xdo('getwindowfocus', '-f'); } catch { return ''; } };
  // Our own windows that the window manager shows: the chooser (the browser's have its process id).
  const ownWindows = () => { try { return xdo('search', '--onlyvisible', '--pid', String(run.child.pid)).split('\n').filter(Boolean); } catch { return []; } };
  // The windows from bottom to top.
  const stacking = () => (xprop('-root', '_NET_CLIENT_LIST_STACKING').split('#')[1] ?? '').split(',')
    .map((id) => Number(id.trim())).filter(Boolean);
  const above = (upper, lower) => stacking().indexOf(Number(upper)) > stacking().indexOf(Number(lower)) &&
    stacking().includes(Number(lower));
  // Types `keys` and a marker that the page binds nowhere; resolves once the page had them all.
  const typeAtThePage = async (keys) => {
    const from = await page.evaluate(() => window.__keys.length);
    xdo('key', ...keys, 'Scroll_Lock');
    await waitFor(() => page.evaluate((n) => window.__keys.slice(n).includes('keyup ScrollLock 0'), from), what('the keys at the page'))
      .catch((e) => { throw new Error(e.message + ' (focus ' + focused() + ', main ' + main + ', active ' + active() + ')'); });
    return page.evaluate((n) => window.__keys.slice(n), from);
  };
  const toggles = () => page.evaluate(() => window.__sent.filter((m) => m.startsWith('SET_PLAY_MODE:')));
  // The EQ button of the page's top bar, which opens the EQ panel: its centre in the main window
  // (where the page lies in it is seen from a move of the pointer).
  const eqButton = async () => {
    let x, y;
    for (const at of ['20', '40']) {  // a move to a point where the pointer may be already is seen at none
      await page.evaluate(() => { window.__at = null; });
      xdo('mousemove', '--window', main, at, at);
      [x, y] = await waitFor(() => page.evaluate(() => window.__at), what('a move of the pointer at the page'));
    }
    return page.evaluate(([x, y]) => {
      const r = document.querySelector('button[title^="사운드 EQ"]').getBoundingClientRect();
      return [40 - x + r.left + r.width / 2, 40 - y + r.top + r.height / 2].map(Math.round).map(String);
    }, [x, y]);
  };
  const eqShown = () => page.evaluate(() => [eqOpen, document.getElementById('eq-overlay')?.style.display ?? 'none']);
  // Waits until `chooser` is the active window and has the keys.
  const untilChooserHasTheKeys = (chooser) =>
    waitFor(() => active() === chooser && focused() === chooser, what('the chooser with the keys'))
      .catch((e) => { throw new Error(`${e.message} (focus ${focused()}, chooser ${chooser}, main ${main}, active ${active()})`); });
  // A real click at the EQ button; resolves once the page had it. A chooser that the window manager
  // may put over the button is moved down first.
  const clickTheEqButton = async (chooser) => {
    const from = await page.evaluate(() => window.__pointer.length);
    // (xdotool counts the frame twice: its title bar is well above the top it tells)
    const y = (command, ...args) => Number(/Y=(-?\d+)/.exec(xdo(command, '--shell', ...args))?.[1]);
    const moveChooserBelow = (below) =>
      // (asked a bit lower: a window manager may put it a title bar's height above where it was asked)
      waitFor(() => y('getwindowgeometry', chooser) > below || void xdo('windowmove', chooser, '0', String(below + 40)),
              what('the chooser moved down'))
        .catch((e) => { throw new Error(e.message + ': ' + xdo('getwindowgeometry', chooser)); });
    // icewm puts it over the main window's top left corner, where the page is found by the pointer,
    // and keeps a window whole on the screen: made small, it goes below both.
    if (chooser) {
      xdo('windowsize', chooser, '400', '250');
      await moveChooserBelow(y('getwindowgeometry', main) + 80);
    }
    const at = await eqButton();
    xdo('mousemove', '--window', main, ...at);
    if (chooser) await moveChooserBelow(y('getmouselocation') + 80);
    xdo('mousemove', '--window', main, ...at);
    xdo('click', '1');
    await waitFor(() => page.evaluate((n) => window.__pointer.slice(n).includes('click 0'), from), what('the click at the page'))
      .catch(async (e) => {
        throw new Error(e.message + ' (under the pointer ' + xdo('getmouselocation') + ', main ' + main + ', chooser ' + chooser +
                        ', at ' + at.join(' ') + ', page had ' + (await page.evaluate((n) => window.__pointer.slice(n), from)).join(', ') + ')');
      });
  };

  // The settings panel's picture button.
  await page.evaluate(() => pagePost('PICK_MAIN_IMAGE'));
  const chooser = await waitFor(() => ownWindows()[0], what('the picture chooser'), 60000);
  await waitFor(() => xprop('-id', chooser, 'WM_TRANSIENT_FOR').includes('# ' + '0x' + Number(main).toString(16)),
                what('the chooser transient for the main window'), 60000)
    .catch((e) => { throw new Error(e.message + ': ' + xprop('-id', chooser, 'WM_TRANSIENT_FOR') + ' main ' + main); });
  await waitFor(() => page.evaluate(() => programDialogOpen), what('the page told of the chooser'));
  // FLTK's own chooser: GTK's would bring its X error handler into the program, which ends it at the
  // first failed request of any connection (a window read as it goes away).
  assert.ok(!fs.readFileSync(`/proc/${run.child.pid}/maps`, 'utf8').includes('libgtk'), what('no GTK in the program'));

  // Another window comes first, then the main window is activated: the chooser stays above it.
  const other = spawn('xmessage', ['-geometry', '+300+300', 'other window'], { env, stdio: 'ignore' });
  t.after(() => other.kill());
  const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--class', 'Xmessage').split('\n')[0]; } catch { return ''; } },
                                what('the other window'));
  xdo('windowactivate', otherId);
  await waitFor(() => active() === otherId, what('the other window active'));
  xdo('windowactivate', main);
  await waitFor(() => active() !== otherId && active() !== '', what('the main window activated'));
  assert.ok(above(chooser, main), what(`the chooser above the main window (bottom to top: ${stacking().join(' ')}; ` +
                                       `chooser ${chooser}, main ${main}, active ${active()})`));
  other.kill();

  // ALT+R twice at the page: nothing. The keys are given to its window over and over, as a program
  // that keeps activating it would: the chooser takes them back a few times in a row only.
  const focusedAWhile = async (id) => {
    for (let i = 0; i < 10; i++) {  // (an answer of a busy program comes late)
      if (focused() !== id) return false;
      await new Promise((r) => setTimeout(r, 150));
    }
    return true;
  };
  await waitFor(() => {
    xdo(...Array(12).fill(['windowfocus', main, 'sleep', '0.1']).flat());
    return focusedAWhile(main);
  }, what('the page focused'), 60000);
  const typed = await typeAtThePage(['alt+r', 'alt+r']);
  assert.equal(typed.filter((k) => k === 'keydown r 1').length, 2, what('the page had both ALT+R: ' + typed.join(', ')));
  assert.equal(await page.evaluate(() => modeRandom), false, what('random play untouched while the chooser is open'));
  assert.deepEqual(await toggles(), [], what('no play mode sent while the chooser is open'));

  // A click at the page's EQ button: nothing.
  await clickTheEqButton(chooser);
  assert.deepEqual(await eqShown(), [false, 'none'], what('no EQ panel while the chooser is open'));

  // The chooser's own Escape closes it; the keys typed before still do nothing.
  xdo('windowactivate', chooser);
  await waitFor(() => active() === chooser, what('the chooser active'));
  xdo('key', 'Escape');
  await waitFor(() => ownWindows().length === 0, what('the chooser closed by its Escape'), 60000)
    .catch((e) => { throw new Error(`${e.message} (focus ${focused()}, chooser ${chooser}, active ${active()})`); });
  await waitFor(async () => !(await page.evaluate(() => programDialogOpen)), what('the page told the chooser closed'))
    .catch((e) => {
      throw new Error(`${e.message} (program ended: ${run.exited}; its errors: ${run.stderr.slice(-1500)}; ` +
                      `its log: ${readLog(root).slice(-3000)})`);
    });
  assert.equal(await page.evaluate(() => modeRandom), false, what('random play untouched after the chooser closed'));
  assert.deepEqual(await toggles(), [], what('no play mode sent after the chooser closed'));
  assert.deepEqual(await eqShown(), [false, 'none'], what('no EQ panel after the chooser closed'));

  // The page's keys act again: one ALT+R, one toggle.
  xdo('windowactivate', main);
  await waitFor(() => active() === main, what('the main window active again'));
  await typeAtThePage(['alt+r']);
  await waitFor(async () => (await toggles()).length > 0, what('the play mode sent'));
  assert.deepEqual(await toggles(), ['SET_PLAY_MODE:1:0'], what('one toggle of random play'));
  assert.equal(await page.evaluate(() => modeRandom), true, what('random play on'));
  // And its clicks: the EQ button opens the EQ panel.
  await clickTheEqButton();
  assert.deepEqual(await eqShown(), [true, 'block'], what('the EQ panel opened by a click after the chooser closed'));

  // The chooser opened again, with the keys; a click on the main window where the chooser does not
  // lie leaves them with it.
  await page.evaluate(() => pagePost('PICK_MAIN_IMAGE'));
  const again = await waitFor(() => ownWindows()[0], what('the picture chooser again'), 60000);
  await waitFor(() => page.evaluate(() => programDialogOpen), what('the page told of the chooser again'));
  await untilChooserHasTheKeys(again);
  const mainAt = windowGeometry(display, main), chooserAt = windowGeometry(display, again);
  // (a window manager's frame and title bar lie around the chooser)
  const covered = ([x, y]) => x > chooserAt.x - 40 && x < chooserAt.x + chooserAt.width + 40 &&
    y > chooserAt.y - 60 && y < chooserAt.y + chooserAt.height + 40;
  const spot = [[60, mainAt.height - 60], [mainAt.width - 60, mainAt.height - 60], [60, 200], [mainAt.width - 60, 200]]
    .find(([x, y]) => !covered([mainAt.x + x, mainAt.y + y]));
  assert.ok(spot, what(`a point of the main window beside the chooser (main ${mainAt.text}, chooser ${chooserAt.text})`));
  const from = await page.evaluate(() => window.__pointer.length);
  xdo('mousemove', '--window', main, ...spot.map(String));
  xdo('click', '1');
  await waitFor(() => page.evaluate((n) => window.__pointer.slice(n).includes('click 0'), from), what('the click beside the chooser at the page'));
  await untilChooserHasTheKeys(again);
  // The path typed where the keys are, then Return: the picture on the page.
  const type = letterTypist(display, xdo);
  xdo('key', 'ctrl+a');
  type(picked);
  xdo('key', 'Return');
  await waitFor(() => ownWindows().length === 0, what('the chooser closed by its pick'), 60000)
    .catch((e) => {
      const titles = ownWindows().map((id) => { try { return id + ' ' + xprop('-id', id, '_NET_WM_NAME').trim(); } catch { return id; } });
      throw new Error(`${e.message} (focus ${focused()}, chooser ${again}, main ${main}, active ${active()}, ` +
                      `shown ${titles.join('; ')}; the log ends: ${readLog(root).slice(-1500)})`);
    });
  await waitFor(() => page.evaluate(() => mainBgName === 'main_bg.png' && !programDialogOpen), what('the picture on the page'), 60000);
  assert.deepEqual(fs.readFileSync(path.join(root, 'images', 'main_bg.png')), PIXEL, what('the picture picked'));
  assert.deepEqual(errors, [], what('no page errors'));
  assert.equal(run.exited, null, what('the program runs on'));
}

const skipWithout = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
  (!haveOpenbox && 'no openbox') || (!haveXUtils && 'no xmessage and xprop');

test('the picture chooser stays above the main window with the keys, and keys typed and clicks made at the page meanwhile do nothing, then or later',
     { skip: skipWithout, timeout: 800000 }, async (t) => {
  // Each window manager on its own desktop, side by side.
  await Promise.all(['openbox', ...otherWindowManagers].map((name) => chooserAboveTheMainWindow(t, name)));
});

// The picture chooser on a desk of two monitors under openbox, the customer window on the second:
// opened with the operator's pointer on the customer's monitor, it stands centred on the main
// window's monitor. The main browser killed and started again while it stands, it belongs to the
// new main window, stands above it with the keys, and a path typed there (Korean letters and a
// space) and Return apply the pick on the new page.
test('the picture chooser stands on the main window\'s monitor, and above the main window the browser brings back',
     { skip: skipWithout, timeout: 800000 }, async (t) => {
  const root = ownBrowserRoot(t, 'tavelo-e2e-chooser-back-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\npcScore=90\ncustomerMonitor=2\n');
  const picked = path.join(root, '고른 그림', '무대 사진.png');
  fs.mkdirSync(path.dirname(picked));
  fs.writeFileSync(picked, PIXEL);
  const { display, xdo, run, page, errors } = await startTwoMonitorProgram(t, root, 'openbox', { realMonitors: true });
  const env = { ...process.env, DISPLAY: display };
  const xprop = (...args) => execFileSync('xprop', args, { env }).toString();
  const log = () => readLog(root);
  const until = (fn, what, ms) => waitFor(fn, what, ms).catch((e) => { throw new Error(`${e.message}; the log ends: ${log().slice(-3000)}`); });
  const search = (...args) => { try { return xdo('search', '--onlyvisible', ...args).split('\n').filter(Boolean); } catch { return []; } };
  const TITLE = '하단 배경 이미지 선택';
  const chooserShown = () => search('--pid', String(run.child.pid)).find((id) => {
    try { return xprop('-id', id, '_NET_WM_NAME').includes(TITLE); } catch { return false; }
  });
  // The main page's browser window: the one of the main browser's process.
  const mainNow = () => { const b = browserOf(root, 'main'); return b ? search('--pid', String(b.pid))[0] : undefined; };
  const ownerOf = (id) => /# (0x[0-9a-f]+)/.exec(xprop('-id', id, 'WM_TRANSIENT_FOR'))?.[1];
  const stacking = () => (xprop('-root', '_NET_CLIENT_LIST_STACKING').split('#')[1] ?? '').split(',')
    .map((id) => Number(id.trim())).filter(Boolean);
  const above = (upper, lower) => { const s = stacking(); return s.includes(Number(lower)) && s.indexOf(Number(upper)) > s.indexOf(Number(lower)); };
  const active = () => { try { return xdo('getactivewindow'); } catch { return ''; } };
  await until(() => log().includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page ready', 240000);

  // The pointer on the customer's monitor, then the settings panel's picture button.
  xdo('mousemove', String(CUSTOMER.x + CUSTOMER.width / 2), String(CUSTOMER.height / 2));
  await page.evaluate(() => pagePost('PICK_MAIN_IMAGE'));
  const chooser = await until(chooserShown, 'the picture chooser', 60000);
  const main = await until(mainNow, 'the main window');
  await until(() => ownerOf(chooser) === '0x' + Number(main).toString(16), 'the chooser the main window\'s own', 60000);
  const place = windowGeometry(display, chooser);
  const middle = [place.x + place.width / 2, place.y + place.height / 2];
  assert.ok(place.x >= MAIN.x && place.x + place.width <= MAIN.x + MAIN.width && place.y >= 0 && place.y + place.height <= MAIN.height,
            `the chooser whole on the main monitor: ${place.text}`);
  // (the window manager's frame may move it by its title bar's height)
  assert.ok(Math.abs(middle[0] - (MAIN.x + MAIN.width / 2)) <= 40 && Math.abs(middle[1] - MAIN.height / 2) <= 40,
            `the chooser centred on the main monitor: ${place.text}`);
  await until(() => page.evaluate(() => programDialogOpen), 'the page told of the chooser');

  // The main browser killed: a new one shows the page in a new main window.
  const old = browserOf(root, 'main');
  fs.rmSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), { force: true });
  const boots = log().split('NavigationCompleted 정상 종료').length;
  process.kill(old.pid, 'SIGKILL');
  await until(() => log().includes('[PAGE] 화면 브라우저가 스스로 끝남'), 'the program noting the browser\'s end');
  await until(() => log().split('NavigationCompleted 정상 종료').length > boots, 'the page booted in a new browser', 240000);
  const { page: back, errors: backErrors } = await connectMainPage(t, root);
  // (its window may have the id of the one that went: the X server may give the new browser the
  // old one's ids)
  const newMain = await until(() => browserOf(root, 'main')?.pid !== old.pid && mainNow(), 'the new main window');
  await until(() => back.evaluate(() => programDialogOpen), 'the new page told of the chooser');
  const describe = () => `chooser ${chooser} owned by ${ownerOf(chooser)}, main ${newMain}, active ${active()}, ` +
    `bottom to top ${stacking().join(' ')}`;
  await until(() => ownerOf(chooser) === '0x' + Number(newMain).toString(16) && above(chooser, newMain) && active() === chooser,
              'the chooser the new main window\'s own, above it with the keys', 60000)
    .catch((e) => { throw new Error(`${e.message} (${describe()})`); });
  assert.equal(chooserShown(), chooser, 'the same chooser');

  // The path typed where the keys are, then Return: the picture on the new page.
  const type = letterTypist(display, xdo);
  xdo('key', 'ctrl+a');
  type(picked);
  xdo('key', 'Return');
  await until(() => !chooserShown(), 'the chooser closed by its pick', 60000);
  await until(() => back.evaluate(() => mainBgName === 'main_bg.png' && !programDialogOpen), 'the picture on the new page', 60000);
  assert.deepEqual(fs.readFileSync(path.join(root, 'images', 'main_bg.png')), PIXEL);
  assert.deepEqual([...errors, ...backErrors], []);
  assert.equal(run.exited, null);
});
