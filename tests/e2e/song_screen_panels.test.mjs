// What lies over the song screen at 1366×768, driven by real key presses while a song plays: the
// help (F12) above the lyrics with its pager reachable by mouse and by key, the score panel's sheet
// boxes following F8, the bottom panels one at a time with the keys going to the one in sight, the
// audio panel taking its keys before the jump panel; and a header that keeps its buttons on one
// line beside a long key text. One program run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, recordSentCommands, removeRoot, waitFor } from './program.mjs';

const shown = (id) => `(() => { const e = document.getElementById('${id}'); return !!e && getComputedStyle(e).display !== 'none'; })()`;

test('help, score panel, bottom panels and header over a playing song', { skip: !demoTool && 'no demo library generator', timeout: 240000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-panels-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=P2\nleadInMode=0\n');
  const { page, frames } = await openProgramPage(t, root, { TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2` }, {
    initScript: recordSentCommands,
  });
  await page.setViewportSize({ width: 1366, height: 768 });
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  const mark = () => page.evaluate(() => window.__sent.length);
  const sentSince = (from) => page.evaluate((m) => window.__sent.slice(m), from);
  const song = await page.evaluate(() => songDb[0].id);
  await page.evaluate((m) => window.chrome.webview.postMessage(m), `START_SONG_ID:${song}`);
  await waitFor(() => page.evaluate(() => songLoaded && curMeasures.length > 0 && lastCurMeasureIdx >= 0), 'the song screen');
  await waitFor(() => page.evaluate(() => document.getElementById('big-lyrics').textContent.length > 0), 'the lyrics');

  await t.test('F12 shows the whole help above the song; its pages turn by click and by key', async () => {
    await page.keyboard.press('F12');
    await waitFor(() => page.evaluate(() => helpLines.length > 0 && document.querySelectorAll('#help-panel .help-row').length > 0 &&
                                            getComputedStyle(document.getElementById('help-panel')).display !== 'none'), 'the help');
    // the default help takes two pages here: the song keys are on the second
    assert.ok(await page.evaluate(() => _helpPageCount) > 1);
    // Every row and both arrows are the topmost thing where they lie, and inside the window.
    const covered = () => page.evaluate(() => {
      const out = [];
      const parts = [...document.querySelectorAll('#help-panel .help-row'), ...document.querySelectorAll('#help-panel .help-pager span')];
      for (const el of parts) {
        const r = el.getBoundingClientRect();
        const x = r.left + Math.min(r.width / 2, 8), y = r.top + r.height / 2;
        const top = document.elementFromPoint(x, y);
        if (r.bottom > innerHeight || r.right > innerWidth || !top || !top.closest('#help-panel')) out.push(el.textContent + ' under ' + (top && (top.id || top.tagName)));
      }
      return out;
    });
    assert.deepEqual(await covered(), []);
    const pager = page.locator('#help-panel .help-pager');
    assert.match(await pager.textContent(), /^◀1 \/ \d+▶←\/→ 쪽 넘김$/);

    // A click on ▶ and the arrow keys turn the page; the arrows jump no bar meanwhile.
    const from = await mark();
    await pager.locator('span', { hasText: '▶' }).click();
    await waitFor(async () => /^◀2 \//.test(await pager.textContent()), 'page 2 by click');
    assert.deepEqual(await covered(), []);
    await page.keyboard.press('ArrowLeft');
    await waitFor(async () => /^◀1 \//.test(await pager.textContent()), 'page 1 by ←');
    await page.keyboard.press('ArrowRight');
    await waitFor(async () => /^◀2 \//.test(await pager.textContent()), 'page 2 by →');
    assert.deepEqual((await sentSince(from)).filter((m) => m.startsWith('JUMP_')), []);

    // F12 again: the help goes and the arrows are the song's again.
    await page.keyboard.press('F12');
    await waitFor(() => page.evaluate(`!${shown('help-panel')}`), 'the help hidden');
    const back = await mark();
    await page.keyboard.press('ArrowRight');
    await waitFor(async () => (await sentSince(back)).includes('JUMP_NEXT_MEASURE'), 'the bar jump');
  });

  await t.test('the score panel\'s sheet boxes follow F8 and B', async () => {
    const boxes = () => page.evaluate(() => {
      const spans = [...document.querySelectorAll('#score-overlay span')];
      const box = (label) => spans.find((s) => s.textContent.endsWith(label)).textContent.charAt(0);
      return { basic: box('기본악보 (B)'), drum: box('드럼악보 (F8)'), basicOn: showBasicSheet, drumOn: drumSheetOn };
    });
    const staff = () => page.evaluate(() => document.getElementById('grandStaff').toDataURL());
    await page.keyboard.press('F9');
    await waitFor(() => page.evaluate(shown('score-overlay')), 'the score panel');
    assert.deepEqual(await boxes(), { basic: '☑', drum: '☐', basicOn: true, drumOn: false });
    const plain = await staff();
    await page.keyboard.press('F8');
    await waitFor(() => page.evaluate(() => drumSheetOn), 'the drum staff');
    assert.deepEqual(await boxes(), { basic: '☑', drum: '☑', basicOn: true, drumOn: true });
    assert.notEqual(await staff(), plain);
    for (const expected of [{ basic: '☐', drum: '☑', basicOn: false, drumOn: true }, { basic: '☑', drum: '☑', basicOn: true, drumOn: true }]) {
      await page.keyboard.press('b');
      await waitFor(async () => (await boxes()).basicOn === expected.basicOn, 'B');
      assert.deepEqual(await boxes(), expected);
    }
    await page.keyboard.press('F8');
    await waitFor(() => page.evaluate(() => !drumSheetOn), 'the drum staff gone');
    assert.deepEqual(await boxes(), { basic: '☑', drum: '☐', basicOn: true, drumOn: false });
    await page.keyboard.press('Escape');
    await waitFor(() => page.evaluate(`!${shown('score-overlay')}`), 'the score panel closed');
  });

  await t.test('the jump and score panels never lie over each other; the keys go to the one in sight', async () => {
    await page.keyboard.press('F9');
    await waitFor(() => page.evaluate(shown('score-overlay')), 'the score panel');
    await page.keyboard.press('F6');
    await waitFor(() => page.evaluate(shown('f6-panel')), 'the jump panel');
    assert.equal(await page.evaluate(shown('score-overlay')), false);
    // the tiles are where a click lands
    assert.equal(await page.evaluate(() => {
      const r = document.querySelector('#f6-panel .f6-tile').getBoundingClientRect();
      return !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('#f6-panel');
    }), true);
    // F9 over the jump panel: the score panel alone, and a digit is not a jump
    await page.keyboard.press('F9');
    await waitFor(() => page.evaluate(shown('score-overlay')), 'the score panel again');
    assert.equal(await page.evaluate(shown('f6-panel')), false);
    let from = await mark();
    await page.keyboard.press('3');
    await page.keyboard.press('ArrowUp');  // the score panel's own key: its value shows it took the keys
    await waitFor(() => page.evaluate(() => scoreCfg.tU === 1), 'the score panel\'s key');
    assert.deepEqual((await sentSince(from)).filter((m) => m.startsWith('JUMP_CC:')), []);
    await page.keyboard.press('ArrowDown');
    await waitFor(() => page.evaluate(() => scoreCfg.tU === 0), 'the value back');
    // F6 again: its digit jumps
    await page.keyboard.press('F6');
    await waitFor(() => page.evaluate(() => f6PanelOpen && !scoreOpen), 'the jump panel again');
    from = await mark();
    await page.keyboard.press('3');
    await waitFor(async () => (await sentSince(from)).includes('JUMP_CC:10'), 'the jump');
    await waitFor(() => page.evaluate(`!${shown('f6-panel')}`), 'the jump panel closed');
  });

  await t.test('with the jump panel and the audio panel open, the audio panel takes the keys first', async () => {
    await page.keyboard.press('F6');
    await waitFor(() => page.evaluate(shown('f6-panel')), 'the jump panel');
    await page.keyboard.press('F7');
    await waitFor(() => page.evaluate(shown('audio-panel')), 'the audio panel');
    await page.keyboard.press('Escape');
    await waitFor(() => page.evaluate(`!${shown('audio-panel')}`), 'the audio panel closed');
    assert.equal(await page.evaluate(shown('f6-panel')), true);
    await page.keyboard.press('Escape');
    await waitFor(() => page.evaluate(`!${shown('f6-panel')}`), 'the jump panel closed');
  });

  await t.test('a long key text leaves the header buttons on one line and the logo clear of them', async () => {
    await page.evaluate(() => {
      document.getElementById('pitch-display').textContent = '원키 C#m (+2) 남자키 Am 여자키 Em';
      document.getElementById('tempo-display').textContent = '112 (원 100) +12 L';
    });
    const layout = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('#top-bar button')];
      const logo = [...document.querySelectorAll('#top-bar span')].find((s) => s.textContent === 'Tavelo').getBoundingClientRect();
      return { lines: buttons.map((b) => b.querySelector('span:last-child').getClientRects().length),
               gap: logo.left - Math.max(...buttons.map((b) => b.getBoundingClientRect().right)),
               right: document.getElementById('top-bar').scrollWidth <= innerWidth };
    });
    assert.deepEqual(layout.lines, [1, 1, 1, 1]);
    assert.ok(layout.gap >= 8, 'logo gap ' + layout.gap);
    assert.equal(layout.right, true);
  });
});
