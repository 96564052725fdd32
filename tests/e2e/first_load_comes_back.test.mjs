// A first load of the page cut off is not the room's page lost for good: the main browser is ended
// and started again by the program, and its first page's renderer is killed or stopped before the
// page's document comes (every renderer it starts, when stopped), or once it has come; each time
// the page comes back by itself, booted with its song list, the browser's only window, with no
// crash page and no stand-in. Under openbox and metacity, the moments one after another in one
// program run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, otherWindowManagers, startOneMonitorProgram } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { browserOf, browserPages, count, renderersOf } from './renderers.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const BOOT_BEGINS = '[BOOT] NavigationCompleted 진입';

// The moment of the cut: as soon as the new browser's first renderer runs (before the page's
// document has come), or once the document has come and the program begins its boot.
const moments = [
  { name: 'renderer killed before the document', signal: 'SIGKILL', afterDocument: false },
  { name: 'renderer stopped before the document', signal: 'SIGSTOP', afterDocument: false },
  { name: 'renderer killed after the document', signal: 'SIGKILL', afterDocument: true },
  { name: 'renderer stopped after the document', signal: 'SIGSTOP', afterDocument: true },
];

for (const windowManager of ['openbox', 'metacity']) {
  const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
               (windowManager === 'openbox' && !haveOpenbox && 'no openbox') ||
               (windowManager === 'metacity' && !otherWindowManagers.includes('metacity') && 'no metacity');
  test(`a first load cut off comes back by itself (${windowManager})`, { skip }, async (t) => {
    const { root, run } = await startOneMonitorProgram(t, windowManager, 'tavelo-e2e-first-load-');
    const stopped = [];
    t.after(() => { for (const pid of stopped) try { process.kill(pid, 'SIGCONT'); } catch {} });
    for (const moment of moments) {
      const what = `${windowManager}, ${moment.name}`;
      const begun = count(readLog(root), BOOT_BEGINS);
      const old = browserOf(root, 'main');
      assert.ok(old, what + ': the main browser');
      const spare = renderersOf(root, 'main');
      const logAt = readLog(root).length;
      // A new browser: its page's first load is the one cut off. It writes its own DevTools port.
      fs.rmSync(path.join(root, 'system', 'browser', 'main', 'DevToolsActivePort'), { force: true });
      process.kill(old.pid, 'SIGKILL');
      await waitFor(() => { const b = browserOf(root, 'main'); return b && b.pid !== old.pid; }, what + ': a new browser', 180000);
      if (moment.afterDocument) await waitFor(() => count(readLog(root), BOOT_BEGINS) > begun, what + ': the document', 180000);
      // The browser may hold a renderer in reserve and load the page in another: every renderer it
      // starts is cut off until the watch notes the page's (a stopped one it ends itself).
      const noted = moment.signal === 'SIGSTOP' ? '렌더러가 멈춰 있음' : 'main 화면의 렌더러가 끝남';
      const pageLines = () => readLog(root).slice(logAt).split('\n').filter((l) => l.includes('[PAGE]')).join('\n');
      const cut = new Set();
      await waitFor(() => {
        for (const pid of renderersOf(root, 'main').filter((p) => !spare.includes(p) && !cut.has(p))) {
          try { process.kill(pid, moment.signal); } catch {}
          cut.add(pid);
          if (moment.signal === 'SIGSTOP') stopped.push(pid);
        }
        return readLog(root).indexOf(noted, logAt) >= 0;
      }, what + ': the watch noting the cut', 240000).catch((e) => { throw new Error(e.message + ':\n' + pageLines()); });
      // Then the page boots again.
      await waitFor(() => { const log = readLog(root); return count(log.slice(log.indexOf(noted, logAt)), BOOTED) > 0; },
                    what + ': the page booted after the cut', 240000).catch((e) => { throw new Error(e.message + ':\n' + pageLines()); });
      const { browser, page } = await connectMainPage(t, root);
      await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0 && pageHasRun).catch(() => false),
                    what + ': the song list on the page', 120000);
      const pages = await browserPages(browser);
      assert.deepEqual(pages.map((u) => u.startsWith('http://127.0.0.1:') ? new URL(u).pathname : u), ['/'],
                       what + ': the browser\'s only window holds the page');
      assert.doesNotMatch(pageLines(), /거듭 끝나/, what + ': no stand-in');
      await browser.close().catch(() => {});
    }
    assert.equal(run.exited, null);
  });
}
