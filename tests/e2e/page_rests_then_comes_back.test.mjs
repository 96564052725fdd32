// A page that cannot be kept is not given up for good: after a renderer that ended three times in a
// minute, the black stand-in shows for a pause, then the page is loaded again by itself, and the run
// goes on: the song that ended meanwhile is followed by the reserved one. A page whose own thread is
// busy for half a minute is kept as it is; a page whose renderer stops answering (stopped, not
// ended) is taken for one that ended: its renderer is ended and the page loaded again.
import assert from 'node:assert/strict';
import test from 'node:test';
import { connectMainPage, haveOpenbox, haveXdotool, startOneMonitorProgram } from './desktop.mjs';
import { demoTool, readLog, waitFor } from './program.mjs';
import { count, killRenderers, renderersOf } from './renderers.mjs';
import { playWithOneReserved, queueOf, songScreen } from './song_page.mjs';

const BOOTED = 'NavigationCompleted 정상 종료';
const skip = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') || (!haveOpenbox && 'no openbox');

test('after the pause the page comes back by itself, and the reserved song follows', { skip }, async (t) => {
  const { root, page } = await startOneMonitorProgram(t, true, 'tavelo-e2e-rest-', 'leadInMode=0\n');
  // 1005 reserved; 1003, the shortest demo song, plays.
  await playWithOneReserved(page, 1005, 1003);

  // Three ends, each once the page runs in a renderer again, within a minute.
  let killed = [];
  for (let end = 1; end <= 3; end++) {
    const { page: now } = await connectMainPage(t, root);
    await waitFor(() => now.evaluate(() => 1).then(() => true, () => false), 'the page in a renderer again', 120000);
    killed = killed.concat(await killRenderers(root, killed));
  }
  assert.match(readLog(root), /1분 안에 3번째\) - 거듭 끝나 화면을 표시할 수 없다고 알리고 60초 뒤 다시 불러옴/);
  const boots = count(readLog(root), BOOTED);
  // The song ends while the stand-in shows; then, the pause over, the page comes and the run goes on.
  await waitFor(() => readLog(root).includes('[PAGE] main 화면을 쉬었다가 다시 불러옴'), 'the page tried again', 120000);
  await waitFor(() => count(readLog(root), BOOTED) > boots, 'the page booted again', 120000);
  const { page: back } = await connectMainPage(t, root);
  const next = await waitFor(async () => {
    const s = await songScreen(back);
    return s.loaded && s.playing === 1 && /진도 아리랑/.test(s.title) ? s : null;
  }, 'the reserved song playing', 180000);
  assert.ok(next);
  assert.match(readLog(root), /\[SONG\] 곡이 끝까지 연주됨/);
  assert.deepEqual((await queueOf(back)).entries, [], 'the reservation taken from the queue');
});

test('a page busy for half a minute is kept, and one whose renderer stops answering is loaded again', { skip }, async (t) => {
  const { root, run, page: busy } = await startOneMonitorProgram(t, true, 'tavelo-e2e-stopped-');
  let boots = count(readLog(root), BOOTED);
  // The page's own thread held for 30 s: the watch's questions go unanswered all along, while its
  // renderer works.
  const before = readLog(root);
  await busy.evaluate(() => { for (const end = Date.now() + 30000; Date.now() < end;); });
  await busy.evaluate(() => new Promise((r) => setTimeout(r, 7000)));  // its questions answered again
  const during = readLog(root).slice(before.length);
  assert.doesNotMatch(during, /응답하지 않아|렌더러가 끝남/, 'the busy page kept');
  assert.equal(count(readLog(root), BOOTED), boots, 'the busy page not loaded again');
  assert.equal(await busy.evaluate(() => songDb.length > 0), true);

  boots = count(readLog(root), BOOTED);
  const stopped = renderersOf(root, 'main');
  assert.ok(stopped.length > 0);
  for (const pid of stopped) process.kill(pid, 'SIGSTOP');
  t.after(() => { for (const pid of stopped) try { process.kill(pid, 'SIGCONT'); } catch {} });
  const at = Date.now();
  await waitFor(() => /화면이 \d+초 동안 응답하지 않아 렌더러를 끝냄 \(렌더러가 멈춰 있음\)[^]*\[PAGE\] main 화면의 렌더러가 끝남 \([^)]*\) - 화면을 다시 불러옴/
    .test(readLog(root)), 'the stopped page loaded again', 30000);
  t.diagnostic(`loaded again ${Date.now() - at} ms after the stop`);
  await waitFor(() => count(readLog(root), BOOTED) > boots, 'the page booted again', 120000);
  const { page } = await connectMainPage(t, root);
  await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0).catch(() => false),
                'the song list on the page');
  assert.equal(run.exited, null);
});
