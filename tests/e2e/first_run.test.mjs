// A newcomer's first run: the program on a demo root starts its own browser (Chromium, as root
// in CI) on a private X server without a window manager, with no browser or device switches. The
// page connects, the song typed on the real keyboard plays through the built-in synthesizer with
// the demo root's SoundFont, and nothing warns the operator.
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { bin, demoTool, demoSongNumbers, readLog, removeRoot, stopProgram, waitFor } from './program.mjs';
import { startXvfb } from './remote_stand_ins.mjs';

const haveXdotool = (() => {
  try {
    execFileSync('xdotool', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// The peak and the count of loud samples of raw 16-bit stereo between two sample frames.
function level(file, fromFrame, toFrame) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch {
    return { loud: 0, peak: 0 };
  }
  let loud = 0, peak = 0;
  for (let i = fromFrame * 4; i + 1 < Math.min(bytes.length, toFrame * 4); i += 2) {
    const v = Math.abs(bytes.readInt16LE(i));
    peak = Math.max(peak, v);
    if (v > 300) loud++;
  }
  return { loud, peak };
}

test('first run: own browser, demo song through the built-in synthesizer, no warning',
     { skip: (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-first-'));
  let child = null;
  // The program (not started through program.mjs) ends before its root is removed.
  t.after(async () => {
    if (child) await stopProgram(child);
    await removeRoot(root);
  });
  // As tools/make-demo-root (and so run.sh) makes it.
  execFileSync(demoTool, demoTool.endsWith('make_demo_root') ? ['--synth', root] : [root], { stdio: 'ignore' });
  assert.ok(fs.readdirSync(path.join(root, 'synth')).some((f) => /\.sf2$/i.test(f)), 'the demo root has a SoundFont');
  const display = await startXvfb(t);
  const render = path.join(root, 'render.raw');

  const env = { ...process.env, TAVELO_ROOT: root, DISPLAY: display, TAVELO_SYNTH_FILE: render };
  for (const name of Object.keys(env)) if (/^TAVELO_(BROWSER|MIDI_OUT|TEST_)/.test(name)) delete env[name];
  child = spawn(bin, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let exited = null;
  child.on('exit', (code) => { exited = code; });

  await waitFor(() => exited !== null || readLog(root).includes('NavigationCompleted 정상 종료'), 'the page', 90000);
  assert.equal(exited, null, 'the program ended: ' + stderr.slice(-2000));
  if (process.getuid() === 0) assert.match(readLog(root), /--no-sandbox/);

  // The song number typed in the search (F1), Enter to reserve it and Enter to start it, as the
  // operator types them.
  const song = demoSongNumbers(root)[0];
  const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  await waitFor(() => {
    try {
      return xdo('search', '--onlyvisible', '--class', 'chromium').toString().trim();
    } catch {
      return '';
    }
  }, 'the browser window');
  const windowId = xdo('search', '--onlyvisible', '--class', 'chromium').toString().trim().split('\n')[0];
  // No window manager: the program sized the window to the monitor itself.
  assert.match(readLog(root), /창 관리자가 없어 브라우저 창을 모니터 크기로 맞춤/);
  const geometry = xdo('getwindowgeometry', windowId).toString();
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry) ?? [];
  assert.ok(Number(w) >= 630 && Number(h) >= 470, geometry);  // the whole 640 x 480 screen, give or take its edge
  // As a person does: wait for the list, press F1, type the number, Enter to reserve, Enter to
  // start, each once the page shows the last one's effect (its log line). On loaded machines the
  // page has missed keys: a sequence it did not follow is begun again from Escape, three times at
  // most.
  await waitFor(() => readLog(root).includes('[WM] DB_READY:'), 'the song list on the page');
  const steps = [
    ['the search panel', () => xdo('key', 'F1'), /\[WM\] DBG:SEARCH /],
    ['song ' + song + ' found', () => xdo('type', '--delay', '80', String(song)), new RegExp('num=\\[' + song + '\\] n=1 ')],
    ['the reservation', () => xdo('key', 'Return'), /\[WM\] CW_NEXT:(?!없음)/],
    ['the song start command', () => xdo('key', 'Return'), new RegExp('START_SONG_ID:' + song)],
  ];
  // Where X sends the keys, for a sequence the page did not follow.
  const keyTarget = () => {
    const ask = (...args) => {
      try {
        return xdo(...args).toString().trim().replace(/\s+/g, ' ');
      } catch (e) {
        return 'unknown (' + e.message.split('\n')[0] + ')';
      }
    };
    const windows = ask('search', '--onlyvisible', '--class', 'chromium').split(' ')
      .map((w) => `${w} "${ask('getwindowname', w)}"`).join(', ');
    return `focus ${ask('getwindowfocus')}, pointer ${ask('getmouselocation')}, ` +
           `visible browser windows ${windows} (the test focused ${windowId})`;
  };
  for (let attempt = 1; ; attempt++) {
    try {
      xdo('windowfocus', '--sync', windowId);
      if (attempt > 1) xdo('key', 'Escape');
      for (const [what, keys, sign] of steps) {
        const from = readLog(root).length;
        keys();
        await waitFor(() => sign.test(readLog(root).slice(from)), what, 10000);
      }
      break;
    } catch (e) {
      if (attempt === 3) throw new Error(e.message + '\n' + keyTarget() + '\n' + readLog(root).split('\n').slice(-60).join('\n') + '\n' + stderr.slice(-2000));
      t.diagnostic(`attempt ${attempt}: ${e.message}; ${keyTarget()}`);
    }
  }
  await waitFor(() => /\[SONG\] PlayMidiThread 시작/.test(readLog(root)), 'the player', 30000);
  const startFrame = fs.existsSync(render) ? fs.statSync(render).size / 4 : 0;
  await new Promise((r) => setTimeout(r, 5000));
  const { loud, peak } = level(render, startFrame, startFrame + 5 * 44100);
  assert.ok(loud > 1000 && peak > 2000, `sound in the first 5 s (loud ${loud}, peak ${peak})`);

  const log = readLog(root);
  assert.match(log, /내장음원\(FluidSynth\) 가동 - 사운드폰트: .*\.sf2/);
  // Nothing warned the operator: no missing device, no second-port alert, no failed browser.
  assert.doesNotMatch(log, /1포트 열기 실패|2포트 MIDI 장치를 찾지 못했습니다|브라우저가 .*초 만에 끝남/);
  assert.doesNotMatch(log, /DBG:PAGE_ERROR/);  // no script fault on the page
  assert.equal(exited, null);
});
