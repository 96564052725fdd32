// How long the page keeps its thread during the boot of a large catalogue, as the program's page
// watch sees it: headless Chromium on a DevTools pipe (no network reporting, which copies every
// large frame), a Runtime.evaluate every 100 ms from the navigation until 5 s after the page's
// DB_READY, and the page's own long tasks (PerformanceObserver). Prints, per run, the longest wait
// for an answer and the longest task, then their medians.
//
//   node bench/page_watch_boot.mjs ROOT [RUNS]
// ROOT is an install root with a catalogue (bench_page_boot_root ROOT 60000 makes one); TAVELO_BIN
// names the program (default build/tavelo).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TAVELO_BIN ||= path.join(here, '..', 'build', 'tavelo');
const { readLog, startProgram, stopProgram, waitFor } = await import('../tests/e2e/program.mjs');
const { openPipeBrowser } = await import('../tests/e2e/devtools_pipe.mjs');

const root = process.argv[2];
const runs = Number(process.argv[3] || 3);
if (!root || !fs.existsSync(path.join(root, 'system', 'songs.csv'))) {
  console.error('usage: node bench/page_watch_boot.mjs ROOT [RUNS] (ROOT with system/songs.csv)');
  process.exit(2);
}

const watchLongTasks = `window.__long = [];
new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); })
  .observe({ type: 'longtask', buffered: true });`;

const results = [];
for (let run = 1; run <= runs; run++) {
  const { call, close } = await openPipeBrowser();
  fs.rmSync(path.join(root, 'system', 'debug_log.txt'), { force: true });
  const { child, address } = startProgram(root);
  try {
    await call('Page.addScriptToEvaluateOnNewDocument', { source: watchLongTasks });
    await call('Page.navigate', { url: await address });
    let asking = true;
    let longestWait = 0;
    const watch = (async () => {
      while (asking) {
        const asked = performance.now();
        await call('Runtime.evaluate', { expression: '1', returnByValue: true });
        longestWait = Math.max(longestWait, performance.now() - asked);
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    const ready = await waitFor(() => /DB_READY:\d+:\d+ms/.exec(readLog(root)), 'DB_READY', 300000);
    await new Promise((r) => setTimeout(r, 5000));
    asking = false;
    await watch;
    const tasks = (await call('Runtime.evaluate', { expression: 'window.__long', returnByValue: true })).result.value;
    const longestTask = Math.max(0, ...tasks);
    results.push({ longestWait, longestTask });
    console.log(`run ${run}: ${ready[0]}, longest wait for the watch's answer ${longestWait.toFixed(0)} ms, ` +
                `longest task ${longestTask.toFixed(0)} ms (${tasks.length} tasks over 50 ms)`);
  } finally {
    await stopProgram(child);
    await close();
  }
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`median longest wait ${median(results.map((r) => r.longestWait)).toFixed(0)} ms, ` +
            `median longest task ${median(results.map((r) => r.longestTask)).toFixed(0)} ms (goal: under 1000 ms on a quiet machine)`);
process.exit(0);
