// The main page keeps the keys while the customer window opens on the second monitor, shows and
// stays, under each window manager that lists its windows (openbox, icewm, xfwm4, metacity, where
// installed): keys typed on the X keyboard (XTest, xdotool) at the main page reach it once the
// customer page is ready, again and again, after a click on the customer window, after a click on
// the main page and after its window is activated. Both pages are the program's own Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { customerMonitor as CUSTOMER, haveOpenbox, haveXdotool, mainMonitor as MAIN, mainWindow, otherWindowManagers,
         ownBrowserRoot, screenShotTool, startTwoMonitorProgram, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';

const windowManagers = [...(haveOpenbox ? ['openbox'] : []), ...otherWindowManagers];

async function customerWindowKeys(t, windowManager) {
  const root = ownBrowserRoot(t, 'tavelo-e2e-customer-keys-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  // The customer window chosen on an earlier run: it opens as the program starts.
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\ncustomerMonitor=2\n');
  const { display, xdo, run, page, errors } = await startTwoMonitorProgram(t, root, windowManager);
  await page.evaluate(() => {
    window.__keys = [];
    // (a key's repeats are left out: on a busy machine a key typed may be held past the repeat delay)
    window.addEventListener('keydown', (e) => { if (!e.repeat) window.__keys.push(e.key); }, true);
  });
  const main = await mainWindow(xdo);
  const x = (...args) => execFileSync(screenShotTool, args, { env: { ...process.env, DISPLAY: display } }).toString();
  const state = () => {
    const ask = (...a) => { try { return xdo(...a); } catch { return '-'; } };
    return `main ${main}, active ${ask('getactivewindow')}, focus ${ask('getwindowfocus', '-f')}, listed ` +
           x('listed').split('\n').filter(Boolean).map((id) => id + ' ' + windowGeometry(display, id).text).join('; ');
  };
  await waitFor(() => readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page', 240000);
  // Four digits typed at the main page (the number search takes them), then Escape: all reach it.
  const typed = async (when) => {
    const from = await page.evaluate(() => window.__keys.length);
    xdo('key', '--delay', '100', '1', '0', '0', '5', 'Escape');
    await waitFor(() => page.evaluate((n) => window.__keys.slice(n).join(' ') === '1 0 0 5 Escape', from),
                  'the keys typed ' + when + ' at the main page')
      .catch(async (e) => {
        throw new Error(`${e.message} under ${windowManager}: got ${JSON.stringify(await page.evaluate((n) => window.__keys.slice(n), from))}; ${state()}`);
      });
  };
  // Every time, from the moment the customer page is ready while its window settles and after.
  for (let i = 1; i <= 4; i++) await typed(`the ${i}. time after the customer page is ready`);
  const customer = () => x('listed').split('\n').filter((id) => id && id !== main)
    .map((id) => ({ id, ...windowGeometry(display, id) }))
    .find((g) => g.x <= CUSTOMER.x + CUSTOMER.width / 2 && g.x + g.width > CUSTOMER.x + CUSTOMER.width / 2);
  await waitFor(customer, 'the customer window on monitor 2').catch((e) => { throw new Error(e.message + ': ' + state()); });

  // The main window on the first monitor's room (the X server has one monitor, which the maximised
  // main window covers whole), so that a click beside it lands on the customer window.
  x('unmaximize', main);
  await waitFor(() => {
    xdo('windowsize', main, String(MAIN.width - 100), String(MAIN.height - 100));
    xdo('windowmove', main, '0', '0');
    const g = windowGeometry(display, main);
    return g.x + g.width <= CUSTOMER.x;
  }, 'the main window on the first monitor').catch((e) => { throw new Error(e.message + ': ' + state()); });
  const click = (px, py) => xdo('mousemove', String(px), String(py), 'click', '1');
  click(CUSTOMER.x + CUSTOMER.width / 2, MAIN.height / 2);
  await typed('after a click on the customer window');
  click((MAIN.width - 100) / 2, (MAIN.height - 100) / 2);
  await typed('after a click on the main page');
  click(CUSTOMER.x + CUSTOMER.width / 2, MAIN.height / 2);
  xdo('windowactivate', main);
  await typed('after a click on the customer window and the main window\'s activation');
  assert.ok(customer(), 'the customer window stays on monitor 2: ' + state());
  assert.equal(readLog(root).split('[CW] *** 손님 화면 준비 완료 ***').length - 1, 1, 'the customer page shown once');
  assert.deepEqual(errors, [], 'no page errors');
  assert.equal(run.exited, null, 'the program runs on');
}

const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
  (!screenShotTool && 'no screen picture tool') || (!windowManagers.length && 'no window manager installed');
for (const name of windowManagers.length ? windowManagers : ['a window manager']) {
  test(`under ${name} the keys typed at the main page reach it while the customer window opens and stays, after clicks on either`,
       { skip, timeout: 400000 }, (t) => customerWindowKeys(t, name));
}
