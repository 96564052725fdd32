// The page helpers' report of script faults: the program's own browser has no console anyone
// reads, so an uncaught error or rejected promise reaches the program's log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_env.mjs';

test('an uncaught page error and a rejected promise are posted for the log', () => {
  const listeners = {};
  const page = loadPage(['page_base.js'], { addEventListener(type, fn) { (listeners[type] ||= []).push(fn); } });
  for (const fn of listeners.error) fn({ message: 'ReferenceError: openNothing is not defined', lineno: 12, colno: 5 });
  for (const fn of listeners.unhandledrejection) fn({ reason: new Error('lost') });
  assert.deepEqual(page.posted, ['DBG:PAGE_ERROR @12:5 ReferenceError: openNothing is not defined',
                                 'DBG:PAGE_ERROR (promise) lost']);
});

test('a page caught in an error loop reports a few faults and then one line for the rest', () => {
  const listeners = {};
  let now = 1000000;
  const timers = [];
  const page = loadPage(['page_base.js'], {
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
    Date: { now: () => now },
    setTimeout(fn, ms) { timers.push({ fn, at: now + ms }); return timers.length; },
  });
  const fault = (i) => { for (const fn of listeners.error) fn({ message: 'TypeError: x' + i, lineno: 3, colno: 9 }); };
  for (let i = 0; i < 50000; i++) fault(i);
  // The first ten, one by one; the rest wait for the end of their five seconds.
  assert.equal(page.posted.length, 10);
  assert.equal(page.posted[0], 'DBG:PAGE_ERROR @3:9 TypeError: x0');
  assert.equal(page.posted[9], 'DBG:PAGE_ERROR @3:9 TypeError: x9');
  assert.equal(timers.length, 1);
  assert.equal(timers[0].at, 1000000 + 5000);
  now = timers[0].at;
  timers.shift().fn();
  assert.equal(page.posted[10], 'DBG:PAGE_ERROR 오류 49990건 더 (5초에 10건까지만 기록)');
  // A new five seconds reports its first faults again.
  fault('again');
  assert.equal(page.posted[11], 'DBG:PAGE_ERROR @3:9 TypeError: xagain');
  assert.equal(page.posted.length, 12);
  assert.equal(timers.length, 0);
});

// The page's pointer input while a dialog of the program is open (the program tells the page with
// setProgramDialogOpen): each case is a row of steps, "open", "close" or an event "type button
// [click count]" at the page, and the events that reach the page's own handlers.
test('clicks, menus and the wheel at the page do nothing while a dialog of the program is open, then or after', () => {
  const press = (button, count = 1) => [`pointerdown ${button}`, `mousedown ${button}`, `pointerup ${button}`, `mouseup ${button}`,
                                        button === 0 ? `click 0 ${count}` : `auxclick ${button}`];
  const rightPress = ['pointerdown 2', 'mousedown 2', 'contextmenu 2', 'pointerup 2', 'mouseup 2', 'auxclick 2'];
  const cases = [
    ['a click while open', ['open', ...press(0), 'close'], []],
    ['a right click and its menu while open', ['open', ...rightPress, 'close'], []],
    ['a middle click while open', ['open', ...press(1), 'close'], []],
    ['the wheel while open', ['open', 'wheel 0', 'close', 'wheel 0'], ['wheel 0']],
    ['pressed while open, released after it closed',
     ['open', 'pointerdown 0', 'mousedown 0', 'close', 'pointerup 0', 'mouseup 0', 'click 0 1'], []],
    ['right pressed while open, its menu and release after',
     ['open', 'pointerdown 2', 'mousedown 2', 'close', 'contextmenu 2', 'pointerup 2', 'mouseup 2', 'auxclick 2'], []],
    ['a double click begun while open', ['open', ...press(0), 'close', ...press(0, 2), 'dblclick 0 2'], press(0, 2)],
    ['a click after the dialog closed', ['open', 'close', ...press(0), ...press(0, 2), 'dblclick 0 2'],
     [...press(0), ...press(0, 2), 'dblclick 0 2']],
    ['a press while open released away from the page, a click after it closed',
     ['open', 'pointerdown 0', 'mousedown 0', 'pointerup 0', 'mouseup 0', 'close', ...press(0)], press(0)],
    ['a press from before, released while open', ['pointerdown 0', 'mousedown 0', 'open', 'pointerup 0', 'mouseup 0', 'click 0 1', 'close'],
     ['pointerdown 0', 'mousedown 0']],
    ['no dialog', [...press(0), ...rightPress, 'wheel 0'], [...press(0), ...rightPress, 'wheel 0']],
  ];
  for (const [name, steps, reaching] of cases) {
    const listeners = {};
    const page = loadPage(['page_base.js'], {
      KeyboardEvent: function KeyboardEvent() {},
      addEventListener(type, fn, options) { (listeners[type] ||= []).push({ fn, options }); },
    });
    const reached = [];
    for (const step of steps) {
      if (step === 'open' || step === 'close') {
        page.setProgramDialogOpen(step === 'open' ? 1 : 0);
        continue;
      }
      const [type, button, count] = step.split(' ');
      let stopped = false;
      const e = { type, button: Number(button), detail: Number(count ?? 0),
                  preventDefault() {}, stopImmediatePropagation() { stopped = true; } };
      for (const { fn, options } of listeners[type]) {
        assert.ok(options === true || options.capture, `${name}: ${type} taken before the page's own handlers`);
        if (type === 'wheel') assert.equal(options.passive, false, `${name}: the wheel's scrolling can be held`);
        fn(e);
        if (stopped) break;
      }
      if (!stopped) reached.push(step);
    }
    assert.deepEqual(reached, reaching, name);
  }
});
