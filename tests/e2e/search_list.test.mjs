// The long result list draws only the rows in view: moving the highlight, wrapping around,
// scrolling with the wheel and clicking a row always show the right rows, with the highlighted one
// inside the view and below the header.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, removeRoot, waitFor } from './program.mjs';


// What the list shows: the drawn rows' indexes, the highlighted one, and whether that row lies
// wholly inside the list's view below the header.
function shown(page) {
  return page.evaluate(() => {
    const box = document.getElementById('song-search-results');
    const rows = Array.from(box.querySelectorAll('.search-row'));
    const sel = box.querySelector('.search-row.sel');
    const head = box.querySelector('.lh').getBoundingClientRect();
    const view = box.getBoundingClientRect();
    let inView = false;
    if (sel) {
      const r = sel.getBoundingClientRect();
      inView = r.top >= head.bottom - 0.5 && r.bottom <= view.bottom + 0.5;
    }
    return { idx: rows.map((r) => Number(r.dataset.idx)), sel: sel ? Number(sel.dataset.idx) : -1, inView,
             text: sel ? sel.querySelector('.sc-id').textContent : '' };
  });
}

// The program's page on the demo library with 400 more songs, numbered 70000 to 70399.
async function pageWithLongList(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-list-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const { page } = await openProgramPage(t, root);
  await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0), 'the song list');
  await page.evaluate(() => {
    const add = [];
    for (let i = 0; i < 400; i++) add.push({ id: 70000 + i, title: '노래 ' + i, singer: '가수', tempo: 100, keys: 'C/D/A' });
    mergeSongDb(add);
  });
  return page;
}

test('a long result list keeps the highlighted row in view while only a screenful is drawn',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const page = await pageWithLongList(t);
  await page.keyboard.press('F1');
  await page.keyboard.press('Digit7');
  await waitFor(() => page.evaluate(() => searchResults.length === 300 && !!document.querySelector('.search-row')), 'the hits');
  let s = await shown(page);
  assert.equal(s.sel, 0);
  assert.ok(s.inView);
  assert.ok(s.idx.length >= 5 && s.idx.length < 60, 'a screenful of rows: ' + s.idx.length);

  // PageDown five times: row 50, in view, with its own song.
  for (let i = 0; i < 5; i++) await page.keyboard.press('PageDown');
  s = await shown(page);
  assert.deepEqual([s.sel, s.inView, s.text], [50, true, '70050']);
  // ArrowUp back to the top row and once more round to the last.
  for (let i = 0; i < 50; i++) await page.keyboard.press('ArrowUp');
  assert.deepEqual((await shown(page)).sel, 0);
  await page.keyboard.press('ArrowUp');
  s = await shown(page);
  assert.deepEqual([s.sel, s.inView, s.text], [299, true, '70299']);
  assert.ok(s.idx.length < 60);

  // The wheel brings other rows; clicking one of them highlights it.
  const box = await page.locator('#song-search-results').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -2000);
  await waitFor(async () => !(await shown(page)).idx.includes(299), 'rows further up');
  const row = page.locator('.search-row').nth(6);
  const idx = Number(await row.getAttribute('data-idx'));
  await row.click();
  s = await shown(page);
  assert.deepEqual([s.sel, s.inView, s.text], [idx, true, String(70000 + idx)]);

  // F1, a number and PageDown typed before the panel's first frame (on a busy machine the frame
  // comes late): the frame's drawing keeps the highlight where PageDown put it.
  await page.keyboard.press('Escape');
  await waitFor(() => page.evaluate(() => !searchPanelOpen), 'the panel closed');
  await page.evaluate(() => {
    for (const [key, code] of [['F1', 'F1'], ['7', 'Digit7'], ['PageDown', 'PageDown']])
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true }));
  });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  s = await shown(page);
  assert.deepEqual([s.sel, s.inView, s.text], [10, true, '70010']);
});

// F1, then keys typed while the page is still busy with it: the page's own work after F1 (a busy
// loop here) lasts until the next key has come in, so that key reaches the page before the
// panel's first frame. Every key acts, in order, as it does once the panel has shown its list.
test('keys typed after F1 before the panel\'s first frame all act, in order',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const page = await pageWithLongList(t);
  const closePanel = async () => {
    await page.keyboard.press('Escape');
    await waitFor(() => page.evaluate(() => !searchPanelOpen), 'the panel closed');
  };
  // Busy from F1's keydown until another key waits (at most a minute, so that a lost key cannot
  // hold the page); it says when F1 has come in, so that the next key is typed only then. The
  // first key after F1 notes whether a frame came between them.
  await page.evaluate(() => {
    window.addEventListener('keydown', (e) => {
      if (!window.__busyAfterF1) return;
      if (e.key === 'F1') {
        window.__framed = false;
        requestAnimationFrame(() => { window.__framed = true; });
        console.log('F1 taken');
        const end = performance.now() + 60000;
        while (!navigator.scheduling.isInputPending() && performance.now() < end);
      } else if (window.__framed !== undefined) {
        window.__beforeFrame = !window.__framed;
        window.__framed = undefined;
      }
    }, true);
  });
  const cases = [
    { keys: ['ArrowDown'], row: 1 },
    { keys: ['PageDown'], row: 10 },
    { keys: ['ArrowUp'], row: 29 },  // round from the first row to the last of the 30 F1 shows
    { keys: ['ArrowDown', 'ArrowDown', 'PageDown', 'ArrowUp'], row: 11 },
    { keys: ['Digit7', 'PageDown'], row: 10 },
  ];
  const twoFrames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  for (const c of cases) {
    // The keys once the panel shows its list.
    await page.keyboard.press('F1');
    await twoFrames();
    for (const k of c.keys) await page.keyboard.press(k);
    const calm = await shown(page);
    assert.equal(calm.sel, c.row, c.keys.join(' '));
    await closePanel();

    // The same keys with the first of them typed while the page is busy with F1.
    await page.evaluate(() => { window.__busyAfterF1 = true; window.__beforeFrame = null; });
    const taken = page.waitForEvent('console', { predicate: (m) => m.text() === 'F1 taken', timeout: 180000 });
    const f1 = page.keyboard.down('F1');
    await taken;
    await page.keyboard.down(c.keys[0]);
    await f1;
    await page.keyboard.up('F1');
    await page.keyboard.up(c.keys[0]);
    await page.evaluate(() => { window.__busyAfterF1 = false; });
    for (const k of c.keys.slice(1)) await page.keyboard.press(k);
    await twoFrames();
    assert.equal(await page.evaluate(() => window.__beforeFrame), true, c.keys[0] + ' came before the first frame');
    const busy = await shown(page);
    assert.deepEqual([busy.sel, busy.inView, busy.text], [c.row, true, calm.text], c.keys.join(' ') + ' on a busy page');
    await closePanel();
  }
});
