// A song that ends while no page is there (its renderer died, its stream was lost): nobody answered
// the program's question of what comes next, so the page that comes is asked again and the run goes
// on to the next reservation, as if the page had never gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { demoTool, waitFor } from './program.mjs';
import { demoProgramPage, findSong, queueOf, songScreen } from './song_page.mjs';

test('a song that ends while no page is there goes on to the next reservation once a page comes',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const { page, scripts, address, log } = await demoProgramPage(t, 'replay-end');

  // 1005 reserved; 1003, the shortest demo song, starts from the search panel.
  await findSong(page, 1005);
  await page.keyboard.press('Space');
  await waitFor(async () => (await queueOf(page)).entries.length === 1, 'the reservation');
  await findSong(page, 1003);
  await page.keyboard.press('Insert');
  await waitFor(async () => (await songScreen(page)).playing === 1, 'song 1003 playing', 60000);

  // The page goes (as a renderer that died) and the song plays to its end without one.
  await page.goto('about:blank');
  await waitFor(() => log().includes('[SONG] 곡이 끝까지 연주됨'), 'the end of song 1003', 120000);
  assert.ok(!log().includes('NEXT_SONG_ID:'), 'no page answered the end');

  // A page comes: it is asked again, and the reserved song follows.
  const boots = scripts.filter((s) => s.includes('initReservedQueue(')).length;
  await page.goto(address);
  await waitFor(() => scripts.filter((s) => s.includes('initReservedQueue(')).length > boots, 'the boot of the new page');
  await waitFor(() => log().includes('[PAGE] 곡이 끝난 뒤 화면의 답이 없었음'), 'the question asked again');
  const next = await waitFor(async () => { const s = await songScreen(page); return s.loaded && s.playing === 1 ? s : null; },
                             'the reserved song playing', 60000);
  assert.match(next.title, /진도 아리랑/);
  assert.deepEqual((await queueOf(page)).entries, [], 'the reservation taken from the queue');
  await page.keyboard.press('Alt+X');
  await waitFor(async () => !(await songScreen(page)).loaded, 'stopped');
  assert.equal(log().split('곡이 끝난 뒤 화면의 답이 없었음').length, 2, 'asked once');
});

// A picture the test holds back: a page whose document waits for it stays in its boot, connected
// but not yet given the run, for as long as the test likes. Only the load after the mark is slowed.
function slowNextLoad() {
  if (!sessionStorage.getItem('tavelo-test.slow-load')) return;
  sessionStorage.removeItem('tavelo-test.slow-load');
  document.addEventListener('DOMContentLoaded', () => {
    const img = document.createElement('img');
    img.src = '/late-picture.png';
    img.style.display = 'none';
    document.body.appendChild(img);
  });
}
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

test('a medley section that ends while a new page boots goes on to the medley\'s next song',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const { root, page, scripts, log } = await demoProgramPage(t, 'medley-boot', { initScript: slowNextLoad });
  let letLoad = () => {};
  let picture = Promise.resolve();
  await page.route('**/late-picture.png', async (route) => {
    await picture;
    await route.fulfill({ contentType: 'image/png', body: PIXEL });
  });
  const sectionEnds = () => {
    try { return fs.readFileSync(path.join(root, 'system', 'altz_log.txt'), 'utf8').split('[MDL] 구간 끝 도달').length - 1; } catch { return 0; }
  };

  // The demo library's medley: the first verses of 1001, 1003 and 1009, played from the panel.
  await page.keyboard.press('Alt+KeyD');
  await page.evaluate(() => window.chrome.webview.postMessage('MEDLEY_LIST'));
  await page.click('#medley-body button:has-text("데모 메들리")');
  await waitFor(() => page.evaluate(() => medleyList.length === 3), 'the demo medley loaded');
  await page.click('#medley-foot button:has-text("지금 재생")');
  await waitFor(() => log().includes('[메들리] 재생 시작 - 모두 3곡, 1번째 곡 1001'), 'the medley started');
  await waitFor(() => log().includes('곡 첫 음 - 실제 재생 시작'), 'the first section playing', 60000);
  assert.equal(sectionEnds(), 0);

  // The page loads again and its load is slow: the first section ends while it boots.
  picture = new Promise((resolve) => { letLoad = resolve; });
  await page.evaluate(() => sessionStorage.setItem('tavelo-test.slow-load', '1'));
  const sent = scripts.length;
  await page.reload({ waitUntil: 'commit' });
  await waitFor(() => sectionEnds() === 1, 'the end of the first section', 120000);
  await waitFor(() => scripts.slice(sent).some((s) => s.includes('handleMedleyEnd()')), 'the section\'s end sent to the booting page');
  letLoad();

  // Once the boot has given the page the run, it is asked again and the medley goes on.
  await waitFor(() => log().includes('[PAGE] 메들리 구간이 끝난 뒤 화면의 답이 없었음'), 'the question asked again');
  await waitFor(() => log().includes('[메들리] 2/3 곡 1003'), 'the medley\'s second song', 60000);
  const title = await page.evaluate(() => songDb.find((s) => s.id === 1003).title);
  await waitFor(async () => { const s = await songScreen(page); return s.loaded && s.playing === 1 && s.title.includes(title); },
                'song 1003 on the page, playing', 60000);
  assert.deepEqual((await queueOf(page)).entries.map((e) => e[0]), [1009], 'the third song still reserved');
  assert.ok(!/MEDLEY_STOPMODE|SONG_END_NO_NEXT|곡이 끝까지 연주됨/.test(log()), 'the first song ended at its section, not at its end');
  await page.keyboard.press('Alt+X');
  await waitFor(async () => !(await songScreen(page)).loaded, 'stopped');
});
