// A page caught in a loop of notes for the log ("DBG:...") holds back neither its channel nor the
// operator's keys: the page puts a bounded number of them on its socket, the key pressed right
// after the flood has its command logged behind no more than those, and the rest are counted in
// one log line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openProgramPage, readLog, recordSentCommands, removeRoot, waitFor } from './program.mjs';

const FLOOD = 250000;

test('a flood of notes from the page, then ALT+0: its command comes behind a bounded few notes', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-notes-'));
  t.after(() => removeRoot(root));
  const { page, pageErrors } = await openProgramPage(t, root, {}, { initScript: recordSentCommands });
  await waitFor(() => readLog(root).includes('[BOOT] *** NavigationCompleted'), 'the boot', 120000);
  await waitFor(() => page.evaluate(() => typeof openSettingsPanel === 'function' && !settingsPanelOpen), 'the page');
  const from = readLog(root).length;

  const seconds = await page.evaluate((n) => {
    const t0 = performance.now();
    for (let i = 0; i < n; i += 1) pagePost('DBG:FLOOD ' + i);
    return (performance.now() - t0) / 1000;
  }, FLOOD);
  await page.keyboard.press('Alt+0');
  // The page's own limit: a burst of 100 notes, then 20 a second.
  const bound = 100 + 20 * Math.ceil(seconds + 1);
  const sent = await page.evaluate(() => window.__sent.filter((m) => m.startsWith('DBG:FLOOD')).length);
  assert.ok(sent <= bound, `${sent} notes sent in ${seconds} s`);

  const lines = await waitFor(() => {
    const l = readLog(root).slice(from).split('\n');
    return l.some((x) => x.includes('[WM] PRESET_INFO')) && l.some((x) => x.includes('DBG:PAGE_NOTES')) ? l : null;
  }, 'the command and the count of the notes left out', 120000);
  const command = lines.findIndex((l) => l.includes('[WM] PRESET_INFO'));
  assert.ok(lines.slice(0, command).filter((l) => l.includes('DBG:FLOOD')).length <= bound);
  const counted = lines.filter((l) => l.includes('DBG:PAGE_NOTES')).map((l) => Number(/ (\d+)건/.exec(l)[1]));
  assert.equal(counted.reduce((a, b) => a + b, 0) + sent, FLOOD, counted.join(' '));
  assert.deepEqual(pageErrors, []);
});
