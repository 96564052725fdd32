// The program with its own browser on a private X server, with or without a window manager
// (openbox with its own default bindings, xfwm4, metacity or icewm), for the tests that press keys on the
// X keyboard and look at the screen as the operator sees it.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { bin, demoTool, readLog, removeRoot, sourceDir, stopProgram, waitFor } from './program.mjs';
import { startXvfb } from './remote_stand_ins.mjs';

function installed(program, args) {
  try {
    execFileSync(program, args, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
export const haveXdotool = installed('xdotool', ['--version']);
export const haveOpenbox = installed('openbox', ['--version']);
// The other window managers the key table is tried under, where installed.
const onPath = (program) => installed('sh', ['-c', 'command -v ' + program]);
export const otherWindowManagers = ['xfwm4', 'metacity', 'icewm']
  .filter((program) => onPath(program) && (program !== 'xfwm4' || onPath('dbus-run-session')));
export const screenShotTool = process.env.TAVELO_SCREEN_SHOT;
// xmessage (another window) and xprop (the window manager's stacking, a window's owner).
export const haveXUtils = onPath('xmessage') && onPath('xprop');

// A private X server of `size`, with a window manager on it when `windowManager` is set (true or
// 'openbox', 'xfwm4', 'metacity', 'icewm'; ready when it publishes its desktops): its default bindings, and
// under openbox besides them the keys of `heldKeys` (openbox names such as "C-e") bound to an
// action that does nothing visible; `repeatDelayMs` sets how long a key is held before the X server
// repeats it; `monitors` ("<width>x<height>+<left>+<top>" each, the first the primary one) are made
// the X server's own (XRandR) before the window manager starts, so that it knows them as the
// program does, and the server keeps them when its last client goes. A manager that ends or hangs
// before it is ready is tried again on a new X server, twice at most; the error tells what each try
// printed. Resolves with the display and an xdotool runner on it.
export async function startDesktop(t, { windowManager = false, size = '640x480', heldKeys = [], repeatDelayMs = 0,
                                        monitors = [] } = {}) {
  const name = windowManager === true ? 'openbox' : windowManager;
  const args = [];
  if (name && heldKeys.length) {
    const rc = fs.readFileSync('/etc/xdg/openbox/rc.xml', 'utf8').replace('<keyboard>', '<keyboard>' + heldKeys.map(
      (k) => `<keybind key="${k}"><action name="Execute"><command>true</command></action></keybind>`).join(''));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-openbox-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.writeFileSync(path.join(dir, 'rc.xml'), rc);
    args.push('--config-file', path.join(dir, 'rc.xml'));
  }
  const told = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    const display = await startXvfb(t, size, [...(repeatDelayMs ? ['-ardelay', String(repeatDelayMs)] : []),
                                              ...(monitors.length ? ['-noreset'] : [])]);
    const env = { ...process.env, DISPLAY: display };
    if (monitors.length) execFileSync(screenShotTool, ['monitors', ...monitors], { env });
    const xdo = (...a) => execFileSync('xdotool', a, { env, stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim();
    if (!name) return { display, xdo };
    const failure = await startWindowManager(t, name, display, args, xdo);
    if (!failure) return { display, xdo };
    told.push(`try ${attempt} on ${display}: ${failure}`);
  }
  throw new Error(`${name} did not start:\n${told.join('\n')}`);
}

// The session bus configuration of tests/fixtures for test `t`, with the bus's socket in a folder
// removed when the test ends. Returns the configuration's path.
function sessionBusConfig(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-bus-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // A D-Bus address value keeps its plain bytes and writes the rest as %XX (which XML takes as it is).
  const address = [...Buffer.from(dir)].map((b) => (/[-0-9A-Za-z_/.\\*]/.test(String.fromCharCode(b))
    ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0'))).join('');
  const text = fs.readFileSync(path.join(sourceDir, 'tests', 'fixtures', 'session-bus.conf'), 'utf8');
  const at = text.indexOf('@BUS_DIR@', text.indexOf('<busconfig>'));
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, text.slice(0, at) + address + text.slice(at + '@BUS_DIR@'.length));
  return config;
}

// Starts window manager `name` on `display` and waits until it publishes its desktops. Resolves
// with nothing once it is ready, or with what went wrong after it was ended.
async function startWindowManager(t, name, display, args, xdo) {
  // xfwm4 reads its settings over a session bus of its own; its compositor stays off on Xvfb.
  const [program, programArgs] = name === 'xfwm4'
    ? ['dbus-run-session', [`--config-file=${sessionBusConfig(t)}`, 'xfwm4', '--compositor=off']] : [name, args];
  const group = name === 'xfwm4';  // the bus and the manager end together
  let asked = '';
  const ready = () => {
    try {
      return Number(xdo('get_num_desktops')) > 0;
    } catch (e) {
      asked = String(e.stderr ?? e.message).trim();
      return false;
    }
  };
  // openbox starts in a moment; xfwm4 waits for its settings over the bus, slow on a busy machine.
  const patienceS = name === 'openbox' ? 30 : 60;
  const wm = spawn(program, programArgs, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'],
                                           detached: group });
  let printed = '';
  let ended = null;
  wm.stderr.on('data', (d) => { printed = (printed + d).slice(-2000); });
  const exited = new Promise((resolve) => wm.on('exit', (code, signal) => { ended = signal ?? code; resolve(); }));
  const stop = () => { try { if (group) process.kill(-wm.pid, 'SIGTERM'); else wm.kill('SIGTERM'); } catch {} };
  t.after(stop);
  try {
    await waitFor(() => ended !== null || ready(), name + ' on ' + display, patienceS * 1000);
  } catch {}
  if (ended === null && ready()) return null;
  stop();
  await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
  return `${ended === null ? `no desktops after ${patienceS} s` : `ended (${ended})`}; xdotool said: ${asked}; ` +
         `it printed: ${printed.trim()}`;
}

// A temporary root for test `t`, removed when the test ends after the program started on it by
// startOwnBrowserProgram has stopped (before the X server goes: call this first).
export function ownBrowserRoot(t, prefix) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const entry = { root, run: null };
  t.after(async () => {
    if (entry.run) await stopProgram(entry.run.child);
    await removeRoot(root);
  });
  roots.set(root, entry);
  return root;
}
const roots = new Map();

// The program on `root` (from ownBrowserRoot) with its own browser on `display`; `env` adds to
// its environment.
export function startOwnBrowserProgram(root, display, env = {}) {
  const full = { ...process.env, TAVELO_ROOT: root, DISPLAY: display };
  for (const name of Object.keys(full)) if (/^TAVELO_(BROWSER|MIDI_OUT|TEST_)/.test(name)) delete full[name];
  const child = spawn(bin, [], { env: { ...full, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  const run = { child, stderr: '', exited: null };
  child.stderr.on('data', (d) => { run.stderr += d; });
  child.on('exit', (code) => { run.exited = code; });
  roots.get(root).run = run;
  return run;
}

// The program on a demo library in a new root (named from `prefix`) with its own browser on a
// desktop of one monitor under `windowManager`, its page booted and taking keys; `settings` adds
// lines to its settings file. MIDI port 1 records to <root>/p1.rec.
export async function startOneMonitorProgram(t, windowManager, prefix, settings = '') {
  const root = ownBrowserRoot(t, prefix);
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\npcScore=90\n' + settings);
  const { display, xdo } = await startDesktop(t, { windowManager, size: '1024x768', repeatDelayMs: 1200 });
  const run = startOwnBrowserProgram(root, display, {
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
  });
  await waitForBoot(root, run);
  const { browser, page, errors } = await connectMainPage(t, root);
  await untilPageTakesKeys(page, xdo, windowManager ? 'openbox' : 'bare X');
  return { root, display, xdo, run, browser, page, errors };
}

// Two monitors side by side: the main one, and the customer's to its right.
export const mainMonitor = { width: 1366, height: 768 };
export const customerMonitor = { x: 1366, width: 1024, height: 768 };

// Two monitors of 1920x1080 side by side that the X server itself has (XRandR), as a desk has them.
export const realMainMonitor = { x: 0, width: 1920, height: 1080 };
export const realCustomerMonitor = { x: 1920, width: 1920, height: 1080 };

// The program on `root` (from ownBrowserRoot) with its own browser, on a fresh desktop of the two
// monitors under `windowManager`, once its page has booted; MIDI port 1 records to <root>/p1.rec.
// The monitors are the program's test switch, on an X server of one monitor as wide as both, or
// with `realMonitors` the X server's own (realMainMonitor, realCustomerMonitor), which the window
// manager knows too. `beforeStart` is called with the desktop before the program starts.
// Resolves with the desktop, the run and the main page.
export async function startTwoMonitorProgram(t, root, windowManager, { realMonitors = false, beforeStart = () => {} } = {}) {
  // A key typed by xdotool is held for a moment only; on a loaded machine a stall of a second
  // between its press and its release was seen to repeat it: the X server waits longer here.
  const main = realMonitors ? realMainMonitor : mainMonitor, customer = realMonitors ? realCustomerMonitor : customerMonitor;
  const rect = (m) => `${m.width}x${m.height}+${m.x ?? 0}+0`;
  const { display, xdo } = await startDesktop(t, {
    windowManager, size: `${customer.x + customer.width}x${main.height}`, repeatDelayMs: 1200,
    monitors: realMonitors ? [rect(main), rect(customer)] : [] });
  beforeStart({ display, xdo });
  const run = startOwnBrowserProgram(root, display, {
    TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
    ...(realMonitors ? {} : { TAVELO_MONITORS: `${rect(main)}*@;${rect(customer)}` }),
  });
  await waitForBoot(root, run);
  const { page, errors } = await connectMainPage(t, root);
  return { display, xdo, run, page, errors };
}

// Waits for the page's boot to end, or the program to end.
export async function waitForBoot(root, run) {
  await waitFor(() => run.exited !== null || readLog(root).includes('NavigationCompleted 정상 종료'), 'the page', 300000);
  if (run.exited !== null) throw new Error('the program ended: ' + run.stderr.slice(-2000));
}

// The main page's browser window (its title is the page's).
export async function mainWindow(xdo) {
  return waitFor(() => {
    try {
      return xdo('search', '--onlyvisible', '--name', 'Karaoke Sheet Music System').split('\n')[0];
    } catch {
      return '';
    }
  }, 'the browser window');
}

// Resolves once a key typed on the X keyboard has reached `page`. Chromium can pass a key typed
// while its page comes up to no page (a first Alt went missing so under metacity at load 50, and a
// first F12 under openbox on two busy cores): keys are typed once this has resolved. The marker,
// Scroll Lock, is a key the page binds nowhere.
export async function untilPageTakesKeys(page, xdo, desk) {
  await page.evaluate(() => {
    window.__markers = 0;
    window.addEventListener('keyup', (e) => { if (e.key === 'ScrollLock') window.__markers++; }, true);
  });
  await waitFor(async () => {
    const n = await page.evaluate(() => window.__markers);
    xdo('key', 'Scroll_Lock');
    return waitFor(() => page.evaluate((k) => window.__markers > k, n), 'the marker', 5000).catch(() => false);
  }, desk + ': the page taking keys', 60000);
}

// A typist of text on `display` through `xdo`: every letter outside ASCII of the text gets a key of
// its own on the X keyboard before it is typed. xdotool would type each such letter on one spare key
// that it maps anew for every letter; a client that is busy reads a key's mapping only when it comes
// to the key, by then mapped for a later letter, and takes that one (at load 50 a typed path so lost
// its Korean letters). Throws when the keyboard has too few spare keys.
export function letterTypist(display, xdo) {
  const mapped = new Set();
  const giveLettersKeys = (text) => {
    const letters = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7e && !mapped.has(c)))];
    if (!letters.length) return;
    const xmodmap = (...a) => execFileSync('xmodmap', a, { env: { ...process.env, DISPLAY: display } }).toString();
    const spare = xmodmap('-pke').split('\n').map((line) => /^keycode\s+(\d+)\s*=\s*$/.exec(line)?.[1]).filter(Boolean);
    // (two left for xdotool's own use)
    if (spare.length < letters.length + 2) throw new Error(`${spare.length} spare keys for ${letters.length} letters`);
    xmodmap(...letters.flatMap((c, i) => ['-e', `keycode ${spare[i]} = U${c.codePointAt(0).toString(16).toUpperCase()}`]));
    for (const c of letters) mapped.add(c);
  };
  return (text) => {
    giveLettersKeys(text);
    xdo('type', '--delay', '40', text);
  };
}

// Where a window lies on the screen and its size (xdotool's position counts a window manager's
// frame twice).
export function windowGeometry(display, id) {
  const text = execFileSync(screenShotTool, [String(id)], { env: { ...process.env, DISPLAY: display } }).toString().trim();
  const [x, y, width, height] = text.split(' ').map(Number);
  return { x, y, width, height, text };
}

// The main page through the browser's DevTools port (the program was given
// --remote-debugging-port=0 among TAVELO_BROWSER_ARGS): the page as the program's browser shows it.
export async function connectMainPage(t, root) {
  const portFile = path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort');
  const port = await waitFor(() => {
    try {
      return fs.readFileSync(portFile, 'utf8').split('\n')[0].trim();
    } catch {
      return '';
    }
  }, 'the browser\'s DevTools port (' + portFile + ')');
  const browser = await chromium.connectOverCDP('http://127.0.0.1:' + port, { timeout: 180000 });  // a busy machine's browser answers late
  t.after(() => browser.close().catch(() => {}));
  const page = await waitFor(() => browser.contexts().flatMap((c) => c.pages()).find((p) => {
    try {
      return new URL(p.url()).pathname === '/';
    } catch {
      return false;
    }
  }), 'the main page in the browser');
  const errors = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const at = m.location() && m.location().url;
    errors.push('console error: ' + m.text() + (/^Failed to load resource/.test(m.text()) && at ? ' (' + at + ')' : ''));
  });
  page.on('pageerror', (e) => errors.push('page error: ' + (e && e.stack ? e.stack : e)));
  return { browser, page, errors };
}

// The X screen as { width, height, rgb(x, y) -> [r, g, b] }.
export function screenShot(display) {
  const ppm = execFileSync(screenShotTool, [], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  if (!header) throw new Error('not a screen picture');
  const width = Number(header[1]), height = Number(header[2]), start = header[0].length;
  return { width, height, rgb: (x, y) => [...ppm.subarray(start + (y * width + x) * 3, start + (y * width + x) * 3 + 3)] };
}
