// The operator's command, ./run.sh, in a fresh copy of the source tree: two runs started at once
// both build (the second waits for the first and says so) and both start the program, the later
// one as a second instance that leaves the first running; a third run builds nothing. A copy of
// the built folder then builds and runs its own sources, and that copy still builds once moved.
// The program runs without a browser; a build is served by the compiler cache where there is one.
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { readLog, removeDir, sourceDir, waitFor } from './program.mjs';

const banner = '########## Tavelo 시작';
const secondInstance = '이미 실행 중인 Tavelo가 있어 새 인스턴스를 띄우지 않고 기존 창을 앞으로 불러옴';
const cameForward = '[WM] 다른 Tavelo 실행 요청';
const waits = /run\.sh: another run\.sh is building in .*; waiting for it/;
// However long a build takes on a busy machine: the limit only ends a hung test.
const buildWait = 25 * 60 * 1000;

const count = (text, part) => text.split(part).length - 1;

// A clone's files: the source tree without its build folders, modules and repository.
function freshClone(to) {
  fs.cpSync(sourceDir, to, {
    recursive: true,
    filter: (from) => path.dirname(from) !== sourceDir || !/^(build.*|node_modules|\.git|demo-root)$/.test(path.basename(from)),
  });
}

// ./run.sh of `folder` on `root`, in a process group of its own (a run ended by the test takes its
// build along), ended with the test `t`; its output is gathered.
function runSh(t, folder, root) {
  const env = { ...process.env, TAVELO_ROOT: root, TAVELO_BROWSER: 'none' };
  delete env.DISPLAY;
  const child = spawn(path.join(folder, 'run.sh'), [], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, out: '', err: '', code: undefined };
  child.stdout.on('data', (d) => { run.out += d; });
  child.stderr.on('data', (d) => { run.err += d; });
  run.ended = new Promise((resolve) => child.once('close', (code, signal) => resolve(run.code = code ?? signal)));
  t.after(() => stop(run));
  return run;
}

async function stop(run) {
  if (run.code === undefined) {
    try {
      process.kill(-run.child.pid, 'SIGTERM');
    } catch {}
  }
  await run.ended;
}

const said = (run) => `\n--- stdout\n${run.out}\n--- stderr\n${run.err}`;

// `promise`, or a failure once a busy machine's longest build has passed.
function within(promise, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), buildWait);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Resolves once the program of `run` serves its page (as the one instance); fails if the run ends
// first.
const started = (run) => within(new Promise((resolve, reject) => {
  const look = () => {
    if (/^page: /m.test(run.out)) resolve();
    else if (run.code !== undefined) reject(new Error('run.sh ended with ' + run.code + said(run)));
    else setTimeout(look, 100);
  };
  look();
}), 'the program started by run.sh');

test('run.sh: side by side, copied and moved', { skip: !sourceDir && 'no source folder' }, async (t) => {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-run-sh-'));
  t.after(() => removeDir(top));
  const clone = path.join(top, 'clone');
  freshClone(clone);
  const root = path.join(top, 'root');

  await t.test('two at once on a fresh clone, then a third', async (t) => {
    const both = [runSh(t, clone, root), runSh(t, clone, root)];
    // One of them builds and starts the program; the other waits for that build, then finds the
    // program running and, as a second instance, leaves it in front and ends with 0.
    const ended = await within(Promise.race(both.map((run) => run.ended.then(() => run))), 'a run.sh to end');
    const first = both.find((run) => run !== ended);
    assert.equal(ended.code, 0, said(ended));
    await started(first);
    const log = readLog(root);
    assert.equal(count(log, banner), 2, log);
    assert.equal(count(log, secondInstance), 1, log);
    await waitFor(() => readLog(root).includes(cameForward), 'the running program asked to come forward', buildWait);
    // The one that waited built nothing: the first had built it all.
    const waited = both.filter((run) => waits.test(run.err));
    assert.equal(waited.length, 1, both.map(said).join('\n'));
    assert.match(waited[0].out, /ninja: no work to do\./, said(waited[0]));
    assert.equal(first.code, undefined, 'the first program still runs');

    // A third run while the first program runs: nothing to build, a second instance again.
    const third = runSh(t, clone, root);
    assert.equal(await within(third.ended, 'the third run.sh to end'), 0, said(third));
    assert.match(third.out, /ninja: no work to do\./, said(third));
    assert.doesNotMatch(third.err, waits);
    assert.equal(count(readLog(root), banner), 3);
    assert.equal(count(readLog(root), secondInstance), 2);
    await stop(first);
  });

  // A copy of the built folder, with a change of its own that the program shows at its start.
  const copy = path.join(top, 'copy');
  const mark = 'run.sh test: built from the copy';
  await t.test('a copy builds and runs its own sources', async (t) => {
    execFileSync('cp', ['-a', clone, copy]);
    fs.appendFileSync(path.join(copy, 'app', 'main.cpp'),
                      `\n#include <cstdio>\nnamespace { [[maybe_unused]] const int copyMark = std::fputs("${mark}\\n", stdout); }\n`);
    const run = runSh(t, copy, root);
    await started(run);
    assert.ok(run.out.includes(mark), said(run));
    await stop(run);
  });

  await t.test('a moved folder builds', async (t) => {
    const moved = path.join(top, 'moved');
    fs.renameSync(copy, moved);
    const run = runSh(t, moved, root);
    await started(run);
    assert.ok(run.out.includes(mark), said(run));
    await stop(run);
  });
});
