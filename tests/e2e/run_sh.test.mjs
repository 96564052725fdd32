// The operator's command, ./run.sh, in a fresh copy of the source tree: two runs started at once
// both build (the second waits for the first and says so) and both start the program, the later
// one as a second instance that leaves the first running; a third run builds nothing. A copy of
// the built folder then builds and runs its own sources, and that copy still builds once moved.
// The program runs without a browser; a build is served by the compiler cache where there is one.
// First, with stand-ins for cmake, ninja, ctest and the program: ./run.sh and ./test.sh share
// one lock on the build folder, and a build folder or lock file left by another user stops a run
// with a message saying how to clear it (or is used read-only where it can be read); that command,
// pasted, removes only the build folder of a folder named with a space and Korean letters. A
// test.sh stopped by its PID ends all it started before run.sh builds; stopped by its PID or by a
// signal to its whole group during `npm ci` or its build, with processes that ignore the signal,
// one of them a daemon in a session of its own, it gives the lock back only once none of them runs;
// so does run.sh stopped during its build, and its program is not started. The test.sh after one
// stopped during `npm ci` installs node_modules anew; the one after that trusts it.
// It ends with CTest's summary and status otherwise. A user who is not root, without sudo, is told which packages are
// missing and what root runs.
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
const waits = /(run|test)\.sh: another run\.sh or test\.sh is using the build folder of .*; waiting for it/;
// However long a build takes on a busy machine: the limit only ends a hung test.
const buildWait = 25 * 60 * 1000;

const count = (text, part) => text.split(part).length - 1;

// True while process `pid` runs (a zombie has ended).
function runs(pid) {
  try {
    return !/^[ZX]/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, ''));
  } catch {
    return false;
  }
}

// A clone's files: the source tree without its build folders, modules and repository.
function freshClone(to) {
  fs.cpSync(sourceDir, to, {
    recursive: true,
    filter: (from) => path.dirname(from) !== sourceDir || !/^(build.*|node_modules|\.git|demo-root)$/.test(path.basename(from)),
  });
}

// ./run.sh (or another `script`) of `folder` on `root`, in a process group of its own (a run ended
// by the test takes its build along), ended with the test `t`; its output is gathered. `env` adds
// to the environment; `as` is a command line put in front (another user).
function runSh(t, folder, root, { script = 'run.sh', env: more = {}, as = [] } = {}) {
  const env = { ...process.env, TAVELO_ROOT: root, TAVELO_BROWSER: 'none', ...more };
  delete env.DISPLAY;
  const command = [...as, path.join(folder, script)];
  const child = spawn(command[0], command.slice(1), { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, out: '', err: '', code: undefined };
  child.stdout.on('data', (d) => { run.out += d; });
  child.stderr.on('data', (d) => { run.err += d; });
  run.ended = new Promise((resolve) => child.once('close', (code, signal) => resolve(run.code = code ?? signal)));
  // Its own end, which may come before its output ends (a process it left holds that).
  run.exited = new Promise((resolve) => child.once('exit', resolve));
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

// A folder holding run.sh, test.sh, .ci/run and the build lock of the source tree, with stand-ins
// for what they call: the package setup (unless `realSetup`) and the extra checks do nothing,
// build/tavelo prints a line, and cmake, ninja and ctest (first on PATH) write their start and end
// to a journal, each waiting between the two for the gate file, or for a gate of its own named
// after its caller and itself ("test cmake" waits for gate.test_cmake). ctest then prints a summary
// line and ends with $STAND_IN_CTEST_EXIT. Each build tool (ninja, cmake --build) starts a process
// standing for a compiler that leaves the process group and ignores TERM; it ends with the gate.
// With $STAND_IN_DETACH it also starts a daemon (see below); with $STAND_IN_CLEANUP, ended by TERM
// it starts a clean-up process that ignores the signals that stop a run and ends with the gate. Each process started writes
// "caller:pid" to the pids file. A tool that starts while a tool or compiler of the other caller still runs writes a "beside"
// line. With `npm`, the project has package files and `npm ci` stands in too (see below). Every
// file is open to every user (the runs may be another user's).
function standInFolder(top, { realSetup = false, npm = false } = {}) {
  const folder = path.join(top, 'scripts');
  const bin = path.join(top, 'bin');
  for (const dir of [folder, path.join(folder, 'tools'), path.join(folder, '.ci'), path.join(folder, 'build'), bin]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  const copied = ['run.sh', 'test.sh', '.ci/run', 'tools/build-lock.bash', 'tools/shell-words.bash', 'tools/node-modules.bash'];
  for (const file of realSetup ? [...copied, 'tools/setup-deps.sh'] : copied) {
    fs.copyFileSync(path.join(sourceDir, file), path.join(folder, file));
  }
  const write = (file, text) => fs.writeFileSync(file, text, { mode: 0o755 });
  if (!realSetup) write(path.join(folder, 'tools', 'setup-deps.sh'), '# stand-in: every package is there\n');
  write(path.join(folder, 'tools', 'run-extra-checks.sh'), '#!/bin/sh\nexit 0\n');
  write(path.join(folder, 'build', 'tavelo'), '#!/bin/sh\necho "stand-in program"\n');
  const tool = [
    '#!/bin/sh',
    'tool=${0##*/}',
    '[ "$1" = --build ] && tool="$tool --build"',
    'beside=""',
    'while IFS=: read -r caller pid; do',
    '  [ "$caller" = "$STAND_IN_CALLER" ] && continue',
    '  read -r stat 2>/dev/null </proc/$pid/stat || continue',
    '  state=${stat##*") "}',
    '  case $state in Z*|X*) ;; *) beside="$beside $pid" ;; esac',
    'done <"$STAND_IN_PIDS"',
    '[ -z "$beside" ] || echo "$STAND_IN_CALLER $tool beside$beside" >>"$STAND_IN_JOURNAL"',
    'if [ "$tool" = ninja ] || [ "$tool" = "cmake --build" ]; then',
    '  setsid sh -c \'trap "" TERM; while [ ! -e "$STAND_IN_GATE" ]; do sleep 0.05; done\' &',
    '  echo "$STAND_IN_CALLER:$!" >>"$STAND_IN_PIDS"',
    '  [ -z "$STAND_IN_DETACH" ] || stand-in-daemon',
    '  [ -z "$STAND_IN_CLEANUP" ] || trap \'stand-in-cleanup & exit 143\' TERM',
    'fi',
    'echo "$STAND_IN_CALLER:$$" >>"$STAND_IN_PIDS"',
    'echo "$STAND_IN_CALLER $tool start" >>"$STAND_IN_JOURNAL"',
    'own_gate="$STAND_IN_GATE.$(printf \'%s\' "$STAND_IN_CALLER $tool" | tr -c \'a-z\' _)"',
    'while [ ! -e "$STAND_IN_GATE" ] && [ ! -e "$own_gate" ]; do sleep 0.05; done',
    'wait',
    'echo "$STAND_IN_CALLER $tool end" >>"$STAND_IN_JOURNAL"',
    'if [ "$tool" = ctest ]; then',
    '  echo "stand-in ctest summary"',
    '  exit "${STAND_IN_CTEST_EXIT:-0}"',
    'fi',
  ].join('\n') + '\n';
  for (const name of ['cmake', 'ninja', 'ctest']) write(path.join(bin, name), tool);
  // What a build may leave besides its compilers: two daemons, each in a session of its own and
  // without its parent, that ignore the signals that stop a run; the second has cleared its
  // environment but for what it needs, and is left out when $STAND_IN_DETACH is "kept".
  write(path.join(bin, 'stand-in-daemon'), [
    '#!/bin/sh',
    'if [ -z "$1" ]; then',
    '  setsid "$0" daemon &',
    '  [ "$STAND_IN_DETACH" = kept ] && exit 0',
    '  env -i PATH="$PATH" STAND_IN_CALLER="$STAND_IN_CALLER" STAND_IN_PIDS="$STAND_IN_PIDS" \\',
    '    STAND_IN_JOURNAL="$STAND_IN_JOURNAL" STAND_IN_GATE="$STAND_IN_GATE" setsid "$0" "bare daemon" &',
    '  exit 0',
    'fi',
    'trap "" INT TERM HUP',
    'echo "$STAND_IN_CALLER:$$" >>"$STAND_IN_PIDS"',
    'echo "$STAND_IN_CALLER $1 start" >>"$STAND_IN_JOURNAL"',
    'while [ ! -e "$STAND_IN_GATE" ]; do sleep 0.05; done',
  ].join('\n') + '\n');
  write(path.join(bin, 'stand-in-cleanup'), [
    '#!/bin/sh',
    'trap "" INT TERM HUP',
    'echo "$STAND_IN_CALLER:$$" >>"$STAND_IN_PIDS"',
    'echo "$STAND_IN_CALLER clean-up start" >>"$STAND_IN_JOURNAL"',
    'while [ ! -e "$STAND_IN_GATE" ]; do sleep 0.05; done',
  ].join('\n') + '\n');
  // With `npm`: `npm ci` (the real package setup runs it, for a package.json), which ignores
  // those signals, with a child that ignores them too; both end with the gate. As the real one,
  // it first makes node_modules anew with the package folders the scripts look for, and fills
  // them only by its end (a file "whole").
  if (npm) {
    fs.writeFileSync(path.join(folder, 'package.json'), '{}\n');
    fs.writeFileSync(path.join(folder, 'package-lock.json'), '{}\n');
  }
  if (npm) write(path.join(bin, 'npm'), [
    '#!/bin/sh',
    'trap "" INT TERM HUP',
    'echo "$STAND_IN_CALLER:$$" >>"$STAND_IN_PIDS"',
    'rm -rf node_modules && mkdir -p node_modules/playwright-core node_modules/eslint',
    'sh -c \'echo "$STAND_IN_CALLER:$$" >>"$STAND_IN_PIDS"; echo "$STAND_IN_CALLER npm child start" >>"$STAND_IN_JOURNAL"',
    '       while [ ! -e "$STAND_IN_GATE" ]; do sleep 0.05; done\' &',
    'echo "$STAND_IN_CALLER npm $1 start" >>"$STAND_IN_JOURNAL"',
    'while [ ! -e "$STAND_IN_GATE" ]; do sleep 0.05; done',
    'wait',
    'touch node_modules/playwright-core/whole node_modules/eslint/whole',
    'echo "$STAND_IN_CALLER npm $1 end" >>"$STAND_IN_JOURNAL"',
  ].join('\n') + '\n');
  // The package query of the real setup: every package is installed but $STAND_IN_ABSENT.
  write(path.join(bin, 'dpkg-query'), '#!/bin/sh\nshift 2\nfor p in "$@"; do [ "$p" = "$STAND_IN_ABSENT" ] || echo "$p ii "; done\n');
  fs.chmodSync(folder, 0o755);
  for (const dir of [top, path.join(folder, 'tools'), path.join(folder, 'build'), bin]) fs.chmodSync(dir, 0o777);
  const root = path.join(top, 'root');
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  fs.writeFileSync(path.join(root, 'system', 'songs.csv'), '');  // songs there: no demo root is made
  const journal = path.join(top, 'journal.txt');
  const pids = path.join(top, 'pids.txt');
  for (const file of [journal, pids]) {
    fs.writeFileSync(file, '');
    fs.chmodSync(file, 0o666);
  }
  const gate = path.join(top, 'gate');
  const env = (caller) => ({ PATH: `${bin}:${process.env.PATH}`, STAND_IN_CALLER: caller, STAND_IN_JOURNAL: journal,
                             STAND_IN_GATE: gate, STAND_IN_PIDS: pids, TAVELO_SKIP_ASAN: '1' });
  return { folder, root, env, gate, bin, pids, journal: () => fs.readFileSync(journal, 'utf8').split('\n').filter(Boolean) };
}

test('run.sh and test.sh: one build lock', { skip: !sourceDir && 'no source folder' }, async (t) => {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-build-lock-'));
  fs.chmodSync(top, 0o755);
  t.after(() => removeDir(top));

  await t.test('started together, they build one after the other', async (t) => {
    const s = standInFolder(top);
    const runs = [runSh(t, s.folder, s.root, { env: s.env('run') }),
                  runSh(t, s.folder, s.root, { script: 'test.sh', env: s.env('test') })];
    // The one that got the lock waits at its first cmake, lock held, until the gate opens; the
    // other waits for the lock meanwhile and says so.
    await waitFor(() => s.journal().length || runs.some((run) => run.code !== undefined), 'a first cmake', buildWait);
    const first = s.journal()[0]?.split(' ')[0];
    assert.ok(first, runs.map(said).join('\n'));
    const [holder, waiter] = first === 'run' ? runs : [runs[1], runs[0]];
    await waitFor(() => waits.test(waiter.err) || waiter.code !== undefined || s.journal().length > 1,
                  'the second to wait', buildWait);
    assert.match(waiter.err, waits, said(waiter));
    assert.doesNotMatch(holder.err, waits, said(holder));
    assert.deepEqual(s.journal(), [`${first} cmake start`]);
    fs.writeFileSync(s.gate, '');
    for (const run of runs) assert.equal(await within(run.ended, 'the runs to end'), 0, said(run));
    assert.match(runs[0].out, /stand-in program/, said(runs[0]));
    // Each tool ends before the next starts, and all of one script's come before the other's.
    const journal = s.journal();
    const callers = journal.map((line) => line.split(' ')[0]);
    const second = first === 'run' ? 'test' : 'run';
    assert.deepEqual(callers, [...callers.filter((c) => c === first), ...callers.filter((c) => c === second)],
                     journal.join('\n'));
    journal.forEach((line, i) => assert.equal(line.endsWith(i % 2 ? ' end' : ' start'), true, journal.join('\n')));
    const tools = (who) => journal.filter((line) => line.startsWith(who + ' ') && line.endsWith(' start'))
                                  .map((line) => line.slice(who.length + 1, -' start'.length));
    assert.deepEqual(tools('run'), ['cmake', 'ninja']);
    assert.deepEqual(tools('test'), ['cmake', 'cmake --build', 'ctest']);
  });

  // A build folder or lock file left by another user: as root the runs are nobody's against files
  // of root; otherwise the user's own against files whose modes shut them out.
  const asRoot = process.getuid() === 0;
  const nobody = 65534;
  const cases = [
    { name: 'a lock file it can only read is used read-only', lock: asRoot ? 0o644 : 0o444, build: 'open' },
    { name: 'a lock file it cannot open stops the run', lock: asRoot ? 0o600 : 0o000, build: 'open',
      says: /run\.sh: cannot open the lock file .*build\/run\.lock \(owner .*, mode [0-7]+, this user .*\)/ },
    { name: 'a build folder it cannot write stops the run', lock: 0o644, build: 'shut',
      says: /run\.sh: cannot write to .*\/build \(owner .*, this user .*\)/ },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: asRoot && !fs.existsSync('/usr/bin/setpriv') && 'no setpriv' }, async (t) => {
      // The project in "내 노래방", beside a folder "내" that a command cut at the space would hit.
      const parent = fs.mkdtempSync(path.join(top, 'user-'));
      fs.chmodSync(parent, 0o755);
      const s = standInFolder(path.join(parent, '내 노래방'));
      const build = path.join(s.folder, 'build');
      const lock = path.join(build, 'run.lock');
      fs.mkdirSync(path.join(parent, '내'));
      fs.writeFileSync(path.join(parent, '내', 'keep.txt'), '');
      fs.writeFileSync(lock, '');
      fs.chmodSync(lock, c.lock);
      fs.writeFileSync(s.gate, '');
      if (c.build === 'shut') fs.chmodSync(build, asRoot ? 0o755 : 0o555);
      else if (asRoot) fs.chownSync(build, nobody, nobody);
      t.after(() => fs.existsSync(build) && fs.chmodSync(build, 0o777));
      const as = asRoot ? ['setpriv', `--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups'] : [];
      const run = runSh(t, s.folder, s.root, { env: s.env('run'), as });
      const code = await within(run.ended, 'run.sh to end');
      if (c.says) {
        assert.notEqual(code, 0, said(run));
        assert.match(run.err, c.says, said(run));
        const fix = run.err.match(/made by another user \(such as root.*\): remove it with `(sudo rm -rf .*\/build)`, or run as that user/);
        assert.ok(fix, said(run));
        assert.deepEqual(s.journal(), [], 'nothing built');
        // The command pasted into a shell in the parent folder, its sudo a stand-in that writes
        // down its words and runs them (as root; otherwise the folder is first opened to this user,
        // as root could remove it).
        if (!asRoot) fs.chmodSync(build, 0o777);
        const paste = fs.mkdtempSync(path.join(parent, 'paste-'));
        const words = path.join(paste, 'words');
        fs.writeFileSync(path.join(paste, 'sudo'), '#!/bin/sh\nprintf \'%s\\0\' "$@" >"$STAND_IN_WORDS"\nexec "$@"\n', { mode: 0o755 });
        execFileSync('bash', ['-c', fix[1]], { cwd: parent, env: { ...process.env, PATH: `${paste}:${process.env.PATH}`, STAND_IN_WORDS: words } });
        assert.deepEqual(fs.readFileSync(words, 'utf8').split('\0').slice(0, -1), ['rm', '-rf', build], fix[1]);
        assert.equal(fs.existsSync(build), false, 'the build folder is removed');
        assert.ok(fs.existsSync(path.join(parent, '내', 'keep.txt')), 'the folder beside it stays');
        assert.ok(fs.existsSync(path.join(s.folder, 'run.sh')), 'the project stays');
      } else {
        assert.equal(code, 0, said(run));
        assert.match(run.out, /stand-in program/, said(run));
        assert.deepEqual(s.journal(), ['run cmake start', 'run cmake end', 'run ninja start', 'run ninja end']);
      }
    });
  }

  // The last lines CI reads: CTest's summary, then the status of the tests, also through .ci/run
  // with no standard input.
  const endings = [
    { name: 'test.sh passing ends with the summary and 0', script: 'test.sh', status: 0, as: [] },
    { name: '.ci/run without input, a test failing, ends with the summary and its status', script: '.ci/run', status: 8,
      as: ['sh', '-c', 'exec "$0" <&-'] },
  ];
  for (const c of endings) {
    await t.test(c.name, async (t) => {
      const s = standInFolder(fs.mkdtempSync(path.join(top, 'end-')));
      fs.writeFileSync(s.gate, '');
      const run = runSh(t, s.folder, s.root, { script: c.script, env: { ...s.env('test'), STAND_IN_CTEST_EXIT: String(c.status) },
                                                as: c.as });
      assert.equal(await within(run.ended, 'test.sh to end'), c.status, said(run));
      assert.match(run.out, /stand-in ctest summary\n$/, said(run));
      assert.deepEqual(s.journal().filter((line) => line.endsWith(' start')),
                       ['test cmake start', 'test cmake --build start', 'test ctest start']);
    });
  }

  // test.sh stopped by its PID while it builds, with run.sh waiting for the folder: every process
  // test.sh started has ended, its compiler that ignores TERM too, when run.sh's first tool starts.
  const stops = [{ signal: 'SIGTERM', status: 143 }, { signal: 'SIGINT', status: 130 }, { signal: 'SIGHUP', status: 129 }];
  for (const c of stops) {
    await t.test(`test.sh stopped by ${c.signal} ends its build before run.sh builds`, async (t) => {
      const s = standInFolder(fs.mkdtempSync(path.join(top, 'stop-')));
      fs.writeFileSync(s.gate + '.test_cmake', '');  // its configure passes; its build waits
      const tests = runSh(t, s.folder, s.root, { script: 'test.sh', env: s.env('test') });
      await waitFor(() => s.journal().includes('test cmake --build start') || tests.code !== undefined,
                    'the build of test.sh', buildWait);
      assert.equal(tests.code, undefined, said(tests));
      const run = runSh(t, s.folder, s.root, { env: s.env('run') });
      await waitFor(() => waits.test(run.err) || run.code !== undefined, 'run.sh to wait', buildWait);
      assert.match(run.err, waits, said(run));
      process.kill(tests.child.pid, c.signal);
      await waitFor(() => s.journal().includes('run cmake start') || run.code !== undefined, 'run.sh to build', buildWait);
      fs.writeFileSync(s.gate, '');
      assert.equal(await within(tests.ended, 'test.sh to end'), c.status, said(tests));
      assert.match(tests.err, new RegExp(`test\\.sh: stopped by ${c.signal}`), said(tests));
      assert.equal(await within(run.ended, 'run.sh to end'), 0, said(run));
      assert.deepEqual(s.journal(), ['test cmake start', 'test cmake end', 'test cmake --build start',
                                     'run cmake start', 'run cmake end', 'run ninja start', 'run ninja end']);
    });
  }

  // test.sh stopped at a step where its processes ignore the signals that stop it: during `npm ci`
  // (before any build), and during its build while a daemon it started stands in a session of its
  // own without its parent; and run.sh stopped during its build likewise (its program is not
  // started; its daemon keeps the run's mark, as run.sh, whose program is the operator's, adopts
  // nothing). The signal goes to its PID, as kill, timeout or a session manager send it, or to its
  // whole process group as Ctrl+C and a closed terminal send it (then its child steps get it too,
  // and may end before the script acts). When the script has ended nothing of its run runs on, and
  // a waiter for the build lock, which gets it once the script has given it back, finds them all
  // gone too. So also when its build tool, ended, starts a clean-up process that ignores them.
  const steps = [
    { script: 'test.sh', step: 'npm ci', running: ['test npm ci start', 'test npm child start'] },
    { script: 'test.sh', step: 'its build', running: ['test cmake --build start', 'test daemon start', 'test bare daemon start'],
      detach: '1' },
    { script: 'run.sh', step: 'its build', running: ['run ninja start', 'run daemon start'], detach: 'kept' },
  ];
  const ways = [{ signal: 'SIGTERM', to: 'its PID', status: 143 }, { signal: 'SIGINT', to: 'its group', status: 130 },
                { signal: 'SIGHUP', to: 'its group', status: 129 }];
  const cleanUp = { script: 'test.sh', step: 'its build, whose tool starts a clean-up as it ends',
                    running: ['test cmake --build start'], cleanUp: '1', ended: ['test clean-up start'], ...ways[0] };
  for (const c of [...steps.flatMap((step) => ways.map((way) => ({ ...step, ...way }))), cleanUp]) {
    await t.test(`${c.script} stopped by ${c.signal} to ${c.to} during ${c.step}: nothing runs on, then the lock is free`, async (t) => {
      const npm = c.step === 'npm ci';
      const caller = c.script.replace('.sh', '');
      const s = standInFolder(fs.mkdtempSync(path.join(top, 'ends-')), { realSetup: npm, npm });
      t.after(() => fs.writeFileSync(s.gate, ''));  // ends what a failed stop left running
      if (!npm) fs.writeFileSync(`${s.gate}.${caller}_cmake`, '');  // its configure passes; its build waits
      const script = runSh(t, s.folder, s.root, { script: c.script, env: { ...s.env(caller), STAND_IN_DETACH: c.detach ?? '',
                                                                           STAND_IN_CLEANUP: c.cleanUp ?? '' } });
      await waitFor(() => c.running.every((line) => s.journal().includes(line)) || script.code !== undefined,
                    `${c.step} of ${c.script}`, buildWait);
      assert.equal(script.code, undefined, said(script));
      const pids = () => fs.readFileSync(s.pids, 'utf8').split('\n').filter((line) => line.startsWith(caller + ':'))
        .map((line) => line.slice(caller.length + 1));
      // The waiter, blocked on the lock the script holds, lists those of them (started until then)
      // still running once it has it.
      const waiter = spawn('flock', [path.join(s.folder, 'build', 'run.lock'), 'sh', '-c',
        'while IFS=: read -r caller pid; do [ "$caller" = "$0" ] || continue; read -r stat 2>/dev/null </proc/$pid/stat && case ${stat##*") "} in Z*|X*) ;; *) echo "$pid runs";; esac; done <"$1"; echo checked',
        caller, s.pids], { stdio: ['ignore', 'pipe', 'inherit'] });
      let found = '';
      waiter.stdout.on('data', (d) => { found += d; });
      let waiterCode;
      const waited = new Promise((resolve) => waiter.once('close', (code) => resolve(waiterCode = code)));
      t.after(() => { waiter.kill(); return waited; });
      const blocked = new RegExp(`-> FLOCK +ADVISORY +WRITE +${waiter.pid} `);
      await waitFor(() => blocked.test(fs.readFileSync('/proc/locks', 'utf8')) || waiterCode !== undefined,
                    'the waiter to wait for the lock', buildWait);
      assert.equal(found, '', `the lock is held while ${c.script} runs`);
      process.kill(c.to === 'its PID' ? script.child.pid : -script.child.pid, c.signal);
      await within(script.exited, c.script + ' to end');
      assert.deepEqual(pids().filter(runs), [], 'processes of the run still running');
      for (const line of c.ended ?? []) assert.ok(s.journal().includes(line), `${line} in\n${s.journal().join('\n')}`);
      assert.equal(await within(script.ended, `the output of ${c.script} to end`), c.status, said(script));
      assert.match(script.err, new RegExp(`${c.script.replace('.', '\\.')}: stopped by ${c.signal}`), said(script));
      assert.doesNotMatch(script.out, /stand-in program/, said(script));
      assert.equal(await within(waited, 'the waiter to get the lock'), 0);
      assert.equal(found, 'checked\n');
    });
  }

  // test.sh stopped during `npm ci` leaves node_modules with its package folders but not their
  // files: the next test.sh installs it anew, and the one after that, with nothing changed, trusts
  // it; a changed package-lock.json is installed again.
  await t.test('test.sh stopped during npm ci: the next test.sh installs node_modules anew', async (t) => {
    const s = standInFolder(fs.mkdtempSync(path.join(top, 'npm-')), { realSetup: true, npm: true });
    t.after(() => fs.writeFileSync(s.gate, ''));
    const modules = path.join(s.folder, 'node_modules');
    const stopped = runSh(t, s.folder, s.root, { script: 'test.sh', env: s.env('test') });
    await waitFor(() => s.journal().includes('test npm ci start') || stopped.code !== undefined, 'npm ci of test.sh', buildWait);
    process.kill(stopped.child.pid, 'SIGTERM');
    assert.equal(await within(stopped.ended, 'test.sh to end'), 143, said(stopped));
    assert.ok(fs.existsSync(path.join(modules, 'eslint')) && !fs.existsSync(path.join(modules, 'eslint', 'whole')),
              'a half-made node_modules');
    fs.writeFileSync(s.gate, '');
    const installs = () => s.journal().filter((line) => line === 'test npm ci end').length;
    const expected = [1, 1, 2];
    for (const [i, count] of expected.entries()) {
      if (i === 2) fs.appendFileSync(path.join(s.folder, 'package-lock.json'), '\n');
      const run = runSh(t, s.folder, s.root, { script: 'test.sh', env: s.env('test') });
      assert.equal(await within(run.ended, 'test.sh to end'), 0, said(run));
      assert.equal(installs(), count, s.journal().join('\n'));
      assert.ok(fs.existsSync(path.join(modules, 'playwright-core', 'whole')), 'node_modules is whole');
    }
  });
});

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

// The real package setup, as a user who is not root on a machine without sudo, with one package
// missing (a stand-in dpkg-query knows all others): the run stops before building with the missing
// packages and the command root runs, which, pasted, asks apt-get for them.
test('setup-deps.sh: missing packages named for a user who is not root', { skip: !sourceDir && 'no source folder' }, async (t) => {
  const asRoot = process.getuid() === 0;
  const setpriv = '/usr/bin/setpriv';
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-setup-deps-'));
  fs.chmodSync(top, 0o755);
  t.after(() => removeDir(top));
  // The commands the scripts call up to the package check, and no sudo.
  const system = path.join(top, 'system');
  fs.mkdirSync(system);
  for (const name of ['bash', 'dirname', 'mkdir', 'flock', 'id', 'stat']) {
    const found = process.env.PATH.split(':').map((dir) => path.join(dir, name)).find((file) => fs.existsSync(file));
    fs.symlinkSync(found, path.join(system, name));
  }
  const cases = [
    { script: 'run.sh', absent: 'libpng-dev', missing: 'libpng-dev',
      installs: ['update', 'install -y --no-install-recommends libpng-dev'] },
    { script: 'test.sh', absent: 'xdotool', missing: 'xdotool npm',
      installs: ['update', 'install -y --no-install-recommends xdotool', 'install -y npm'] },
  ];
  for (const c of cases) {
    await t.test(c.script, { skip: asRoot && !fs.existsSync(setpriv) && 'no setpriv' }, async (t) => {
      const s = standInFolder(fs.mkdtempSync(path.join(top, 'case-')), { realSetup: true });
      fs.writeFileSync(s.gate, '');
      const as = asRoot ? [setpriv, '--reuid=65534', '--regid=65534', '--clear-groups'] : [];
      const env = { ...s.env('run'), PATH: `${s.bin}:${system}`, STAND_IN_ABSENT: c.absent };
      const run = runSh(t, s.folder, s.root, { script: c.script, env, as });
      assert.equal(await within(run.ended, c.script + ' to end'), 1, said(run));
      assert.ok(run.err.includes(`${c.script}: missing Debian packages: ${c.missing}\n`), said(run));
      assert.match(run.err, /is not root and there is no sudo; as root, run:\n/, said(run));
      assert.doesNotMatch(run.err, /command not found|line \d+:/, said(run));
      assert.deepEqual(s.journal(), [], 'nothing built');
      // Root's command, pasted, with a stand-in apt-get that writes down each call.
      const fix = run.err.split('as root, run:\n')[1].split('\n')[0].trim();
      const paste = fs.mkdtempSync(path.join(top, 'paste-'));
      const calls = path.join(paste, 'calls');
      fs.writeFileSync(path.join(paste, 'apt-get'), '#!/bin/sh\necho "$*" >>"$STAND_IN_CALLS"\n', { mode: 0o755 });
      execFileSync('bash', ['-c', fix], { env: { ...process.env, PATH: `${paste}:${process.env.PATH}`, STAND_IN_CALLS: calls } });
      assert.deepEqual(fs.readFileSync(calls, 'utf8').split('\n').filter(Boolean), c.installs, fix);
    });
  }
});
