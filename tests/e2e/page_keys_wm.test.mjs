// The page's Alt and Ctrl keys typed on the X keyboard (XTest, xdotool) into the program's own
// browser, once on a bare X server and once under each window manager installed (openbox, xfwm4,
// metacity, icewm), which bind ALT+F4 and other Alt keys on the root window: the page gets the same keys
// with the same modifiers and repeats, and posts the same commands, in each modifier and release
// order, in bursts and held. Under each, Alt+Tab still switches windows, a click on the customer
// window leaves the keys with the main page, and the customer window outlives ALT+F4 and the close
// button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { customerMonitor as CUSTOMER, haveOpenbox, haveXdotool, mainMonitor as MAIN, mainWindow, otherWindowManagers,
         ownBrowserRoot, screenShotTool, startTwoMonitorProgram, untilPageTakesKeys, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, recordSentCommands, waitFor } from './program.mjs';


// Each step is one xdotool run; every step ends with an Escape that closes what it opened. Alt and
// Ctrl rows of the key table, then Alt with the keys bound whatever modifiers are held. What the
// program raises a moment after a step is waited for before the next step, whose keys it would
// hold (on a loaded machine Alt+I's notice once came after its step): a notice (`notice`), or a
// question (`question`: shown while `open` holds in the page, then answered with `answer`). A held
// key (`held`) is let go, with `release`, once the page has made that many of its `steps`: a person
// holds it until the volume has climbed, and how fast the X server repeats a key depends on how
// busy the machine is (four repeats in two seconds under openbox at load 50).
const alt = (k) => ['key', 'alt+' + k];
const closed = (...args) => [...args, 'key', 'Escape'];
const STEPS = [
  ['Alt+Z', alt('z')],
  ['Alt+A', alt('a')],
  ['Alt+R x12, no delay', ['key', '--delay', '0', ...Array(12).fill('alt+r')]],
  ['Alt+B x2', ['key', 'alt+b', 'alt+b']],
  ['Alt+C', alt('c')],
  ['Alt+J x2', ['key', 'alt+j', 'alt+j']],
  ['Alt+[', alt('bracketleft')],
  ['Alt+]', alt('bracketright')],
  ['Alt+D', closed(...alt('d'))],
  ['Alt+K', [...alt('k'), 'key', 'Return']],
  ['Alt+V', alt('v'), { notice: true }],  // no song up
  ['Alt+Shift+V', alt('shift+v')],
  ['Alt+F9', alt('F9')],
  ['Alt+M', closed(...alt('m'))],
  // the quit question, raised after the page's ALT_X_ACTION
  ['Alt+X', alt('x'), { question: { open: () => quitConfirmOpen, answer: ['key', 'n'] } }],
  ['Ctrl+E', closed('key', 'ctrl+e')],
  ['Ctrl+I', closed('key', 'ctrl+i')],
  ['Alt+N', closed(...alt('n'))],
  ['Alt+I', alt('i'), { notice: true }],  // the song update: no member account in license.cfg
  ['Ctrl+F12', ['key', 'ctrl+F12']],
  ['Alt+F1', closed(...alt('F1'))],
  ['Alt+F4', closed(...alt('F4'))],
  ['Alt+F5', closed(...alt('F5'))],
  ['Alt+0', closed(...alt('0'))],
  ['Alt+9', closed(...alt('9'))],
  ['Alt+8', closed(...alt('8'))],
  ['Alt+7, Ctrl+S/B/R', closed(...alt('7'), 'key', 'ctrl+s', 'ctrl+b', 'ctrl+r')],
  ['Ctrl+Z, Ctrl+X', ['key', 'ctrl+z', 'ctrl+x']],
  ['Alt+F2 x2', ['key', 'alt+F2', 'alt+F2']],
  ['Alt+F6', closed(...alt('F6'))],
  ['Alt+F10', closed(...alt('F10'))],
  ['Alt+PageUp/PageDown/Home/End', ['key', 'alt+Prior', 'alt+Next', 'alt+Home', 'alt+End']],
  ['Alt+Left/Right', ['key', 'alt+Left', 'alt+Right']],
  ['Alt, R down; R, Alt up', ['keydown', 'alt', 'keydown', 'r', 'keyup', 'r', 'keyup', 'alt']],
  ['Alt, R down; Alt, R up', ['keydown', 'alt', 'keydown', 'r', 'keyup', 'alt', 'keyup', 'r']],
  ['R, Alt down; R, Alt up', ['keydown', 'r', 'keydown', 'alt', 'keyup', 'r', 'keyup', 'alt']],
  ['R, Alt down; Alt, R up', ['keydown', 'r', 'keydown', 'alt', 'keyup', 'alt', 'keyup', 'r']],
  ['Alt+Home held', ['keydown', 'alt', 'keydown', 'Home'],
   { held: { step: 'VOL_GLOBAL:0:2', steps: 12, release: ['keyup', 'Home', 'keyup', 'alt'] } }],
];
const HELD = STEPS.length - 1;

// What the page's key listeners get: one line per event, a held key's repeats counted.
function keyLines(events) {
  const out = [];
  for (const e of events) {
    const line = e.slice(0, -2);
    if (e.endsWith(' 1') && out.length && out[out.length - 1].line === line) out[out.length - 1].repeats++;
    else out.push({ line, repeats: e.endsWith(' 1') ? 1 : 0 });
  }
  return out;
}
const count = (list, item) => list.filter((m) => m === item).length;

// Types every step on a fresh program on its own X server; `then` runs after, on the same desktop.
async function typeSteps(t, windowManager, then) {
  const root = ownBrowserRoot(t, 'tavelo-e2e-keys-wm-');
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\npcScore=90\n');
  const { display, xdo, run, page, errors } = await startTwoMonitorProgram(t, root, windowManager);
  await page.evaluate(recordSentCommands);
  await page.evaluate(() => {
    window.__keys = [];
    const record = (e) => window.__keys.push([e.type, e.key, e.code, +e.altKey, +e.ctrlKey, +e.shiftKey, +e.repeat].join(' '));
    // before the notice's own listeners, which hold the keys while a notice is up
    for (const type of ['keydown', 'keyup']) {
      window.removeEventListener(type, pageAlertKey, true);
      window.addEventListener(type, record, true);
      window.addEventListener(type, pageAlertKey, true);
    }
  });
  await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0 && typeof helpLines !== 'undefined' && helpLines.length > 0),
                'the song list and help');
  const main = await mainWindow(xdo);
  // The steps begin once keys reach the page, and what is still under way has come.
  const desk = windowManager || 'bare X';
  await untilPageTakesKeys(page, xdo, desk);
  await new Promise((r) => setTimeout(r, 1000));
  const steps = [];
  const marker = 'keyup ScrollLock ScrollLock 0 0 0 0';
  for (const [name, args, { notice: answered = false, question = null, held = null } = {}] of STEPS) {
    const from = await page.evaluate(() => [window.__keys.length, window.__sent.length]);
    if (held) {
      xdo(...args);
      await waitFor(() => page.evaluate(([m, step]) => window.__sent.slice(m).filter((c) => c === step).length, [from[1], held.step])
        .then((n) => n >= held.steps), desk + ': ' + name + ' stepping ' + held.steps + ' times', 120000)
        .finally(() => xdo(...held.release));  // never left held, whatever came
    }
    xdo(...(held ? [] : args), 'key', 'Scroll_Lock');  // the marker: a key the page binds nowhere
    await waitFor(() => page.evaluate(([n, m]) => window.__keys.slice(n).includes(m), [from[0], marker]), desk + ': ' + name + ' reaching the page')
      .catch(async (e) => {
        const focus = (what) => { try { return xdo(what); } catch { return 'none'; } };
        throw new Error(e.message + ' (main window ' + main + ', active ' + focus('getactivewindow') + ', focus ' +
                        focus('getwindowfocus') + '): ' + JSON.stringify(await page.evaluate((n) => window.__keys.slice(n), from[0])));
      });
    const keys = await page.evaluate((n) => window.__keys.slice(n), from[0]);
    if (question) {
      await waitFor(() => page.evaluate(question.open), desk + ': the question that ' + name + ' raises');
      const at = await page.evaluate(() => window.__keys.length);
      xdo(...question.answer, 'key', 'Scroll_Lock');
      await waitFor(() => page.evaluate(([n, m]) => window.__keys.slice(n).includes(m), [at, marker]), desk + ': the answer to ' + name);
      await waitFor(async () => !(await page.evaluate(question.open)), desk + ': the question of ' + name + ' closed');
    }
    // the notices the step raised (keys that need a song, say) are closed one by one
    const notices = [];
    const shown = () => page.evaluate(() => pageAlertShown() ? [document.getElementById('page-alert-text').textContent, pageAlertWaiting.length] : null);
    if (answered) await waitFor(shown, desk + ': the notice that answers ' + name);
    for (let up = await shown(); up; up = await shown()) {
      notices.push(up[0]);
      xdo('key', 'Return');
      await waitFor(async () => { const now = await shown(); return !now || now[1] < up[1]; }, 'the notice after ' + name + ' closed');
    }
    const notice = notices.join(' | ');
    steps.push({ name, from, keys, notice });
  }
  await new Promise((r) => setTimeout(r, 1000));  // commands that a panel posts a moment later
  // Commands that no key posts are left out: the search panel's debug line comes from a timer (it
  // names the state of its moment), the song list's readiness from the program's index rebuild, the
  // open mixer's poll of the channels' activity from its timer (one comes when the step's Escape is late),
  // the page's word that a notice of the program was closed from closing it.
  const sent = await page.evaluate(() => window.__sent);
  const byKeys = (m) => !m.startsWith('DBG:SEARCH') && !m.startsWith('DB_READY:') && m !== 'REQUEST_CH_ACT' &&
    !m.startsWith('ALERT_CLOSED:');
  for (let i = 0; i < steps.length; i++) {
    steps[i].sent = sent.slice(steps[i].from[1], i + 1 < steps.length ? steps[i + 1].from[1] : sent.length).filter(byKeys);
  }
  if (then) await then({ root, run, page, display, xdo, main });
  assert.deepEqual(errors, [], 'no page errors');
  assert.equal(run.exited, null, 'the program runs on');
  return steps;
}

// Under a window manager, after the table: Alt+Tab outside full screen still switches windows, and
// the customer window opens without the focus, takes none on a click (ALT+F4 then reaches the main
// page) and outlives ALT+F4 and the close button.
async function windowManagerKeys(t, { root, page, display, xdo, main }) {
  const active = () => { try { return xdo('getactivewindow'); } catch { return ''; } };  // none for a moment
  // Alt+Tab outside full screen is the window manager's: it activates the other window.
  const other = spawn('xmessage', ['-geometry', '+200+200', 'other window'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  t.after(() => other.kill());
  const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--class', 'Xmessage').split('\n')[0]; } catch { return ''; } },
                                'the other window');
  xdo('windowactivate', '--sync', main);
  await waitFor(() => active() === main, 'the main window active');
  const from = await page.evaluate(() => window.__keys.length);
  xdo('keydown', 'alt', 'key', 'Tab', 'sleep', '1', 'keyup', 'alt');  // Alt held as a person holds it
  await waitFor(() => active() === otherId, 'Alt+Tab activating the other window', 10000)
    .catch(async (e) => { throw new Error(e.message + ': ' + active() + ' ' + otherId + ' ' + main + JSON.stringify(await page.evaluate((n) => window.__keys.slice(n), from))); });
  assert.ok(!(await page.evaluate((n) => window.__keys.slice(n), from)).some((k) => k.startsWith('keydown Tab')), 'the page got no Tab');
  other.kill();
  xdo('windowactivate', '--sync', main);

  // The customer window on monitor 2: a click on it, ALT+F4 after it, then the close button's request.
  // The windows the window manager lists for the customer's (the main window's aside).
  const listed = () => execFileSync(screenShotTool, ['listed'], { env: { ...process.env, DISPLAY: display } }).toString()
    .split('\n').filter((id) => id && id !== main);
  const ready = () => readLog(root).split('[CW] *** 손님 화면 준비 완료 ***').length - 1;
  await page.evaluate(() => window.chrome.webview.postMessage('SET_CUSTOMER_MONITOR:2'));
  const customerLines = () => readLog(root).split('\n').filter((l) => l.includes('[CW]')).join('\n');
  // The customer browser is waited for as long as the program waits for it (TAVELO_CUSTOMER_WAIT_S,
  // 600 s in the e2e tests): a busy machine stretches a browser's start. An open the program calls
  // failed ends the wait at once.
  const failedOpen = () => /\[CW\] 컨트롤러 콜백 hr=\S+ c=0/.test(readLog(root));
  await waitFor(() => ready() === 1 || failedOpen(), 'the customer page', 660000)
    .catch((e) => { throw new Error(e.message + ':\n' + customerLines() + '\n' + readLog(root).split('\n').slice(-40).join('\n')); });
  assert.equal(ready(), 1, 'the customer page shown:\n' + customerLines());
  const customer = () => {
    try {
      return xdo('search', '--onlyvisible', '--name', 'Karaoke Sheet Music System').split('\n').filter((id) => id && id !== main);
    } catch {
      return [];
    }
  };
  const onMonitor = () => customer().some((id) => {
    const g = windowGeometry(display, id);
    return g.x <= CUSTOMER.x + CUSTOMER.width / 2 && g.x + g.width > CUSTOMER.x + CUSTOMER.width / 2 && g.width >= CUSTOMER.width / 2;
  });
  await waitFor(onMonitor, 'the customer window on monitor 2')
    .catch((e) => { throw new Error(e.message + ': ' + customer().map((id) => id + ' ' + windowGeometry(display, id).text + ' ' + xdo('getwindowname', id)).join('; ') + ' main ' + windowGeometry(display, main).text); });
  await waitFor(() => active() === main, 'the focus left with the main window', 5000)
    .catch((e) => { throw new Error(e.message + ': active ' + active() + ', main ' + main + ', listed ' + listed().join(' ')); });
  await new Promise((r) => setTimeout(r, 2000));  // the program gives the focus back for a moment after the page shows
  assert.equal(active(), main, 'the customer window opened without taking the focus');
  // 3 s after each close request, a customer window on monitor 2 shows the page of its last open.
  const opens = () => readLog(root).split('[CW] OpenCustomerWindow(2)').length - 1;
  const showing = async (what) => {
    await new Promise((r) => setTimeout(r, 3000));  // what a person sees 3 s later
    assert.ok(onMonitor(), 'a customer window on monitor 2 3 s after ' + what + ':\n' + customerLines());
    assert.equal(ready(), opens(), 'the customer page shown 3 s after ' + what + ':\n' + customerLines());
  };
  // A click on the customer window leaves the keys with the main page, as a window that is not
  // activated keeps none. (The X server has one monitor, where the maximised main window covers
  // both: it is given the first monitor's room, so that the click lands on the customer window.)
  execFileSync(screenShotTool, ['unmaximize', main], { env: { ...process.env, DISPLAY: display } });
  await waitFor(() => {
    xdo('windowsize', main, String(MAIN.width - 100), String(MAIN.height - 100));
    xdo('windowmove', main, '0', '0');
    const g = windowGeometry(display, main);
    return g.x + g.width <= CUSTOMER.x;
  }, 'the main window on the first monitor')
    .catch((e) => { throw new Error(e.message + ': ' + windowGeometry(display, main).text); });
  xdo('mousemove', String(CUSTOMER.x + CUSTOMER.width / 2), String(MAIN.height / 2), 'click', '1');
  const focused = () => { try { return xdo('getwindowfocus', '-f'); } catch { return ''; } };
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(focused(), main, 'the keys stay with the main page after a click on the customer window (active ' +
               active() + ', customer ' + customer().join(' ') + ')');
  assert.ok(onMonitor(), 'the customer window on monitor 2 after the click');
  // ALT+F4 then is the main page's key (its tone panel), and the customer window stays open.
  const afterClick = await page.evaluate(() => window.__keys.length);
  xdo('key', 'alt+F4');
  await waitFor(() => page.evaluate((n) => window.__keys.slice(n).includes('keydown F4 F4 1 0 0 0'), afterClick),
                'ALT+F4 reaching the main page after the click')
    .catch((e) => { throw new Error(e.message + ': focus ' + focused() + ', main ' + main); });
  xdo('key', 'Escape');
  await showing('ALT+F4');
  // The close button's request (openbox offers it whatever the window's hints say) goes to the
  // window the window manager lists for the customer's, and leaves it open.
  assert.ok(listed().length > 0, 'the window manager lists the customer window');
  for (const id of listed()) execFileSync(screenShotTool, ['close', id], { env: { ...process.env, DISPLAY: display } });
  await showing('the close request');
  assert.equal(opens(), 1, 'the customer window was never closed and opened again:\n' + customerLines());
}

// The steps typed under `name` against those on a bare X server: the same keys and commands.
function compareSteps(bare, wm, name) {
  const diffs = [];
  for (let i = 0; i < STEPS.length; i++) {
    const a = bare[i], b = wm[i];
    const ka = keyLines(a.keys), kb = keyLines(b.keys);
    // The held key is judged by what the page did with it (its steps and its one save below): on a
    // loaded machine the X server's repeats of a key held under our grab once did not reach the
    // browser, while the page's own hold went on stepping the volume; and the repeats after the
    // twelfth step, until the release, are as many as the machine's pace makes.
    const sameKeys = ka.length === kb.length && ka.every((x, j) => x.line === kb[j].line &&
      (i === HELD || x.repeats === kb[j].repeats));
    const others = (s) => JSON.stringify(s.sent.filter((m) => !m.startsWith('VOL_GLOBAL:')));
    const sameSent = i === HELD ? others(a) === others(b) : JSON.stringify(a.sent) === JSON.stringify(b.sent);
    if (!sameKeys || !sameSent) {  // (a notice from the program may come before or after the marker)
      diffs.push({ step: a.name, bare: { keys: a.keys, sent: a.sent, notice: a.notice }, [name]: { keys: b.keys, sent: b.sent, notice: b.notice } });
    }
  }
  assert.deepEqual(diffs, [], 'steps that differ under ' + name + ':\n' + JSON.stringify(diffs, null, 1));
  // What the table asks for in so many words.
  const burst = wm[STEPS.findIndex(([n]) => n.startsWith('Alt+R x12'))];
  assert.equal(burst.sent.filter((m) => m.startsWith('SET_PLAY_MODE:')).length, 12, 'twelve toggles of the random play mode');
  assert.ok(count(wm[HELD].sent, 'VOL_GLOBAL:0:2') > 10, 'the held ALT+Home repeats: ' + count(wm[HELD].sent, 'VOL_GLOBAL:0:2'));
  assert.equal(count(wm[HELD].sent, 'VOL_GLOBAL_SAVE'), 1, 'one volume save at its release');
}

const skipWithout = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
  (!screenShotTool && 'no screen picture tool');
let bareSteps = null;  // the table typed on a bare X server, for every window manager's comparison

test('under openbox every Alt and Ctrl key reaches the page as on a bare X server, Alt+Tab switches windows, the customer window stays open',
     { skip: skipWithout || (!haveOpenbox && 'no openbox'), timeout: 420000 }, async (t) => {
  // The two desktops side by side, each with its own program.
  const [bare, wm] = await Promise.all([typeSteps(t, false),
                                        typeSteps(t, 'openbox', (desk) => windowManagerKeys(t, desk))]);
  bareSteps = bare;
  compareSteps(bare, wm, 'openbox');
});

test(`under ${otherWindowManagers.join(' and ') || 'xfwm4 and metacity'} the same`,
     { skip: skipWithout || (!otherWindowManagers.length && 'neither xfwm4 nor metacity installed'), timeout: 1260000 },
     async (t) => {
  const runs = await Promise.all([bareSteps ? null : typeSteps(t, false),
    ...otherWindowManagers.map((name) => typeSteps(t, name, (desk) => windowManagerKeys(t, desk)))]);
  const bare = bareSteps ?? runs[0];
  otherWindowManagers.forEach((name, i) => compareSteps(bare, runs[i + 1], name));
});
