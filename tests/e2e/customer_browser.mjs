// The browser program the customer-window tests give the program. The customer window's browser
// (the one placed full screen with --kiosk) runs the test's shell lines `customer`, then real
// Chromium with the switches `args` (headless unless `headless` is false, for a test with an X
// server of its own); the main window's browser prints its address where the program prints its
// own without a browser (the same output), for the test's page, and waits.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { screenShotTool, startDesktop, windowGeometry } from './desktop.mjs';
import { demoTool, openBrowser, readLog, removeRoot, startProgram, stopProgram, waitFor } from './program.mjs';

export const chromiumPath = '/usr/bin/chromium';

export function browserStandIn(dir, { customer = '', args = '', headless = true } = {}) {
  const file = path.join(dir, 'browser.sh');
  fs.writeFileSync(file, `#!/bin/sh
case " $* " in
  *" --kiosk "*)
    ${customer}
    exec ${chromiumPath} ${headless ? '--headless=new ' : ''}--no-sandbox --disable-gpu ${args} "$@" ;;
esac
for a in "$@"; do
  case "$a" in --app=*) echo "page: \${a#--app=}" ;; esac
done
exec sleep 600
`, { mode: 0o755 });
  return file;
}

// The X server's two monitors of the desktop tests: the main page's and the customer window's.
const MONITORS = { main: { x: 0, width: 1366, height: 768 }, customer: { x: 1366, width: 1024, height: 768 } };

// The windows the window manager of `display` lists, each with its place.
export const listed = (display) => execFileSync(screenShotTool, ['listed'], { env: { ...process.env, DISPLAY: display } })
  .toString().split('\n').filter(Boolean).map((id) => ({ id, ...windowGeometry(display, id) }));
// The title of window `id` on `display` ('' when it has none or is gone).
export function windowTitle(display, id) {
  try {
    const text = execFileSync('xprop', ['-id', String(id), '_NET_WM_NAME'], {
      env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
    return /= "(.*)"/.exec(text)?.[1] ?? '';
  } catch {
    return '';
  }
}
// Whether window `w` (from listed) is on monitor 2. (The X server has one monitor, which a
// full-screen window covers whole: a window on monitor 2 covers its centre.)
export const onCustomerMonitor = (w) => {
  const { x, width, height } = MONITORS.customer;
  return w.x <= x + width / 2 && w.x + w.width > x + width / 2 && w.y <= height / 2 && w.y + w.height > height / 2;
};

// A program whose customer browser is the stand-in above (not headless, `customer` its shell lines)
// on an X server of its own under openbox, with two monitors side by side; its main page is open
// in the test's headless Chromium. `env` adds to the program's environment, `settings` (lines) to
// its settings file; `loaded` is given the page as soon as it has loaded (what the page sends then
// reaches the program right after its boot of the page). Each customer browser the stand-in starts
// writes its process (group) id into the root's file "customer.pids".
export async function customerDesktop(t, prefix, { customer = '', env = {}, settings = '', loaded = null } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const settingsFile = path.join(root, 'system', 'app_settings.cfg');
  fs.writeFileSync(settingsFile, 'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\nliteMode=0\n' + settings);
  const { main, customer: cw } = MONITORS;
  const { display } = await startDesktop(t, { windowManager: 'openbox', size: `${cw.x + cw.width}x${main.height}` });
  const pidFile = path.join(root, 'customer.pids');
  const standIn = browserStandIn(root, { headless: false, customer: `echo $$ >> '${pidFile}'\n    ${customer}` });
  const { child, address } = startProgram(root, {
    DISPLAY: display, TAVELO_BROWSER: standIn,
    TAVELO_MONITORS: `${main.width}x${main.height}+0+0*@;${cw.width}x${cw.height}+${cw.x}+0`,
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}`, ...env,
  });
  t.after(() => stopProgram(child));
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  await page.goto(await address);
  if (loaded) await loaded(page);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the main page boot');
  // The customer browsers started so far that still run (their process groups).
  const running = () => {
    const pids = fs.existsSync(pidFile) ? fs.readFileSync(pidFile, 'utf8').split('\n').filter(Boolean).map(Number) : [];
    return pids.filter((pid) => {
      try {
        process.kill(-pid, 0);
        return true;
      } catch {
        return false;
      }
    });
  };
  return { root, child, page, display, settingsFile, running };
}
