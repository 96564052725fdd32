// The song update dialog against the stand-in web board: ALT+N opens it, start runs the update,
// the bar and the final message follow the program's reports and the new song reaches the list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { songPackage, startBoard } from './board.mjs';
import { loadPageAgain, openProgramPage, readLog, recordAlerts, removeRoot, waitFor } from './program.mjs';

const header = 'id,nat,sex,keys,ch,tempo,genre,title,title1,subtitle,lyric,compose,singer,line1,title2,lyric2,' +
  'compose2,singer2,line2,chosung,singer_chosung';

// A root with a member account, the stand-in board without posts, and the program on its page once
// the start's own automatic update has found the board empty and opened nothing.
async function startWithBoard(t, name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `tavelo-e2e-${name}-`));
  t.after(() => removeRoot(root));
  fs.writeFileSync(path.join(root, 'license.cfg'), 'mb_id=kim\r\nmb_pw=pw\r\n');
  const board = startBoard(t, []);
  const port = await board.listening();
  const { page, scripts } = await openProgramPage(t, root, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem') });
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 240000);
  await waitFor(async () => (await page.evaluate(() => getComputedStyle(document.getElementById('update-overlay')).display)) === 'none',
                'the update overlay hidden');
  return { root, board, page, scripts };
}

// ALT+N, the full reinstall picked, start.
async function startFullReinstall(page) {
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('input[name="upd-mode"][value="full"]').check();
  await page.locator('#update-start-btn').click();
}

test('the update dialog runs the song update and shows its progress and result', async (t) => {
  const { root, board, page, scripts } = await startWithBoard(t, 'update');
  const pkg = songPackage([['P0501.MID', 'MThd-not-played'], ['songs.csv',
    `${header}\r\n501,KR,M,C,1,120,가요,새노래,,,,,새가수,첫줄,,,,,,,\r\n`]]);
  const post4 = { id: 4, date: '2026-01-04', bytes: pkg };
  board.setPosts([post4]);

  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#update-status').textContent(), '대기 중');
  await page.locator('#update-start-btn').click();
  await page.evaluate(() => runSongUpdate());  // a second press while running sends nothing
  assert.equal(await page.locator('#update-start-btn').isDisabled(), true);

  const done = '[신곡 업데이트 완료] 1건 받음(파일 1개, songs.csv 1곡). 마지막 받은 등록일: 2026-01-04';
  await waitFor(async () => (await page.locator('#update-status').textContent()) === done, 'the final message', 60000);
  assert.equal(await page.locator('#update-pct').textContent(), '100%');
  assert.equal(await page.evaluate(() => document.getElementById('update-bar').style.width), '100%');
  assert.equal(await page.locator('#update-start-btn').isDisabled(), false);
  assert.ok(scripts.some((s) => s.includes("updateModalProgress(0,'곡 다운로드 중... (글 4)',0,1)")));
  await waitFor(() => page.evaluate(() => songDb.some((s) => s.id === 501 && s.title === '새노래')), 'mergeSongDb');
  assert.equal(readLog(root).split('[모달] RUN_SONG_UPDATE 수신: incr').length - 1, 1);
  assert.ok(fs.readFileSync(path.join(root, 'system', 'song_new.csv'), 'utf8').includes('501,KR'));

  // Not running any more: Escape closes the dialog.
  await page.keyboard.press('Escape');
  await page.locator('#update-overlay').waitFor({ state: 'hidden' });

  // ALT+I with a new post: the dialog opens by itself, busy, ends with the result, the whole
  // result comes as an alert, and the dialog hides itself afterwards.
  const alerts = recordAlerts(page);
  const pkg2 = songPackage([['P0502.MID', 'MThd-2'], ['songs.csv', `${header}\r\n502,KR,M,C,1,120,가요,둘째,,,,,가수,첫줄,,,,,,,\r\n`]]);
  board.setPosts([post4, { id: 5, date: '2026-01-05', bytes: pkg2 }]);
  await page.keyboard.press('Alt+KeyI');
  await page.locator('#update-overlay').waitFor({ state: 'visible', timeout: 60000 });
  await waitFor(() => alerts.length > 0, 'the update alert', 60000);
  assert.ok(scripts.some((s) => s.includes('openUpdateModal(); updateRunning=true;') && s.includes('sb.disabled=true')));
  assert.match(alerts[0], /^\[신곡 업데이트 완료\] 1건 받음/);
  assert.equal(await page.evaluate(() => songDb.some((s) => s.id === 502)), true);
  await page.locator('#update-overlay').waitFor({ state: 'hidden', timeout: 15000 });

  // The date check lists the posts in an alert and ends in the dialog.
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-datecheck-btn').click();
  await waitFor(() => alerts.length > 1, 'the date report', 60000);
  assert.ok(alerts[1].startsWith('[신곡 게시판 등록일 점검]'), alerts[1]);
  for (const part of ['이미 받은 글(집합) 개수 = 2', '글 5  |  등록일 2026-01-05  |  이미 받음', '=> 이번에 받을 글 0개'])
    assert.ok(alerts[1].includes(part), part);
  await waitFor(async () => (await page.locator('#update-status').textContent()) ===
    '날짜 점검 완료 - 결과 창을 확인하세요.', 'the date check end');
});

test('a page that loads while an update runs shows its dialog busy, and then the run\'s end', async (t) => {
  const { root, board, page, scripts } = await startWithBoard(t, 'update-reload');

  // The post's download is held: the run stays under way while the page loads again.
  const pkg = songPackage([['P0601.MID', 'MThd-6'], ['songs.csv', `${header}\r\n601,KR,M,C,1,120,가요,여섯,,,,,가수,첫줄,,,,,,,\r\n`]]);
  board.setPosts([{ id: 6, date: '2026-01-06', bytes: pkg, answer: 'held' }]);
  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-start-btn').click();
  await waitFor(() => scripts.some((s) => s.includes("'곡 다운로드 중... (글 6)'")), 'the download under way', 60000);

  await loadPageAgain(page, scripts);
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#update-status').textContent(), '곡 다운로드 중... (글 6)');
  assert.equal(await page.locator('#update-start-btn').isDisabled(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#update-overlay').isVisible(), true, 'no closing while it runs');

  fs.writeFileSync(path.join(board.dir, 'release'), '');
  await waitFor(async () => /^\[신곡 업데이트 완료\] 1건 받음/.test(await page.locator('#update-status').textContent()),
                'the final message on the new page', 60000);
  assert.equal(await page.locator('#update-start-btn').isDisabled(), false);
  assert.equal(readLog(root).split('[모달] RUN_SONG_UPDATE 수신').length - 1, 1, 'one run');

  // Once it has ended, a new page shows no dialog.
  await loadPageAgain(page, scripts);
  assert.equal(await page.locator('#update-overlay').isVisible(), false);
});

test('a base package reinstall that fails ends on the failed bar with its reason', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-reinstall-'));
  t.after(() => removeRoot(root));
  // The base package is there (no bootstrap at start), the member account is not.
  fs.mkdirSync(path.join(root, 'pxr'), { recursive: true });
  fs.writeFileSync(path.join(root, 'pxr', 'DS1-P1.MID'), 'style');
  const board = startBoard(t, []);
  const port = await board.listening();
  const { page } = await openProgramPage(t, root, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem') });
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 240000);

  await page.keyboard.press('Alt+KeyN');
  await page.locator('#update-overlay').waitFor({ state: 'visible' });
  await page.locator('input[name="upd-mode"][value="zip"]').check();
  await page.locator('#update-start-btn').click();
  await waitFor(async () => (await page.locator('#update-status').textContent()) === '실패: 회원 로그인 정보가 필요합니다.',
                'the failed reinstall', 60000);
  assert.equal(await page.locator('#update-pct').textContent(), '실패');
  assert.notEqual(await page.evaluate(() => document.getElementById('update-bar').style.width), '100%');
  assert.match(await page.evaluate(() => document.getElementById('update-bar').style.background), /231, 76, 60|e74c3c/);
  assert.equal(await page.locator('#update-start-btn').isDisabled(), false);
});

test('a full reinstall that removed reserved songs leaves the page listing the catalogue, and the queue without them',
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-full-'));
  t.after(() => removeRoot(root));
  fs.writeFileSync(path.join(root, 'license.cfg'), 'mb_id=kim\r\nmb_pw=pw\r\n');
  // Songs 1001 to 1011 on the disk and in the catalogue: the page lists them after its boot.
  const row = (id, title) => `${id},KR,M,C,1,120,가요,${title},,,,,가수,첫줄,,,,,,,`;
  const old = Array.from({ length: 11 }, (_, i) => 1001 + i);
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  for (const id of old) fs.writeFileSync(path.join(root, 'system', `P${id}.MID`), 'MThd-not-played');
  fs.writeFileSync(path.join(root, 'system', 'songs.csv'), [header, ...old.map((id) => row(id, `옛 노래 ${id}`))].join('\r\n') + '\r\n');
  const board = startBoard(t, []);
  const port = await board.listening();
  const { page, scripts } = await openProgramPage(t, root, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem') });
  await waitFor(() => readLog(root).includes('실행 플래그 해제됨'), 'the start-up song update', 240000);
  const listed = () => page.evaluate(() => songDb.map((s) => s.id).sort((a, b) => a - b));
  await waitFor(async () => (await listed()).length === 11, 'the eleven songs listed');

  // 1003, 1005 and 1007 reserved by number from the search (F1, digits, Space).
  const queue = () => page.evaluate(() => reservedQueue.map((r) => r.id));
  await page.keyboard.press('F1');
  await waitFor(() => page.evaluate(() => searchPanelOpen), 'the search panel');
  for (const id of ['1003', '1005', '1007']) {
    for (const d of id) await page.keyboard.press(`Digit${d}`);
    await waitFor(() => page.evaluate((n) => searchResults.length > 0 && searchResults[0].id === n, Number(id)), `${id} found`);
    await page.keyboard.press('Space');
    for (let i = 0; i < id.length; i++) await page.keyboard.press('Backspace');
  }
  await page.keyboard.press('Escape');
  assert.deepEqual(await queue(), [1003, 1005, 1007]);

  // The board holds 1005 again and two new songs; the full reinstall replaces the eleven with the three.
  board.setPosts([{ id: 9, date: '2026-02-09', bytes: songPackage([['P1005.MID', 'MThd-5'], ['P1012.MID', 'MThd-12'],
    ['P1013.MID', 'MThd-13'], ['songs.csv',
      `${header}\r\n${row(1005, '다시 온 노래')}\r\n${row(1012, '새 노래 하나')}\r\n${row(1013, '새 노래 둘')}\r\n`]]) }]);
  await startFullReinstall(page);
  await waitFor(async () => (await page.locator('#update-status').textContent()).startsWith('[신곡 업데이트 완료] 1건 받음'),
                'the reinstall done', 60000);

  // The page's list equals the catalogue: the songs whose row and MIDI file are both there.
  const catalogue = fs.readFileSync(path.join(root, 'system', 'songs.csv'), 'utf8').split(/\r?\n/).slice(1)
    .filter((line) => line).map((line) => Number(line.split(',')[0]))
    .filter((id) => fs.existsSync(path.join(root, 'system', `P${id}.MID`))).sort((a, b) => a - b);
  assert.deepEqual(catalogue, [1005, 1012, 1013]);
  await waitFor(async () => JSON.stringify(await listed()) === JSON.stringify(catalogue), 'the page listing the catalogue');
  // The count the dialog shows agrees, and a gone song cannot be found any more.
  await waitFor(async () => (await page.locator('#update-songcount').textContent()) === '3', 'the song count 3');
  assert.equal(await page.evaluate(() => songDb.some((s) => s.id === 1003)), false);

  // The removed reservations left the queue and the "next song" label, and the page named them.
  await waitFor(async () => JSON.stringify(await queue()) === '[1005]', 'the queue without the removed songs');
  const badge = await page.locator('#test-audio-badge').textContent();
  assert.ok(badge.includes('1003 옛 노래 1003') && badge.includes('1007 옛 노래 1007') && !badge.includes('1005'), badge);
  assert.equal(await page.locator('#test-audio-badge').isVisible(), true);
  assert.equal(await page.locator('#next-song-title').getAttribute('data-full'), '옛 노래 1005');
  await page.keyboard.press('Escape');

  // A new page gets the queue back from the program without them.
  await loadPageAgain(page, scripts);
  await waitFor(async () => JSON.stringify(await queue()) === '[1005]', 'the new page\'s queue');
  assert.equal(await page.locator('#next-song-title').getAttribute('data-full'), '다시 온 노래');
});

test('a full reinstall that cannot fetch its songs leaves every song file and the catalogue as they were', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-full-kept-'));
  t.after(() => removeRoot(root));
  // The base package is there and the songs are, the member account is not.
  fs.mkdirSync(path.join(root, 'pxr'), { recursive: true });
  fs.writeFileSync(path.join(root, 'pxr', 'DS1-P1.MID'), 'style');
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  const files = {
    'P1001.MID': 'MThd-1', 'P1002.MID': 'MThd-2', 'P1001.txt': 'text', 'J1002.txt': 'text',
    'songs.csv': `\uFEFF${header}\r\n1001,KR,M,C,1,120,가요,하나,,,,,가수,첫줄,,,,,,,\r\n1002,KR,M,C,1,120,가요,둘,,,,,가수,첫줄,,,,,,,\r\n`,
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(root, 'system', name), text);
  const board = startBoard(t, []);
  const port = await board.listening();
  const { page } = await openProgramPage(t, root, {
    TAVELO_WEB_BASE: `127.0.0.1:${port}`, TAVELO_WEB_CA: path.join(board.dir, 'cert.pem') });
  await waitFor(() => page.evaluate(() => songDb.length === 2), 'the two songs listed', 60000);

  await startFullReinstall(page);
  await waitFor(async () => (await page.locator('#update-status').textContent()).includes('license.cfg에 mb_id/mb_pw가 모두 설정되어 있어야 합니다'),
                'the word on the missing account', 60000);
  for (const [name, text] of Object.entries(files))
    assert.equal(fs.readFileSync(path.join(root, 'system', name), 'utf8'), text, name);
  assert.equal(await page.evaluate(() => songDb.length), 2);
  assert.equal(await page.locator('#update-songcount').textContent(), '2');
});

test('a full reinstall cut short while moving songs in is finished at the next start, and the page says so', async (t) => {
  // What a reinstall killed after moving one song in leaves: its record, the new catalogue and a
  // song still staged, an old song already in the trash, and a download left behind.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-재설치 복구-'));
  t.after(() => removeRoot(root));
  const system = path.join(root, 'system');
  const staging = path.join(system, 'reinstall_staging');
  for (const dir of [path.join(staging, 'new'), path.join(staging, 'trash'), path.join(root, '_dl', 'ext')])
    fs.mkdirSync(dir, { recursive: true });
  const row = (id, title) => `${id},KR,M,C,1,120,가요,${title},,,,,가수,첫줄,,,,,,,`;
  fs.writeFileSync(path.join(system, 'songs.csv'), `${header}\n${row(601, '옛노래')}\n${row(602, '옛노래2')}\n`);
  fs.writeFileSync(path.join(system, 'P0602.MID'), 'MThd-old-602');
  fs.writeFileSync(path.join(staging, 'trash', 'r0'), 'MThd-old-601');  // P0601.MID, removed already
  fs.writeFileSync(path.join(system, 'P0701.MID'), 'MThd-new-701');     // moved in already
  fs.writeFileSync(path.join(staging, 'new', '7_2'), 'MThd-new-702');
  fs.writeFileSync(path.join(staging, 'songs.csv'), `${header}\n${row(701, '새노래')}\n${row(702, '새노래2')}\n`);
  fs.writeFileSync(path.join(root, '_dl', 'ext', 'left.bin'), 'x');
  fs.writeFileSync(path.join(root, 'library_change.journal'), [
    'tavelo library change 1', 'kind\tfull', 'state\tcommit', `trash\t${path.join(staging, 'trash')}`, `clear\t${staging}`,
    `remove\t${path.join(system, 'P0601.MID')}`, `remove\t${path.join(system, 'P0602.MID')}`,
    `put\t${path.join(staging, 'new', '7_1')}\t${path.join(system, 'P0701.MID')}\tnew`,
    `put\t${path.join(staging, 'new', '7_2')}\t${path.join(system, 'P0702.MID')}\tnew`,
    `put\t${path.join(staging, 'songs.csv')}\t${path.join(system, 'songs.csv')}\tkept`, 'end', ''].join('\n'));

  const { page, scripts } = await openProgramPage(t, root, {});
  const word = '중간에 끊긴 전체곡 재설치를 마저 끝냈습니다';
  await waitFor(() => scripts.some((s) => s.includes(word)), 'the word about the finished reinstall');
  await waitFor(() => page.evaluate(() => typeof songDb !== 'undefined' && songDb.length > 0), 'the song list');
  assert.deepEqual(await page.evaluate(() => songDb.map((s) => s.id).sort()), [701, 702]);
  assert.equal(fs.readFileSync(path.join(system, 'P0702.MID'), 'utf8'), 'MThd-new-702');
  assert.equal(fs.existsSync(path.join(system, 'P0601.MID')) || fs.existsSync(path.join(system, 'P0602.MID')), false);
  assert.ok(readLog(root).includes(word));
  assert.equal(fs.existsSync(path.join(root, 'library_change.journal')), false);
  assert.deepEqual(fs.readdirSync(path.join(root, '_dl')), []);
  assert.equal(fs.existsSync(staging) && fs.readdirSync(staging).length > 0, false);
});
