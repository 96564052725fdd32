// Where the customer window stands on a desk of two monitors that the X server itself has (XRandR),
// under each window manager installed (openbox, icewm, xfwm4, metacity): it covers exactly the
// second monitor and leaves the main window on the first uncovered, as the program starts with the
// monitor saved and again when the operator chooses it in the settings panel with the pointer on
// the first monitor. xfwm4 knows only a monitor that has an output of its own, which Xvfb's second
// monitor lacks. What is checked is where the windows really stand: the customer window and the
// window manager's frame around it, and the main window; and that a click on the customer window
// leaves the keys typed on the X keyboard with the main page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { haveOpenbox, haveXdotool, otherWindowManagers, ownBrowserRoot, realCustomerMonitor as CUSTOMER,
         realMainMonitor as MAIN, screenShotTool, startTwoMonitorProgram, untilPageTakesKeys, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';

const windowManagers = [...(haveOpenbox ? ['openbox'] : []), ...otherWindowManagers];
const READY = '[CW] *** 손님 화면 준비 완료 ***';

async function customerWindowPlace(t, windowManager) {
  const root = ownBrowserRoot(t, 'tavelo-e2e-customer-place-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\ncustomerMonitor=2\n');
  // The operator's pointer is on their own monitor as the program starts.
  const { display, xdo, page, errors } = await startTwoMonitorProgram(t, root, windowManager, {
    realMonitors: true, beforeStart: ({ xdo: x }) => x('mousemove', String(MAIN.width / 2), String(MAIN.height / 2)) });
  const tool = (...args) => execFileSync(screenShotTool, args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
  // The root's child that holds window `id` (the window manager's frame, or the window itself).
  const frameOf = (id) => {
    const [frame, x, y, width, height, shown] = tool('frame', String(id)).split(' ').map(Number);
    return { frame, x, y, width, height, shown: shown === 1 };
  };
  const search = (...args) => { try { return xdo('search', ...args).split('\n').filter(Boolean); } catch { return []; } };
  // The shown customer windows (the holder of the customer browser's window, or the empty one).
  const customers = () => search('--onlyvisible', '--classname', '^customer$');
  // The main page's browser window: titled as the page, shown, in no customer window.
  const mainWindow = () => {
    const held = new Set(customers().map((id) => frameOf(id).frame));
    return search('--onlyvisible', '--name', 'Karaoke Sheet Music System').find((id) => !held.has(frameOf(id).frame));
  };
  const describe = () => {
    const main = mainWindow();
    return `main ${main ? JSON.stringify(frameOf(main)) : 'none'}; customer ` +
           customers().map((id) => `${id} ${windowGeometry(display, id).text} in ${JSON.stringify(frameOf(id))}`).join(', ');
  };
  const exactly = (g, m) => g.x === m.x && g.y === 0 && g.width === m.width && g.height === m.height;
  const placed = async (when) => {
    await waitFor(() => readLog(root).split(READY).length - 1 >= when.shown, `the customer page ${when.what}`, 240000);
    // Once the window manager has settled it: one customer window, it and its frame exactly on
    // monitor 2, the main window on monitor 1 (its frame's borders may lie beyond a maximised
    // window's monitor: icewm's do).
    await waitFor(() => {
      const list = customers(), main = mainWindow();
      if (list.length !== 1 || !main) return false;
      const mainArea = windowGeometry(display, main);
      return exactly(windowGeometry(display, list[0]), CUSTOMER) && exactly(frameOf(list[0]), CUSTOMER) &&
             mainArea.x >= 0 && mainArea.x + mainArea.width <= MAIN.width && mainArea.width > 0;
    }, `the customer window exactly on monitor 2 and the main window uncovered on monitor 1 ${when.what}`, 60000)
      .catch((e) => { throw new Error(`${e.message} under ${windowManager}: ${describe()}`); });
    // and it stays there
    await new Promise((r) => setTimeout(r, 2000));
    const [held] = customers();
    assert.ok(held && exactly(frameOf(held), CUSTOMER), `the customer window stays on monitor 2 ${when.what}: ${describe()}`);
  };

  await placed({ what: 'as the program starts with monitor 2 saved', shown: 1 });
  // Wherever it stands (full screen, placed, or left out of the window manager's hands), a click
  // on it leaves the keys with the main page.
  await untilPageTakesKeys(page, xdo, windowManager);
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => { if (!e.repeat) window.__keys.push(e.key); }, true);
  });
  xdo('mousemove', String(CUSTOMER.x + CUSTOMER.width / 2), String(CUSTOMER.height / 2), 'click', '1');
  await new Promise((r) => setTimeout(r, 500));
  xdo('key', '--delay', '100', '1', '0', '0', '5', 'Escape');
  await waitFor(() => page.evaluate(() => window.__keys.join(' ') === '1 0 0 5 Escape'),
                'the keys typed after a click on the customer window at the main page')
    .catch(async (e) => { throw new Error(`${e.message} under ${windowManager}: got ${JSON.stringify(await page.evaluate(() => window.__keys))}; ${describe()}`); });

  // Chosen again in the settings panel: off, then monitor 2, the pointer on monitor 1.
  xdo('mousemove', String(MAIN.width / 2), String(MAIN.height / 2));
  await page.keyboard.press('Alt+0');
  const panel = page.locator('#settings-overlay');
  await panel.waitFor();
  await panel.locator('button', { hasText: '사용 안 함' }).click();
  await waitFor(() => customers().length === 0 && readLog(root).includes('[CW] OpenCustomerWindow(0) 진입'), 'the customer window closed')
    .catch((e) => { throw new Error(`${e.message} under ${windowManager}: ${describe()}`); });
  await panel.locator('button', { hasText: /^2번 \(1920x1080/ }).click();
  await placed({ what: 'when monitor 2 is chosen in the settings panel', shown: 2 });
  assert.match(fs.readFileSync(path.join(root, 'system', 'app_settings.cfg'), 'utf8'), /^customerMonitor=2$/m);
  assert.deepEqual(errors, [], 'no page errors');
}

const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
  (!screenShotTool && 'no screen picture tool') || (!windowManagers.length && 'no window manager installed');
for (const name of windowManagers.length ? windowManagers : ['a window manager']) {
  test(`under ${name} the customer window covers exactly monitor 2 and leaves the main window uncovered`,
       { skip, timeout: 400000 }, (t) => customerWindowPlace(t, name));
}
