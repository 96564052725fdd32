// The browsers the program started, seen from outside as /proc shows them: the processes of the
// browser of one window, found by its profile, for the tests that kill, stop or end them; and the
// pages a browser holds.
import fs from 'node:fs';
import path from 'node:path';
import { readLog, waitFor } from './program.mjs';

export const count = (text, part) => text.split(part).length - 1;

// The processes that run now, each with its command line and process group.
function processes() {
  const procs = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z') continue;  // ended, not yet reaped
      procs.push({ pid: Number(name), args, group: Number(fields[2]) });
    } catch {
      // gone meanwhile
    }
  }
  return procs;
}

// The browser process of window `name` ("main", "customer"), the one whose profile is that
// window's, with the processes of its group; null when none runs.
export function browserOf(root, name) {
  return browserWithProfile(path.join(root, 'system', 'browser', name));
}

// The same for the browser whose profile is the folder `profile` (the web login's, say).
export function browserWithProfile(profile) {
  const procs = processes();
  // (a helper rewrites its command line as one text: the browser's own is still in pieces)
  const browser = procs.find((p) => p.args.includes('--user-data-dir=' + profile) && !p.args.some((a) => a.includes('--type=')));
  return browser ? { pid: browser.pid, group: procs.filter((p) => p.group === browser.group) } : null;
}

// The processes that run now in process group `group`, or that name `text` on their command line.
export function processesOf(group, text) {
  return processes().filter((p) => p.group === group || p.args.join(' ').includes(text));
}

// The renderer processes of the browser of window `name`.
export function renderersOf(root, name) {
  const browser = browserOf(root, name);
  return browser ? browser.group.filter((p) => p.args.join(' ').includes('--type=renderer')).map((p) => p.pid) : [];
}

// Kills the renderers of window `name` once they run (none of `before`), and waits for the
// program to note the end (`ended` in its log).
export async function killRenderers(root, before = [], name = 'main', ended = '[PAGE] main 화면의 렌더러가 끝남') {
  const ends = count(readLog(root), ended);
  const pids = await waitFor(() => {
    const now = renderersOf(root, name).filter((pid) => !before.includes(pid));
    return now.length ? now : null;
  }, 'the page\'s renderer');
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
  }
  await waitFor(() => count(readLog(root), ended) > ends, 'the program noting its page\'s renderer ending');
  return pids;
}

// The page targets of `browser` (a DevTools connection to it): its windows' pages, by address.
export async function browserPages(browser) {
  const session = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = await session.send('Target.getTargets');
    return targetInfos.filter((i) => i.type === 'page').map((i) => i.url);
  } finally {
    await session.detach().catch(() => {});
  }
}
