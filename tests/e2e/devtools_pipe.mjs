// Headless Chromium driven over a DevTools pipe, as the program's page watch drives its browser:
// no network reporting (Playwright's client has the browser copy every large frame to it, which
// holds the page and the client), only the commands asked for.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeDir, waitFor } from './program.mjs';

// Resolves with { call(method, params), errors, close() } once attached to the browser's page:
// call() resolves with the command's result (rejects with its error); `errors` collects the page's
// console errors and uncaught exceptions.
export async function openPipeBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-pipe-'));
  const chrome = spawn('/usr/bin/chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
                                             '--disable-background-networking', '--disable-component-update',
                                             '--remote-debugging-pipe', '--user-data-dir=' + profile, 'about:blank'],
                       { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const pending = new Map();
  const errors = [];
  let id = 0;
  let buffered = '';
  chrome.stdio[4].on('data', (d) => {
    buffered += d;
    for (let end; (end = buffered.indexOf('\0')) >= 0;) {
      const m = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (m.method === 'Runtime.exceptionThrown') errors.push('page error: ' + JSON.stringify(m.params.exceptionDetails));
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
        errors.push('console error: ' + m.params.args.map((a) => a.value ?? a.description).join(' '));
      const answer = pending.get(m.id);
      if (!answer) continue;
      pending.delete(m.id);
      if (m.error) answer.reject(new Error(m.error.message));
      else answer.resolve(m.result);
    }
  });
  chrome.stdio[3].on('error', () => {});
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    pending.set(++id, { resolve, reject });
    chrome.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
  // The browser closes itself (its helper processes end with it, and stop writing in the
  // profile); one that does not within a minute is ended.
  const close = async () => {
    if (chrome.exitCode === null && chrome.signalCode === null) {
      const ended = new Promise((r) => chrome.once('exit', r));
      send('Browser.close').catch(() => {});
      const timer = setTimeout(() => chrome.kill('SIGKILL'), 60000);
      await ended;
      clearTimeout(timer);
    }
    removeDir(profile);
  };
  try {
    const target = await waitFor(async () => (await send('Target.getTargets')).targetInfos.find((t) => t.type === 'page'),
                                 'the browser\'s page', 120000);
    const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call('Runtime.enable');
    await call('Page.enable');
    return { call, errors, close };
  } catch (e) {
    await close();
    throw e;
  }
}
