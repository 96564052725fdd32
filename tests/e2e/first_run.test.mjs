// A newcomer's first run: the program on a demo root starts its own browser (Chromium, as root
// in CI) on a private X server, with no browser or device switches, once without a window manager
// and once under openbox with its default key bindings. The page connects, the song typed on the
// real keyboard plays through the built-in synthesizer with the demo root's SoundFont, and
// nothing warns the operator. Under openbox the first key after the boot reaches the page
// without a click, ALT+F4 (the window manager's close key) opens the tone panel and the program
// runs on, and F11 makes the window full screen.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { haveOpenbox, haveXdotool, mainWindow, ownBrowserRoot, screenShot, screenShotTool, startDesktop,
         startOwnBrowserProgram, waitForBoot, windowGeometry } from './desktop.mjs';
import { demoTool, demoSongNumbers, readLog, waitFor } from './program.mjs';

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

// Resolves once the screen shows a drawn page that has stopped changing: the same picture twice,
// 300 ms apart, with more colours than an empty window and its frame have.
async function pageOnScreen(display) {
  let last = '';
  await waitFor(async () => {
    const shot = screenShot(display);
    const colours = new Set();
    for (let y = 0; y < shot.height; y += 8) for (let x = 0; x < shot.width; x += 8) colours.add(shot.rgb(x, y).join(','));
    const picture = [...colours].join(' ');
    const still = picture === last && colours.size > 200;
    last = picture;
    if (!still) await new Promise((r) => setTimeout(r, 200));
    return still;
  }, 'the page drawn on the screen');
}

for (const windowManager of [false, true]) {
  const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
               (windowManager && (!haveOpenbox || !screenShotTool) && 'no openbox or screen picture tool');
  test(`first run: own browser, demo song through the built-in synthesizer, no warning (${windowManager ? 'openbox' : 'no window manager'})`,
       { skip }, async (t) => {
    const root = ownBrowserRoot(t, 'tavelo-e2e-first-');
    // As tools/make-demo-root (and so run.sh) makes it.
    execFileSync(demoTool, demoTool.endsWith('make_demo_root') ? ['--synth', root] : [root], { stdio: 'ignore' });
    assert.ok(fs.readdirSync(path.join(root, 'synth')).some((f) => /\.sf2$/i.test(f)), 'the demo root has a SoundFont');
    const { display, xdo } = await startDesktop(t, { windowManager });
    const render = path.join(root, 'render.raw');
    const run = startOwnBrowserProgram(root, display, { TAVELO_SYNTH_FILE: render });

    await waitForBoot(root, run);
    if (process.getuid() === 0) assert.match(readLog(root), /--no-sandbox/);

    // The song number typed in the search (F1), Enter to reserve it and Enter to start it, as the
    // operator types them.
    const song = demoSongNumbers(root)[0];
    const windowId = await mainWindow(xdo);
    const geometry = xdo('getwindowgeometry', windowId);
    const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry) ?? [];
    if (windowManager) {
      // The window manager maximised the window (the screen less its title bar).
      assert.doesNotMatch(readLog(root), /창 관리자가 없어 브라우저 창을 모니터 크기로 맞춤/);
      assert.ok(Number(w) >= 630 && Number(h) >= 400, geometry);
    } else {
      // No window manager: the program sized the window to the monitor itself.
      assert.match(readLog(root), /창 관리자가 없어 브라우저 창을 모니터 크기로 맞춤/);
      assert.ok(Number(w) >= 630 && Number(h) >= 470, geometry);  // the whole 640 x 480 screen, give or take its edge
    }
    // As a person does: wait for the list, press F1, type the number, Enter to reserve, Enter to
    // start, each once the page shows the last one's effect (its log line). On loaded machines the
    // page has missed keys: a sequence it did not follow is begun again from Escape, three times at
    // most.
    await waitFor(() => readLog(root).includes('[WM] DB_READY:'), 'the song list on the page');
    // The operator types once the page stands on the screen. Right after its list had loaded,
    // Chromium still took a key for no page (seen 0.2 s after the list on two busy cores) and acted
    // on it itself: F1 opened its help window over the page.
    if (screenShotTool) await pageOnScreen(display);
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
          return xdo(...args).replace(/\s+/g, ' ');
        } catch (e) {
          return 'unknown (' + e.message.split('\n')[0] + ')';
        }
      };
      const windows = ask('search', '--onlyvisible', '--class', 'chromium').split(' ')
        .map((w) => `${w} "${ask('getwindowname', w)}"`).join(', ');
      return `focus ${ask('getwindowfocus')}, pointer ${ask('getmouselocation')}, ` +
             `visible browser windows ${windows} (the test focused ${windowId})`;
    };
    // Under a window manager the first attempt's keys go where the boot put the focus: the test
    // neither clicks nor focuses, and the first key must reach the page.
    for (let attempt = 1; ; attempt++) {
      const keysFrom = new Date();
      try {
        if (!windowManager || attempt > 1) xdo('windowfocus', '--sync', windowId);
        if (attempt > 1) xdo('key', 'Escape');
        for (const [what, keys, sign] of steps) {
          const from = readLog(root).length;
          keys();
          // The first key waits longer: it also waits for the browser to take keys at all.
          await waitFor(() => sign.test(readLog(root).slice(from)), what, what === steps[0][0] && attempt === 1 ? 30000 : 10000);
        }
        break;
      } catch (e) {
        const details = () => keyTarget() + '\nthe keys were typed from ' + keysFrom.toISOString() + '\n' +
                              readLog(root).split('\n').slice(-60).join('\n') + '\n' + run.stderr.slice(-2000);
        if (windowManager && attempt === 1 && e.message.includes('the search panel')) {
          throw new Error('the first key after the boot did not reach the page: ' + e.message + '\n' + details());
        }
        if (attempt === 3) throw new Error(e.message + '\n' + details());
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

    // ALT+F4 opens the tone panel (which asks for the sound state) and the program runs on.
    let from = readLog(root).length;
    xdo('key', 'alt+F4');
    await waitFor(() => readLog(root).slice(from).includes('[WM] SOUND_STATE_REQ'), 'the tone panel from ALT+F4');
    if (windowManager) {
      // F11: the window fills the screen. A window closed by ALT+F4 would not.
      from = readLog(root).length;
      xdo('key', 'F11');
      await waitFor(() => readLog(root).slice(from).includes('[WM] TOGGLE_FULLSCREEN'), 'the fullscreen command from F11');
      let shown = '';
      await waitFor(() => (shown = windowGeometry(display, windowId).text) === '0 0 640 480', 'the window full screen', 15000)
        .catch((e) => { throw new Error(e.message + ': ' + shown); });
    }
    assert.doesNotMatch(readLog(root), /창 닫기 - 종료 순서 끝|브라우저가 .*초 만에 끝남/);
    assert.equal(run.exited, null);
  });
}
