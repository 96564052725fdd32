// The search rules of the song search panel, run on small catalogues without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, PAGE_MODULES } from './page_env.mjs';

const FILES = PAGE_MODULES;

function song(id, title, singer = '', extra = {}) {
  return { id, title, subtitle: '', singer, tempo: 100, genre: '', keys: 'C/D/A', line1: '',
           chosung: toCho(title), singerChosung: toCho(singer), ...extra };
}
const INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
function toCho(t) {
  let o = '';
  for (const ch of t) {
    const c = ch.codePointAt(0);
    if (c >= 0xac00 && c <= 0xd7a3) o += INITIALS[Math.floor((c - 0xac00) / 588)];
  }
  return o;
}

// A page with `songs` loaded and the search panel state set from `state`.
function pageWith(songs, state = {}) {
  const p = loadPage(FILES);
  p.initSongDb(songs);
  p.posted.length = 0;
  for (const [k, v] of Object.entries(state)) p[k] = v;
  return p;
}
function search(p, state) {
  for (const [k, v] of Object.entries(state)) p[k] = v;
  p.recomputeSearchResults();
  return Array.from(p.searchResults, (s) => s.id);
}

test('consonant prefix: a plain consonant finds its tense twin, not the reverse', () => {
  const p = pageWith([song(1, '까나'), song(2, '가나'), song(3, '나비')]);
  const cases = [
    ['ㄱㄴ', [2, 1]],
    ['ㄲ', [1]],
    ['ㄱ', [2, 1]],
    ['ㄴㅂ', [3]],
    ['ㅎ', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(search(p, { searchQuery: q }), want, q);
});

test('exact hits first; the core length before a bracket counts as exact in title mode', () => {
  const p = pageWith([song(1, '가나다라'), song(2, '가나다 (리믹스)'), song(3, '가나다마바'), song(4, '가나다')]);
  assert.equal(p.songCoreLen(p.songDb[1]), 3);
  assert.deepEqual(search(p, { searchQuery: 'ㄱㄴㄷ' }), [4, 2, 1, 3]);
  // the same titles searched by singer consonants: singer mode puts equal-length singers first
  const q = pageWith([song(1, 'a', '가나다라'), song(2, 'b', '가나'), song(3, 'c', '가나다')]);
  assert.deepEqual(search(q, { searchMode: 1, searchQuery: 'ㄱㄴ' }), [2, 3, 1]);
});

test('played exact hits are pinned on top, at most three, then the base order', () => {
  const songs = [];
  for (let i = 1; i <= 6; i++) songs.push(song(i, '사랑' + String.fromCharCode(0xac00 + i * 28)));
  songs.push(song(7, '사랑'));
  songs.push(song(8, '사랑해요 그대'));
  const p = pageWith(songs);
  p.initPlayedHistory([
    { id: 5, title: '', time: '' }, { id: 5, title: '', time: '' }, { id: 5, title: '', time: '' },
    { id: 3, title: '', time: '' }, { id: 3, title: '', time: '' },
    { id: 6, title: '', time: '' }, { id: 1, title: '', time: '' }, { id: 8, title: '', time: '' },
  ]);
  // Exact 3-syllable titles: 1..6 (played 5,3 then 1 or 6 by order), 7 and 8 not exact.
  const got = search(p, { searchQuery: 'ㅅㄹㄱ' });
  assert.deepEqual(got.slice(0, 3), [5, 3, 1]);
  assert.deepEqual(got.slice(3), [2, 4, 6]);
  // singer mode ignores the play counts
  const q = pageWith([song(1, 'x', '가수'), song(2, 'y', '가수')]);
  q.initPlayedHistory([{ id: 2 }, { id: 2 }]);
  assert.deepEqual(search(q, { searchMode: 1, searchQuery: 'ㄱㅅ' }), [1, 2]);
});

test('English readings', () => {
  const p = loadPage(FILES);
  const cases = [
    ['Love', 'ㄹㅂ'],
    ['A Whole New World', 'ㅇㅎㄹㄴㅇㅇㄹㄹㄷ'],
    ['The Beatles', 'ㅂㅌㄹㅅ'],
    ['Yesterday', 'ㅇㅅㅌㄹㄷㅇ'],
    ['an apple', 'ㅇㅍㅍㄹ'],
    ['ABBA 2', 'ㅇㅂㅂ'],
  ];
  for (const [t, want] of cases) assert.equal(p.engTitleToChosung(t), want, t);
  const match = [
    ['ㅇㅎㄹㄴㅇㅇㄹㄹㄷ', 'ㅇㅎ', true],
    ['ㅇㅎㄹㄴㅇㅇㄹㄹㄷ', 'ㅎㅇ', false],
    ['ㅂㅌㄹㅅ', 'ㅍㄷ', true],
    ['ㅂㅌㄹㅅ', 'ㅂㅅ', true],
    ['ㅂㅌㄹㅅ', 'ㅂㅅㅅ', false],
    ['', 'ㅂ', false],
  ];
  for (const [r, q, want] of match) assert.equal(p.engChosungIncludes(r, q), want, r + ' ' + q);
  const s = pageWith([song(1, 'Love'), song(2, 'The Love', '', { subtitle: '' }), song(3, 'Glove')]);
  assert.deepEqual(search(s, { searchQuery: 'ㄹㅂ' }), [1, 2]);
  // English typing: white space removed on both sides, starts-with group first
  assert.deepEqual(search(s, { searchLang: 'en', searchQuery: 'thelove' }), [2]);
  assert.deepEqual(search(s, { searchLang: 'en', searchQuery: 'love' }), [1, 3, 2]);
});

test('English typing: played songs first within each group, not across them', () => {
  const p = pageWith([song(1, 'Love'), song(2, 'Lovely'), song(3, 'Glove'), song(4, 'My Love'), song(5, 'Love Me')]);
  p.initPlayedHistory([{ id: 4 }, { id: 4 }, { id: 2 }, { id: 3 }, { id: 3 }, { id: 3 }]);
  const cases = [
    [0, 'love', [2, 1, 5, 3, 4]],
    [0, 'lovem', [5]],
    [1, 'love', []],
  ];
  for (const [mode, q, want] of cases) assert.deepEqual(search(p, { searchMode: mode, searchLang: 'en', searchQuery: q }), want, q);
});

test('number search: ascending ids, one hit asks for its dump, long lists are cut at 300', () => {
  const songs = [];
  for (let i = 1; i <= 1400; i++) songs.push(song(i, '노래'));
  const p = pageWith(songs);
  const got = search(p, { searchNumQuery: '12' });
  assert.deepEqual(got.slice(0, 12), [12, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 1200]);
  assert.equal(p.searchTruncated, false);
  p.posted.length = 0;
  assert.deepEqual(search(p, { searchNumQuery: '1399' }), [1399]);
  assert.ok(p.posted.includes('DUMP_SONG:1399'));
  assert.ok(p.posted.some((m) => m.startsWith('DBG:SEARCH mode=0 style=prefix lang=ko q=[] q2=[] num=[1399] n=1 db=1400')));
  assert.equal(search(p, { searchNumQuery: '1' }).length, 300);
  assert.equal(p.searchTruncated, true);
  // numbers out of the ordinary: zero, a leading zero typed, a number too large to write out
  const q = pageWith([song(0, 'a'), song(5, 'b'), song('1' + '0'.repeat(400), 'c'), song('1e30', 'd'), song(10, 'e')]);
  const cases = [['0', [0]], ['05', []], ['1', [1, 10]], ['5', [5]], ['9', []]];
  for (const [digits, want] of cases) assert.deepEqual(search(q, { searchNumQuery: digits }), want, digits);
});

test('middle search: syllables, consonants anywhere, compound consonants', () => {
  const p = pageWith([song(1, '너를 사랑해'), song(2, '사과나무'), song(3, '각시탈'), song(4, 'Sara'), song(5, '꽃비')],
                     { searchStyle: 'middle' });
  const cases = [
    ['ㄱ', [3, 5, 2]],
    ['ㄲ', [5]],
    ['ㅌ', [3]],
    ['사랑', [1, 4]],
    ['ㅅㄹ', [1, 4]],
    ['ㄳ', [3]],
    ['ㄱㅅ', [3]],
    ['사 과', [2]],
    ['ㅅ과', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(search(p, { searchQuery: q }), want, q);
  // One consonant in each mode: written as a letter in the text, in a subtitle's consonants, only
  // as its tense twin, or as the first sound of an English reading (ㅅ and ㅈ are a pair there).
  const q = pageWith([song(1, 'ㅋㅋ 웃음', '바다'), song(2, '노래', '카라', { subtitle: '키스' }), song(3, 'Jazz', '쏘울'),
                      song(4, '하늘', 'Sting', { line1: '싸우지 마' }), song(5, '바람', '나', { line1: '카드' })],
                     { searchStyle: 'middle' });
  const modes = [
    [0, 'ㅋ', [1, 2]], [0, 'ㅅ', [2, 3]], [0, 'ㅈ', [3]], [0, 'ㅆ', []], [0, 'ㅂ', [5]],
    [1, 'ㅋ', [2]], [1, 'ㅅ', [3, 4]], [1, 'ㅆ', [3]], [1, 'ㅂ', [1]],
    [2, 'ㅅ', [4]], [2, 'ㅋ', [5]], [2, 'ㅈ', [4]],
  ];
  for (const [mode, key, want] of modes) {
    assert.deepEqual(search(q, { searchMode: mode, searchQuery: key }).sort(), want, mode + ' ' + key);
  }
  assert.equal(p.normalizeQueryForChosung('ᄀㄵ'), 'ㄱㄴㅈ');
  assert.equal(p.normalizeQueryForChosung('ㄱ가'), null);
});

test('Korean collation order (Hangul before Latin in the Korean locale), and the default list', () => {
  const p = pageWith([song(1, '하늘'), song(2, 'Apple'), song(3, '가을'), song(4, '나비'), song(5, '123')]);
  assert.deepEqual(search(p, {}), [5, 3, 4, 1, 2]);
  p.initPlayedHistory([{ id: 1 }]);
  assert.deepEqual(search(p, {}), [1, 5, 3, 4, 2]);
});

test('the quick Korean comparison orders every pair as the collator does', () => {
  const p = loadPage(FILES);
  const collator = new Intl.Collator('ko');
  // Syllables with and without a final consonant, each next to what may follow them, and the
  // characters that the quick path hands to the collator (Hanja, jamo, accents, ignorables).
  const pieces = ['가', '각', '갂', '간', '까', '나', '낙', '힣', ' ', '(', ')', '-', '_', '.', '~', '1', '9',
                  'A', 'a', 'Z', 'z', 'é', '佳', '各', 'ㄱ', 'ㅏ', '\u200b', '\u00ad', '가나', '각나', '가 나'];
  let seed = 11;
  const rnd = (k) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % k; };
  const texts = ['', '가', '가나', '각', '가 ', '가1', '가z', '가佳', '가\u200b나'];
  for (let i = 0; i < 1500; i++) {
    let s = '';
    for (let j = 1 + rnd(5); j > 0; j--) s += rnd(3) ? String.fromCharCode(0xac00 + rnd(11172)) : pieces[rnd(pieces.length)];
    texts.push(s);
  }
  let checked = 0;
  for (const a of texts) {
    for (let j = rnd(5); j < texts.length; j += 5) {
      const b = texts[j];
      assert.equal(Math.sign(p.koCompare(a, b)), Math.sign(collator.compare(a, b)), JSON.stringify([a, b]));
      checked++;
    }
  }
  assert.ok(checked > 400000);
});

test('titles that differ in a number, a space or the letters of a word are ordered as the collator does', () => {
  const p = loadPage(FILES);
  const collator = new Intl.Collator('ko');
  // Many versions of a few songs: a shared title, then numbers, spaces, letters in either case,
  // brackets and the odd mark.
  const heads = ['아리랑', '아리랑 ', '봄날은 간다', 'Love', 'love', ''];
  const tails = ['0', '1', '9', '10', '09', ' 2', '  3', '2 ', 'a', 'A', 'b', 'B', 'z', 'Z', 'ab', 'Ab', 'aB', '(Live)', '(live)',
                 ' (MR)', '-1', '_1', '.1', '가', '1가', 'a가', 'é', 'E', 'e', '\u00ad1', '~'];
  let seed = 7;
  const rnd = (k) => { seed = (Math.imul(seed, 1664525) + 1013904223) | 0; return (seed >>> 8) % k; };
  const texts = [];
  for (const h of heads) for (const t of tails) texts.push(h + t);
  for (let i = 0; i < 400; i++) texts.push(heads[rnd(heads.length)] + tails[rnd(tails.length)] + tails[rnd(tails.length)]);
  for (const a of texts) {
    for (const b of texts) assert.equal(Math.sign(p.koCompare(a, b)), Math.sign(collator.compare(a, b)), JSON.stringify([a, b]));
  }
});

test('the consonant search on its index finds what the song-by-song test finds, in the same order', () => {
  let seed = 3;
  const rnd = (k) => { seed = (Math.imul(seed, 1664525) + 1013904223) | 0; return (seed >>> 8) % k; };
  const syl = () => String.fromCharCode(0xac00 + (rnd(19) * 21 + rnd(3)) * 28 + (rnd(2) ? 0 : 4));
  const word = (a, b) => { let w = ''; for (let i = a + rnd(b); i > 0; i--) w += syl(); return w; };
  const ENG = ['Yesterday Once More', 'Love Me Tender', 'Dancing Queen', 'Stay', 'Gangnam Style', 'A Whole New World Tonight Forever'];
  const songs = [];
  for (let i = 1; i <= 700; i++) {
    const kind = rnd(10);
    const title = kind === 0 ? ENG[rnd(ENG.length)] : kind === 1 ? word(1, 2) + ' (' + word(1, 2) + ')' : word(1, 7);
    songs.push(song(i, title, rnd(5) ? word(2, 3) : ENG[rnd(ENG.length)], { line1: word(2, 6) + ' ' + word(1, 4) }));
  }
  const p = pageWith(songs);
  p.ensureDerivedFields();
  // The rules of filterSongsByChosung, asked song by song.
  function expected(q, q2, mode, played) {
    p.searchMode = mode;
    p.initPlayedHistory(played.map((id) => ({ id })));
    p.rebuildPlayCounts();
    const choField = p.CHO_FIELDS[mode], engField = p.ENG_FIELDS[mode];
    const matches = (s) => {
      const c = s[choField];
      if (!(c && c.length >= q.length && p.chosungStartsWith(c, q))) {
        const r = engField ? s[engField] : '';
        if (!r || !p.engChoEq(r.charAt(0), q.charAt(0)) || !p.engChosungIncludes(r, q)) return false;
      }
      return !q2 || p.chosungStartsWith(s.singerChosung, q2) || p.engChosungIncludes(s.engSingerChosung, q2);
    };
    const exactByCho = (s) => (s[choField] || '').length === q.length && p.chosungStartsWith(s[choField] || '', q);
    const exactByCore = (s) => mode === 0 && p.songCoreLen(s) === q.length && p.chosungStartsWith(s[choField], q);
    const exact = (s) => mode === 1 ? (s.singerChosung || '').length === q.length
      : exactByCho(s) || ((engField ? s[engField] || '' : '').length === q.length && p.engChosungIncludes(s[engField] || '', q)) || exactByCore(s);
    p.ensureModePlaces(mode);
    const place = (s) => p.placeOf(s, mode);
    let pins = mode === 1 ? [] : p.playedSongs().filter((s) => matches(s) && (exactByCho(s) || exactByCore(s)));
    pins.sort((a, b) => p.playCountOf(b) - p.playCountOf(a) || place(a) - place(b));
    pins = pins.slice(0, 3);
    const rest = p.songDb.filter((s) => matches(s) && !pins.includes(s));
    rest.sort((a, b) => (exact(a) ? 0 : 1) - (exact(b) ? 0 : 1) || place(a) - place(b));
    return Array.from(pins.concat(rest).slice(0, 300), (s) => s.id);
  }
  let compared = 0, found = 0;
  for (let round = 0; round < 400; round++) {
    const mode = rnd(3);
    const from = songs[rnd(songs.length)];
    const cho = mode === 0 ? from.chosung : mode === 1 ? from.singerChosung : p.toChosung(from.line1);
    let q = cho.slice(0, 1 + rnd(6)) || 'ㅇ';
    if (rnd(4) === 0) q = q.replace(/ㄲ/g, 'ㄱ').replace(/ㅆ/g, 'ㅅ');  // a plain consonant finds its tense twin
    if (rnd(6) === 0) q = 'ㅇㄹ'.slice(0, 1 + rnd(2));
    const q2 = rnd(5) === 0 ? songs[rnd(songs.length)].singerChosung.slice(0, 1) : '';
    const played = rnd(3) === 0 ? [from.id, from.id, songs[rnd(songs.length)].id] : [];
    const want = expected(q, q2, mode, played);
    assert.deepEqual(search(p, { searchMode: mode, searchStyle: 'prefix', searchLang: 'ko', searchQuery: q, searchQuery2: q2, searchNumQuery: '' }), want,
                     JSON.stringify({ q, q2, mode, played }));
    compared++;
    found += want.length;
  }
  assert.ok(compared === 400 && found > 4000, found);
});

test('the default list is made again when the catalogue changes, even at the same size', () => {
  const p = pageWith([song(1, '나비'), song(2, '가을')]);
  assert.deepEqual(search(p, {}), [2, 1]);
  p.mergeSongDb([song(1, '가나')]);
  assert.deepEqual(search(p, {}), [1, 2]);
  p.initSongDb([song(7, '다리'), song(8, '바다')]);
  assert.deepEqual(search(p, {}), [7, 8]);
});

// A page whose posted tasks run only when the test runs them, and whose clock moves on at every
// look, so that a long list takes many slices.
function slicedPage() {
  const tasks = [];
  let now = 0;
  const p = loadPage(FILES, {
    performance: { now: () => (now += 5) },
    MessageChannel: class {
      constructor() {
        const port1 = { onmessage: null, close() {} };
        this.port1 = port1;
        this.port2 = { postMessage() { tasks.push(() => port1.onmessage && port1.onmessage({})); } };
      }
    },
  });
  p.runTasks = (most = Infinity) => {
    let n = 0;
    for (; n < most && tasks.length; n++) tasks.shift()();
    return n;
  };
  return p;
}
const songsFrom = (first, count) => Array.from({ length: count }, (_, i) => song(first + i, '노래 ' + i, '가수'));

test('a long list is taken in slices: searches meanwhile read the list before it, a newer list takes the place of one under way, changes wait for the list', async () => {
  const p = slicedPage();
  // F1 and digits typed on the empty page while the first list comes.
  const first = p.initSongDb(songsFrom(1000, 3000));
  assert.equal(typeof first.then, 'function');
  assert.equal(p.songDb.length, 0);
  p.searchPanelOpen = true;
  assert.deepEqual(search(p, { searchNumQuery: '500' }), []);
  p.runTasks(2);
  assert.equal(p.songDb.length, 0);
  // A refresh comes before the first list is whole, and a change after it.
  const second = p.initSongDb(songsFrom(5000, 2500));
  p.mergeSongDb([song(9000, '추가'), song(5001, '바뀐 노래')]);
  assert.equal(p.songDb.length, 0);
  const tasks = p.runTasks();
  assert.ok(tasks > 5, 'slices: ' + tasks);
  await Promise.all([first, second]);
  assert.equal(p.songDb.length, 2501);
  assert.deepEqual([p.songDb[1].title, p.songDb[2500].id], ['바뀐 노래', 9000]);
  assert.deepEqual(p.posted.filter((m) => m.startsWith('DB_READY:')).map((m) => m.split(':')[1]), ['2501']);
  // The digits typed meanwhile found the songs of the list once it was whole.
  assert.deepEqual(Array.from(p.searchResults.slice(0, 3), (s) => s.id), [5000, 5001, 5002]);
  // A short list is taken at once.
  assert.equal(p.initSongDb(songsFrom(1, 30)), undefined);
  assert.equal(p.songDb.length, 30);
});

test('mergeSongDb replaces by id and appends new songs in arrival order', () => {
  const p = pageWith([song(1, 'a'), song(2, 'b')]);
  p.mergeSongDb([]);
  p.mergeSongDb(null);
  p.mergeSongDb([song(3, 'c'), song(1, 'A2'), song(4, 'd')]);
  assert.deepEqual(Array.from(p.songDb, (s) => s.id + s.title), ['1A2', '2b', '3c', '4d']);
  assert.equal(p.songDb[0].titleFullText, 'A2');
});

test('hostile rows: markup, very long and empty fields', () => {
  const long = '가'.repeat(500);
  const p = pageWith([
    { id: 1, title: '<img src=x onerror=alert(1)>', singer: '"><b>', line1: "'<script>" },
    { id: '2', title: long, singer: null, keys: 7 },
    { id: null },
    null,
  ]);
  assert.equal(p.songDb.length, 4);
  const html = p.songDb.map((s, i) => p.searchRowHtml(s, i, false)).join('');
  assert.ok(!html.includes('<img'));
  assert.ok(!html.includes('<b>'));
  assert.ok(!html.includes('<script'));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.equal(search(p, { searchQuery: 'ㄱㄱㄱ' }).length, 1);
  assert.equal(p.songDb[1].keys, '7');
  assert.equal(p.cutTitle(long, 10), '가'.repeat(10) + '...');
});

test('first-lyric cell hides chord lines', () => {
  const p = loadPage(FILES);
  const cases = [
    ['C / G / Am', true],
    ['Am7, D7(b9) / G', true],
    ['N.C. / C', true],
    ['love you / me', false],
    ['사랑 / C', false],
    ['C G Am', false],
    ['Hello, world', false],
  ];
  for (const [t, chord] of cases) assert.equal(p.lyricCell({ line1: t }), chord ? '' : t, t);
});

test('keys typed before the panel\'s first frame act, in order, on the list it opens with', () => {
  const songs = Array.from({ length: 40 }, (_, i) => song(100 + i, '노래 ' + String(i).padStart(2, '0'), '가수'));
  const key = (key, code = key, mods = {}) => ({ key, code, ...mods, preventDefault() {} });
  const cases = [
    { keys: [key('F1'), key('ArrowDown')], sel: 1 },
    { keys: [key('F1'), key('PageDown'), key('PageDown'), key('ArrowUp')], sel: 19 },
    { keys: [key('F1'), key('ArrowUp')], sel: 29 },
    { keys: [key('F1'), key('F1'), key('ArrowDown')], sel: 1, see: (p) => p.searchMode, want: 1 },
    { keys: [key('F1', 'F1', { altKey: true }), key('ArrowDown')], sel: 1, see: (p) => p.searchStyle, want: 'middle' },
    { keys: [key('F1'), key('Escape'), key('F1'), key('PageDown')], sel: 10 },
    { keys: [key('F1'), key(' ', 'Space')], sel: 0, see: (p) => p.reservedQueue.map((r) => r.id).join(), want: '100' },
    { keys: [key('F1'), key('ArrowDown'), key('F3')], sel: 1, see: (p) => p.favPending.map((r) => r.id).join(), want: '101' },
  ];
  for (const c of cases) {
    const frames = [];
    const p = loadPage(FILES, { requestAnimationFrame: (f) => frames.push(f) });
    p.initSongDb(songs);
    for (const k of c.keys) p.pageKeyDown(k);
    for (const f of frames.splice(0)) f();
    const what = c.keys.map((k) => (k.altKey ? 'Alt+' : '') + k.key).join(' ');
    assert.equal(p.searchSelIdx, c.sel, what);
    assert.equal(p.searchResults.length, 30, what);
    if (c.see) assert.equal(c.see(p), c.want, what);
  }
});
