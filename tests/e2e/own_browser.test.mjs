// The program's own browser window shows the page alone: started as root (where Chromium runs
// only with --no-sandbox) on a bare X server and under a window manager, with graphics
// acceleration on and a switch of the operator's own, no browser bar or offer lies over the page's
// header and the page has the whole window. The page is read through the DevTools port that the
// operator's switch opens, so that switch must have reached the browser beside the graphics ones.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, mainWindow, ownBrowserRoot, screenShot, screenShotTool, startDesktop,
         startOwnBrowserProgram, waitForBoot, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';

const MARK = [0x12, 0xab, 0x34];  // a colour the page paints over its top rows for the picture

for (const windowManager of [false, true]) {
  const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
               (!screenShotTool && 'no screen picture tool') || (windowManager && !haveOpenbox && 'no openbox');
  test(`the page alone in the program's own window (${windowManager ? 'openbox' : 'no window manager'})`, { skip }, async (t) => {
    const root = ownBrowserRoot(t, 'tavelo-e2e-own-');
    execFileSync(demoTool, [root], { stdio: 'ignore' });
    // A low PC score turns graphics acceleration on.
    fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\npcScore=50\n');
    const { display, xdo } = await startDesktop(t, { windowManager, size: '800x600' });
    const run = startOwnBrowserProgram(root, display, {
      TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2`,
      TAVELO_BROWSER_ARGS: '--remote-debugging-port=0',
    });
    await waitForBoot(root, run);
    assert.match(readLog(root), /그래픽 가속 켬/);
    if (process.getuid() === 0) assert.match(readLog(root), /--no-sandbox/);
    const { page, errors } = await connectMainPage(t, root);
    const id = await mainWindow(xdo);

    // The page's viewport is the whole window: no bar above it.
    let geometry = null;
    await waitFor(async () => {
      geometry = windowGeometry(display, id);
      const inner = await page.evaluate(() => [innerWidth, innerHeight]);
      return inner[0] === geometry.width && inner[1] === geometry.height;
    }, 'the page as large as its window').catch(async (e) => {
      throw new Error(`${e.message}: window ${geometry.text}, page ${await page.evaluate(() => innerWidth + 'x' + innerHeight)}`);
    });

    // What the screen shows in the window's top rows is the page's own paint.
    await page.evaluate((c) => new Promise((resolve) => {
      const d = document.createElement('div');
      d.id = 'test-top-mark';
      d.style.cssText = `position:fixed;left:0;top:0;right:0;height:60px;z-index:2147483647;background:rgb(${c.join(',')})`;
      document.body.appendChild(d);
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }), MARK);
    let foreign = [];
    await waitFor(() => {
      const shot = screenShot(display);
      foreign = [];
      for (let y = geometry.y; y < geometry.y + 60; y += 3) {
        for (let x = geometry.x; x < Math.min(shot.width, geometry.x + geometry.width); x += 4) {
          const p = shot.rgb(x, y);
          if (p.some((v, i) => Math.abs(v - MARK[i]) > 24)) foreign.push(`${x},${y}=${p.join('/')}`);
        }
      }
      return foreign.length === 0;
    }, 'the page\'s own top rows on the screen', 15000).catch((e) => {
      throw new Error(`${e.message}: ${foreign.length} other pixels, first ${foreign.slice(0, 8).join(' ')}`);
    });
    await page.evaluate(() => document.getElementById('test-top-mark').remove());
    assert.deepEqual(errors, []);
    assert.doesNotMatch(readLog(root), /DBG:PAGE_ERROR/);
    assert.equal(run.exited, null);
  });
}
