// A singer's name typed with Insert early in a song reaches the song's history entry, made at its
// seventh bar, whatever happens to the page before that bar: its browser killed and started again
// (a new browser has none of the old one's session), a reload, or its renderer killed. The page that
// comes back after the seventh bar shows the name in the history (F2), and history.log holds it
// on the song's one entry.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, startOneMonitorProgram } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { browserOf, count, killRenderers } from './renderers.mjs';
import { findSong, songScreen } from './song_page.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const NAME = '김 영희';
const ENTRY = /^1006\t[^\t]+\t\d{4}-\d\d-\d\d \d\d:\d\d\t/;
const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox');

// What ends the page, by what a person or the machine does to it.
const endings = [
  ['the browser process killed', async (root) => {
    const old = browserOf(root, 'main');
    assert.ok(old, 'the main browser');
    // The new browser writes its own port: the old one's is not read.
    fs.rmSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), { force: true });
    process.kill(old.pid, 'SIGKILL');
    await waitFor(() => readLog(root).includes('[PAGE] 화면 브라우저가 스스로 끝남'), 'the program noting the browser\'s end');
  }],
  ['a reload', async (root, page) => { await page.reload({ waitUntil: 'commit' }); }],
  ['the renderer killed', async (root) => { await killRenderers(root); }],
];

for (const [what, endPage] of endings) {
  test(`a name typed at the second bar reaches the song's entry, ${what} before the seventh bar`, { skip }, async (t) => {
    const { root, run, page } = await startOneMonitorProgram(t, true, 'tavelo-e2e-singer-name-', 'leadInMode=0\n');
    const history = () => {
      try { return fs.readFileSync(path.join(root, 'system', 'history.log'), 'utf8').split('\n').filter((l) => l); } catch { return []; }
    };
    // 1006, whose seventh bar begins at about 20 s, plays; at its second bar a name is typed.
    await findSong(page, 1006);
    await page.keyboard.press('Insert');
    await waitFor(async () => { const s = await songScreen(page); return s.playing === 1 && s.bar >= 1; }, 'the second bar', 60000);
    await page.keyboard.press('Insert');
    await waitFor(() => page.evaluate(() => insInputOpen), 'the performer input');
    await page.keyboard.insertText(NAME);
    await page.keyboard.press('Enter');
    // The name has left the page once the program has it.
    await waitFor(() => readLog(root).includes('[SONG] 부른 사람: ' + NAME), 'the program holding the name');
    const bar = (await songScreen(page)).bar;
    assert.ok(bar < 6 && history().length === 0, `the page ends before the seventh bar (now bar ${bar + 1})`);

    const boots = count(readLog(root), BOOTED);
    await endPage(root, page);
    await waitFor(() => count(readLog(root), BOOTED) > boots, 'the page booted again', 180000);
    const { page: back, errors } = await connectMainPage(t, root);
    await waitFor(async () => { const s = await songScreen(back); return s.loaded && s.playing === 1 && s.bar >= 6; },
                  'the song past its seventh bar on the page that came back', 120000);
    await waitFor(() => history().length === 1, 'the song\'s entry', 60000);
    assert.match(history()[0], ENTRY);
    assert.ok(history()[0].endsWith('\t' + NAME + '\t1'), 'the entry carries the name: ' + history()[0]);

    // The operator sees the name on the entry in the history panel.
    await back.keyboard.press('F2');
    await waitFor(() => back.evaluate(() => f2PanelOpen), 'the history panel');
    const shown = await back.evaluate(() => document.getElementById('history-list').textContent);
    assert.ok(shown.includes(NAME), 'the history panel shows the name: ' + shown);
    await back.keyboard.press('Escape');
    assert.equal(count(readLog(root), '[SONG] 연주곡 기록'), 1, 'one entry');
    assert.deepEqual(errors, []);
    assert.equal(run.exited, null);
  });
}
