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
