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
