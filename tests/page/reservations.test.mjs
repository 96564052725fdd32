// Reservation ids, the history's numbering and saved lines, favourites and the play keys' starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, PAGE_MODULES, tabStorage } from './page_env.mjs';

const FILES = PAGE_MODULES;
const entry = (o) => ({ id: 0, title: '', time: '', performers: [], insUsed: false, ...o });

test('history numbers restart after performers and after an end-of-run mark', () => {
  const p = loadPage(FILES);
  const cases = [
    [[{}, { performers: ['철수'], insUsed: true }, {}, { insUsed: true }, {}], [1, 2, 1, 2, 1]],
    [[{}, {}, {}], [1, 2, 3]],
    [[{ insUsed: true }, { insUsed: true }, {}], [1, 1, 1]],
    [[], []],
  ];
  for (const [list, want] of cases) {
    assert.deepEqual(Array.from(p.computeDisplayNumbers(list.map(entry))), want);
  }
});

test('reservation ids carry adjustments only when there are some', () => {
  const p = loadPage(FILES);
  const cases = [
    [{ _t: 0, _p: 0, _km: -1 }, 0, '77'],
    [{ _t: 0, _p: 2, _km: -1 }, 1, '77:0:2:1'],
    [{ _t: -3, _p: 0, _km: 2 }, 0, '77:-3:0:2'],
    [{ _t: 0, _p: 0, _km: 0 }, 1, '77:0:0:0'],
  ];
  for (const [adj, auto, want] of cases) {
    p.autoKeyMode = auto;
    assert.equal(p.resvMsgId({ id: 77, ...adj }), want);
  }
});

test('the key cell of a female-key reservation shows the female key and the shifted range', () => {
  const p = loadPage(FILES);
  const r = p.makeReservation({ id: 5, keys: 'C/D/A', tempo: 100 });
  r._km = 2;
  p.setMelodyRange(5, 60, 72);
  const html = p.keyCellHtml(r);
  assert.match(html, />여</);
  assert.match(html, / A /);
  assert.match(html, /라\/라/);
  r._p = 2;
  assert.match(p.keyCellHtml(r), /\+2.* B .*시\/시/);
  assert.equal(p.keyModeShift({ keys: 'C/D/A' }, 1), 2);
  assert.equal(p.transposeChordName('F#m7/C#', 1), 'Gm7/D');
});

test('history lines: the program\'s entry joins once, with the names entered before it and after', () => {
  const p = loadPage(FILES);
  p.songLoaded = true;
  p.initPlayedHistory([entry({ id: 12, title: '사랑', time: 'T0' })], 0);
  assert.deepEqual(p.posted, [], 'no entry of this run held yet');
  p.beginSongHistory(12, '사랑');
  p.curSongPerformers.push('영희');
  p.curSongInsUsed = true;
  const made = { id: 12, title: '사랑\t노래', time: '2024-05-01 20:15', performers: [], insUsed: false };
  p.takeSongHistoryEntry(3, made);
  p.takeSongHistoryEntry(3, made);  // once only
  p.takeSongHistoryEntry(2, made);  // an older singing's, already held
  assert.equal(p.playedSongHistory.length, 2);
  assert.equal(p.curSongHistoryEntry, p.playedSongHistory[1]);
  assert.deepEqual(Array.from(p.posted), ['HISTORY_HOLDS:3', 'HISTORY_SAVE:12\t사랑\tT0\t\t0\n12\t사랑 노래\t2024-05-01 20:15\t영희\t1']);
  // a later name joins the same entry
  p.curSongPerformers.push('a;b\tc');
  assert.match(p.historySaveText(), /\t영희;abc\t1$/);
  // an entry that comes while another song is on screen, or none, only joins the list
  for (const [id, loaded] of [[13, true], [12, false]]) {
    const q = loadPage(FILES);
    q.songLoaded = loaded;
    q.beginSongHistory(id, 'x');
    q.takeSongHistoryEntry(1, made);
    assert.equal(q.playedSongHistory.length, 1);
    assert.equal(q.curSongHistoryEntry, null);
  }
});

test('an empty performer name changes nothing', () => {
  const p = loadPage(FILES, { document: fakeDocument() });
  p.songLoaded = true;
  p.beginSongHistory(3, 'x');
  p.openInsInput();
  p.document.getElementById('ins-name-input').value = '  ;\t ';
  p.confirmInsInput();
  assert.equal(p.curSongPerformers.length, 0);
  assert.equal(p.curSongInsUsed, false);
  assert.equal(p.insInputOpen, false);
  assert.ok(!p.posted.some((m) => m.startsWith('HISTORY_SAVE:')));
  p.openInsInput();
  p.document.getElementById('ins-name-input').value = ' 민수 ';
  p.confirmInsInput();
  assert.deepEqual(Array.from(p.curSongPerformers), ['민수']);
  assert.equal(p.curSongInsUsed, true);
});

test('favourites: a set of the same name is replaced, an empty name is 이름없음', () => {
  const p = loadPage(FILES, { document: fakeDocument() });
  p.initSongDb([{ id: 1, title: 'A', subtitle: 'live' }, { id: 2, title: 'B' }]);
  p.initFavorites([{ name: '철수', id: 9, title: 'old', t: 1, p: 0, km: 'x' }, { name: '영희', id: 2, title: 'B' }]);
  assert.equal(p.favList[0].km, -1);
  p.reservedQueue.push(p.makeReservation(p.songDb[0]), p.makeReservation(p.songDb[1]));
  p.reservedQueue[0]._t = 2;
  p.reservedQueue[1]._km = 1;
  p.openFavInput();
  for (const k of 'ㅊㅓㄹㅅㅜ') p.favComposer.input(k);
  p.confirmFavInput();
  const saved = p.posted.filter((m) => m.startsWith('FAV_SAVE:')).pop();
  assert.equal(saved, 'FAV_SAVE:영희\t2\tB\t0\t0\t-1\n철수\t1\tA (live)\t2\t0\t-1\n철수\t2\tB\t0\t0\t1');
  p.openFavInput();
  p.confirmFavInput();
  assert.match(p.posted.pop(), /\n이름없음\t1\tA \(live\)\t2\t0\t-1\n이름없음\t2\tB\t0\t0\t1$/);
  // reserving a set carries its adjustments; a song no longer in the catalogue is skipped
  p.reservedQueue.length = 0;
  p.favSelIdx = 0;
  p.initFavorites([{ name: 'x', id: 1, title: 'A', t: -1, p: 3, km: 2 }, { name: 'x', id: 99, title: 'gone' }]);
  p.reserveFromFav();
  assert.equal(p.reservedQueue.length, 1);
  assert.equal(p.resvMsgId(p.reservedQueue[0]), '1:-1:3:2');
});

test('Enter twice within the busy time starts once', () => {
  const p = loadPage(FILES);
  p.initSongDb([{ id: 4, title: 'A' }, { id: 5, title: 'B' }]);
  p.reservedQueue.push(p.makeReservation(p.songDb[0]), p.makeReservation(p.songDb[1]));
  p.posted.length = 0;
  p.startOrNextReserved();
  p.startOrNextReserved();
  assert.deepEqual(Array.from(p.posted.filter((m) => !m.startsWith('DBG:ENTER_GO') && !m.startsWith('PREWARM') && !m.startsWith('CW_NEXT'))),
                   ['START_SONG_ID:4', 'DBG:ENTER_BUSY']);
  p.setPlayingState(1);
  p.takeRunFromBoot();
  p.handleSongNaturalEnd();
  assert.equal(p.posted.filter((m) => m.startsWith('NEXT_SONG_ID:')).pop(), 'NEXT_SONG_ID:5');
  p.resetToHomeScreen();
  p.handleSongNaturalEnd();
  assert.equal(p.posted.pop(), 'SONG_END_NO_NEXT_STOP');
});

// The program asks a page what comes after an end; a page still booting has an empty queue and no
// play modes, so it answers nothing until the boot has given it the run, and then answers once
// however often the same end is asked.
test('a page answers a song\'s end only once the boot has given it the run, and once', () => {
  const ends = [
    ['handleSongNaturalEnd', false, ['NEXT_SONG_ID:5']],
    ['handleMedleyEnd', false, ['NEXT_SONG_ID:5']],
    ['handleMedleyEnd', true, ['AUTO_NEXT_SONG_ID:5']],
  ];
  const answers = (p) => p.posted.filter((m) => /^(AUTO_NEXT_SONG_ID|NEXT_SONG_ID|SONG_END|MEDLEY_)/.test(m));
  for (const [end, cvt, want] of ends) {
    const p = loadPage(FILES);
    p.__cvtOn = cvt;
    p[end]();  // the empty state of a page still booting
    p.initReservedQueue([{ id: 5, title: 'A' }, { id: 6, title: 'B' }]);
    p.setPlayModes(false, true);
    p[end]();  // the boot's own scripts ran, its last step did not yet
    assert.deepEqual(answers(p), [], end + ' before the run');
    p.takeRunFromBoot();
    p[end]();
    p[end]();
    assert.deepEqual(answers(p), want, end);
    assert.deepEqual(Array.from(p.reservedQueue.map((r) => r.id)), [6], end);
  }
});

test('the queue goes to the program after every change, once the program has handed the page its queue', () => {
  const p = loadPage(FILES);
  p.initSongDb([{ id: 1, title: 'A', tempo: 100 }, { id: 2, title: 'B' }]);
  const saves = () => p.posted.filter((m) => m.startsWith('RESV_SAVE:'));
  // A page still booting has an empty queue: it never replaces the program's copy. A song the
  // operator reserves meanwhile waits for the program's queue.
  p.renderReservedQueue();
  p.reservedQueue.push(p.makeReservation(p.songDb[0]));
  p.renderReservedQueue();
  assert.deepEqual(saves(), []);

  // The program's queue comes back: catalogue songs with their adjustments, a number the catalogue
  // lacks with its title, adjustments out of range in range, entries without a number left out.
  // The song reserved on this page stays, after them, and only that change is sent.
  p.initReservedQueue([{ id: 2, t: 3, p: -2, km: 1, title: 'old' }, { id: 77, t: 0, p: 40, km: 9, title: '메들리 곡' },
                       { id: 0, title: 'x' }, null, { id: 'y' }]);
  assert.deepEqual(Array.from(p.reservedQueue, (r) => [r.id, r.title, r._t, r._p, r._km]),
                   [[2, 'B', 3, -2, 1], [77, '메들리 곡', 0, 12, -1], [1, 'A', 0, 0, -1]]);
  assert.equal(p.resvMsgId(p.reservedQueue[0]), '2:3:-2:1');
  assert.deepEqual(saves(), ['RESV_SAVE:2\t3\t-2\t1\tB\n77\t0\t12\t-1\t메들리 곡\n1\t0\t0\t-1\tA']);

  // Every change from now on: an adjustment, the head taken by a start, a reservation. A queue
  // the program hands again (a later boot's) is taken as it is.
  p.reservedQueue[2]._t = -1;
  p.renderReservedQueue();
  p.renderReservedQueue();
  p.takeReservedHead();
  p.reservedQueue.push(p.makeReservation(p.songDb[1]));
  p.renderReservedQueue();
  p.initReservedQueue([{ id: 1 }]);
  assert.deepEqual(Array.from(p.reservedQueue, (r) => r.id), [1]);
  assert.deepEqual(saves().slice(1), [
    'RESV_SAVE:2\t3\t-2\t1\tB\n77\t0\t12\t-1\t메들리 곡\n1\t-1\t0\t-1\tA',
    'RESV_SAVE:77\t0\t12\t-1\t메들리 곡\n1\t-1\t0\t-1\tA',
    'RESV_SAVE:77\t0\t12\t-1\t메들리 곡\n1\t-1\t0\t-1\tA\n2\t0\t0\t-1\tB',
  ]);

  // The customer page never sends one.
  const c = loadPage(FILES);
  c.initSongDb([{ id: 1, title: 'A' }]);
  c.window.__customerMode = true;
  c.initReservedQueue([]);
  c.reservedQueue.push(c.makeReservation(c.songDb[0]));
  c.renderReservedQueue();
  assert.ok(!c.posted.some((m) => m.startsWith('RESV_SAVE:')));
});

test('songs removed from the install leave the queue, and the badge names them', () => {
  const withBadge = () => {
    const badge = { style: { display: 'none' }, textContent: '' };
    const p = loadPage(FILES, { document: { ...loadPage(FILES).document,
                                            getElementById: (id) => (id === 'test-audio-badge' ? badge : null) } });
    p.initSongDb([{ id: 1, title: 'A' }, { id: 2, title: 'B' }, { id: 3, title: 'C' }]);
    p.initReservedQueue([{ id: 2, t: 1 }, { id: 77, title: '메들리 곡' }, { id: 3 }, { id: 1 }]);
    return { p, badge };
  };
  const { p, badge } = withBadge();
  p.dropReservedSongs([999]);
  assert.equal(badge.style.display, 'none');
  assert.ok(!p.posted.some((m) => m.startsWith('RESV_SAVE:')), 'nothing of the queue was removed');

  p.dropReservedSongs([3, 77, 999]);
  assert.deepEqual(Array.from(p.reservedQueue, (r) => r.id), [2, 1]);
  assert.equal(p.posted.filter((m) => m.startsWith('RESV_SAVE:')).pop(), 'RESV_SAVE:2\t1\t0\t-1\tB\n1\t0\t0\t-1\tA');
  assert.equal(badge.style.display, 'block');
  assert.equal(badge.textContent, '지워진 곡이라 예약에서 뺐습니다: 77 메들리 곡, 3 C');

  // The customer page takes them out too, and shows no badge.
  const c = withBadge();
  c.p.window.__customerMode = true;
  c.p.dropReservedSongs([2]);
  assert.deepEqual(Array.from(c.p.reservedQueue, (r) => r.id), [77, 3, 1]);
  assert.equal(c.badge.style.display, 'none');
});

test('a page loaded while a song plays takes its entry as the program says: made, taken out or not yet', () => {
  const sung = (performers) => entry({ id: 12, title: '사랑', time: 'T', performers, insUsed: performers.length > 0 });
  const cases = [
    // [the program's word, the history: the song sung just before and this singing's entry, entry taken over]
    [1, [sung(['철수']), sung([])], 1],
    [2, [sung(['철수'])], null],  // the operator took this singing's entry out: it stays out
    [0, [sung(['철수'])], null],  // not yet: the program hands it over at the seventh bar
  ];
  for (const [word, list, adopted] of cases) {
    const p = loadPage(FILES, { document: fakeDocument() });
    p.songLoaded = true;
    p.initPlayedHistory(list, 7);
    p.beginSongHistory(12, '사랑');
    p.resumeSongHistory(7, word);
    assert.equal(p.curSongHistoryEntry, adopted === null ? null : p.playedSongHistory[adopted], 'word ' + word);
    p.openInsInput();
    p.document.getElementById('ins-name-input').value = '영희';
    p.confirmInsInput();
    const names = p.playedSongHistory.map((h) => h.performers.join(';'));
    assert.deepEqual(names, adopted === null ? ['철수'] : ['철수', '영희'], 'word ' + word + ': the name on this singing\'s entry only');
    if (word === 1) {
      // taken out now: the program is told, and the page keeps it out
      p.openF2Panel();
      p.deleteHistorySelected();
      assert.equal(p.posted.filter((m) => m === 'HISTORY_TOOK_OUT:7').length, 1);
      assert.equal(p.curSongHistoryEntry, null);
    }
  }
});

test('names entered and the mouse lock let go before the seventh bar come back to a page loaded again; the home screen forgets them', () => {
  const sessionStorage = tabStorage();
  // A page of the tab with song `id` on screen, replayed before the song's seventh bar when asked.
  const pageWith = (id, replayed) => {
    const p = loadPage(FILES, { document: fakeDocument(), sessionStorage });
    p.songLoaded = true;
    p.beginSongHistory(id, '사랑');
    if (replayed) p.resumeSongHistory(4, 0);
    return p;
  };
  const first = pageWith(12);
  first.openInsInput();
  first.document.getElementById('ins-name-input').value = '영희';
  first.confirmInsInput();
  first.toggleMouseLock();

  const second = pageWith(12, true);
  assert.deepEqual(Array.from(second.curSongPerformers), ['영희']);
  assert.equal(second.curSongInsUsed, true);
  assert.equal(second.mouseLockUserOff, 1);
  second.takeSongHistoryEntry(4, { id: 12, title: '사랑', time: 'T' });
  assert.deepEqual(Array.from(second.playedSongHistory[0].performers), ['영희'], 'the names reach the song\'s entry');

  // A song started afterwards begins without them, and so does its page loaded again.
  second.beginSongHistory(13, '다른 곡');
  assert.deepEqual(Array.from(pageWith(13, true).curSongPerformers), []);

  // Back on the home screen, a page loaded again has nothing of the song.
  second.resetToHomeScreen();
  const fourth = pageWith(12, true);
  assert.deepEqual(Array.from(fourth.curSongPerformers), []);
  assert.equal(fourth.mouseLockUserOff, 0);

  // What the tab holds is the page's own, but a damaged value is only ignored.
  sessionStorage.setItem('tavelo.songNotes', '{"id":12,"performers":"x"');
  assert.deepEqual(Array.from(pageWith(12, true).curSongPerformers), []);
  sessionStorage.setItem('tavelo.songNotes', '{"id":12,"performers":[1,null,"철수;"],"mouseLockOff":1}');
  assert.deepEqual(Array.from(pageWith(12, true).curSongPerformers), ['1', '철수']);
});

test('a name entered goes to the program with its singing at once, and a page of a new browser takes the names back from the program', () => {
  const sessionStorage = tabStorage();
  const p = loadPage(FILES, { document: fakeDocument(), sessionStorage });
  p.songLoaded = true;
  p.beginSongHistory(12, '사랑');
  p.setSongSinging(5);
  for (const name of ['영희', ' 민;수 ']) {
    p.openInsInput();
    p.document.getElementById('ins-name-input').value = name;
    p.confirmInsInput();
  }
  const sent = p.posted.filter((m) => /^(SINGING_NAME|HISTORY_SAVE):/.test(m));
  assert.deepEqual(Array.from(sent), ['SINGING_NAME:5:영희', 'HISTORY_SAVE:', 'SINGING_NAME:5:민수', 'HISTORY_SAVE:'],
                   'the program hears each name before the history');

  // [what the tab kept, the names the program holds, the names shown]
  const cases = [
    [null, ['영희', '민수'], ['영희', '민수']],                 // a new browser: a new, empty session
    [sessionStorage, ['영희', '민수'], ['영희', '민수']],       // a reload: both hold them, once each
    [sessionStorage, ['영희'], ['영희', '민수']],               // the program missed one: the tab's joins
    [null, ['영희', '영희'], ['영희', '영희']],               // the same name twice is two singers
  ];
  for (const [kept, held, shown] of cases) {
    const q = loadPage(FILES, { document: fakeDocument(), sessionStorage: kept || tabStorage() });
    q.songLoaded = true;
    q.beginSongHistory(12, '사랑');
    q.resumeSongHistory(5, 0, held);
    assert.deepEqual(Array.from(q.curSongPerformers), shown, JSON.stringify(held));
    assert.equal(q.curSongInsUsed, true);
    // The entry the program makes carries them; this page adds what it alone had.
    q.takeSongHistoryEntry(5, entry({ id: 12, title: '사랑', time: 'T', performers: held, insUsed: true }));
    assert.deepEqual(Array.from(q.playedSongHistory[0].performers), shown);
    assert.equal(q.posted.some((m) => m.startsWith('HISTORY_SAVE:')), shown.length > held.length);
  }

  // An entry of another singing of the same song is not this singing's.
  const r = loadPage(FILES, { document: fakeDocument() });
  r.songLoaded = true;
  r.beginSongHistory(12, '사랑');
  r.setSongSinging(6);
  r.takeSongHistoryEntry(5, entry({ id: 12, title: '사랑', time: 'T' }));
  assert.equal(r.curSongHistoryEntry, null);

  // The program's rule for a name holds here too, so that the list shows what history.log holds:
  // A name that is not kept is told why on the page; a blank entry just closes.
  // [typed, kept (null: neither kept nor sent), told]
  const toasts = [];
  r.modeToast = (text) => toasts.push(text);
  const refused = '이름에 쓸 수 없는 글자가 있거나 32글자를 넘어 적지 않았습니다';
  const typed = [
    ['민수\u0007', null, refused],
    ['철\uFFFD수', null, refused],
    ['\uD800수', null, refused],
    ['\u0085', null, refused],
    [';', null, refused],
    ['   ', null, null],
    ['', null, null],
    ['가'.repeat(33), null, refused],
    ['가'.repeat(32), '가'.repeat(32), null],
    ['😀'.repeat(32), '😀'.repeat(32), null],
    ['\u3000지수\u00A0', '지수', null],
  ];
  for (const [name, kept, told] of typed) {
    const before = r.posted.length;
    toasts.length = 0;
    r.openInsInput();
    r.document.getElementById('ins-name-input').value = name;
    r.confirmInsInput();
    const sent = r.posted.slice(before).filter((m) => m.startsWith('SINGING_NAME:'));
    assert.deepEqual(Array.from(sent), kept === null ? [] : [`SINGING_NAME:6:${kept}`], JSON.stringify(name));
    assert.equal(r.curSongPerformers.includes(name) || r.curSongPerformers.includes(kept), kept !== null, JSON.stringify(name));
    assert.deepEqual(toasts, told === null ? [] : [told], JSON.stringify(name));
  }
  // A singing keeps 64 names at most, as the program does; a name past them is refused with a word.
  for (let i = r.curSongPerformers.length; i < 64; i++) {
    r.openInsInput();
    r.document.getElementById('ins-name-input').value = `가${i}`;
    r.confirmInsInput();
  }
  assert.equal(r.curSongPerformers.length, 64);
  toasts.length = 0;
  const sentBefore = r.posted.length;
  r.openInsInput();
  r.document.getElementById('ins-name-input').value = '예순다섯째';
  r.confirmInsInput();
  assert.equal(r.curSongPerformers.length, 64);
  assert.deepEqual(toasts, ['부른 사람은 한 곡에 64명까지 적을 수 있어 더 적지 않았습니다']);
  assert.ok(!r.posted.slice(sentBefore).some((m) => m.startsWith('SINGING_NAME:') || m.startsWith('HISTORY_SAVE:')));
  assert.equal(r.insInputOpen, false);
  // A list holding names the program refuses (a file written before this rule) shows and saves the
  // names the program keeps, at most 64 an entry.
  const many = Array.from({ length: 70 }, (_, i) => `이름${i}`);
  const s = loadPage(FILES, { document: fakeDocument() });
  s.initPlayedHistory([entry({ id: 1, title: 'A', time: 'T', performers: ['민수\u0007', ' 영희 ', ...many], insUsed: true })], 0);
  const shown = ['영희', ...many.slice(0, 63)];
  assert.deepEqual(Array.from(s.playedSongHistory[0].performers), shown);
  assert.equal(s.historySaveText(), `1\tA\tT\t${shown.join(';')}\t1`);
});

// Just enough of a document for the panels' fields.
function fakeDocument() {
  const els = {};
  const make = (id) => ({ id, style: {}, value: '', textContent: '', innerHTML: '', focus() {}, blur() {},
                          setAttribute() {}, querySelector: () => null, appendChild() {}, insertBefore() {} });
  return {
    getElementById(id) {
      if (['ins-overlay', 'fav-input-overlay', 'fav-overlay', 'history-overlay', 'song-search-overlay'].includes(id) ||
          els[id]) return (els[id] ||= make(id));
      if (els['ins-overlay'] && id === 'ins-name-input') return (els[id] ||= make(id));
      if (els['fav-input-overlay'] && ['fav-name-input', 'fav-input-song', 'fav-hg-mode'].includes(id)) return (els[id] ||= make(id));
      return null;
    },
    createElement: (t) => make(t),
    body: { appendChild() {} },
    documentElement: { classList: { toggle() {} } },
    addEventListener() {},
  };
}
