// Search panel speed in headless Chromium with a 60,000-song catalogue: initSongDb, and the time
// from a key press to the redrawn result list (the key event's time stamp to the end of the
// frame's layout) for number, initial-consonant and free-text typing on a settled page, and for the
// same three kinds of first keys half a second after a list arrived. Two catalogues: distinct
// titles, and titles that repeat (each song in many versions, as real song books hold them).
// Run from the source tree:
//   node bench/search_page.mjs [songs] [rounds] [distinct|repeated]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.join(here, '..', 'ui', 'page');
const SONGS = Number(process.argv[2]) || 60000;
const ROUNDS = Number(process.argv[3]) || 20;
const KINDS = process.argv[4] ? [process.argv[4]] : ['distinct', 'repeated'];
// Every page module, in the page host's order: the key handling reaches into most of them.
const MODULES = (() => {
  const src = fs.readFileSync(path.join(here, '..', 'ui', 'page_host.cpp'), 'utf8');
  return [.../kPageModules\[\] = \{([^}]*)\}/.exec(src)[1].matchAll(/L"([^"]+)"/g)].map((m) => m[1]);
})();

// A catalogue of made-up songs: Korean titles and singers, some English titles, lyric lines.
// `repeated`: a few songs in thousands of versions each, as the same title ("아리랑"), numbered
// ("아리랑 17") or marked ("아리랑 (Live)"), under other singers, spread over the list: the first
// keys of a search then meet thousands of hits with the same consonants, and the sort of the
// titles meets thousands that differ only after a long shared beginning.
function catalogue(n, repeated) {
  let seed = 12345;
  // 32-bit integer steps throughout (a product of plain numbers past 2^53 loses its low bits, and
  // the list then held a few hundred titles only).
  const rnd = (k) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) % k;
  };
  const INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
  const common = [0, 2, 3, 5, 6, 7, 9, 11, 12, 14, 18];  // frequent initials
  const syl = () => 0xac00 + (common[rnd(common.length)] * 21 + rnd(21)) * 28 + (rnd(3) ? 0 : rnd(28));
  const word = (a, b) => { let s = ''; const len = a + rnd(b); for (let i = 0; i < len; i++) s += String.fromCharCode(syl()); return s; };
  const cho = (t) => { let o = ''; for (const ch of t) { const c = ch.codePointAt(0); if (c >= 0xac00 && c <= 0xd7a3) o += INITIALS[Math.floor((c - 0xac00) / 588)]; } return o; };
  const eng = ['Love', 'Yesterday', 'Dancing Queen', 'My Way', 'Hello', 'Let It Be', 'Smile', 'Stay'];
  const song = (i, title) => {
    const singer = word(2, 2);
    return { id: 1000 + i, title, subtitle: rnd(20) === 0 ? 'Live' : '', singer, tempo: 60 + rnd(100), genre: '가요',
             keys: 'C/D/A', chosung: cho(title), singerChosung: cho(singer), line1: word(2, 3) + ' ' + word(2, 3) };
  };
  const out = [];
  if (!repeated) {
    for (let i = 0; i < n; i++) out.push(song(i, rnd(12) === 0 ? eng[rnd(eng.length)] + ' ' + (i % 97) : word(1, 2) + ' ' + word(1, 3)));
    return out;
  }
  const base = ['아리랑', '도라지 타령', '밀양 아리랑', '강강술래', 'Yesterday Once More', '진도 아리랑, 긴 소리', '새타령', '봄날은 간다'];
  for (let i = 0; i < 12; i++) base.push(word(1, 2) + ' ' + word(1, 3));
  const marks = ['Live', 'MR', 'Remix', '남자키', '여자키', '원곡'];
  for (let i = 0; i < n; i++) {
    const b = base[rnd(base.length)];
    const v = rnd(3);
    out.push(song(i, v === 0 ? b : v === 1 ? b + ' ' + (1 + rnd(9999)) : b + ' (' + marks[rnd(marks.length)] + ')'));
  }
  return out;
}

function stats(list) {
  const s = list.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: +at(0.5).toFixed(2), p95: +at(0.95).toFixed(2), max: +s[s.length - 1].toFixed(2) };
}

const markup = fs.readFileSync(path.join(pageDir, 'markup.html'), 'utf8').replace(/<\/body>[\s\S]*$/, '');
const scripts = MODULES.map((f) => '<script>\n' + fs.readFileSync(path.join(pageDir, f), 'utf8') + '\n</script>').join('\n');
const html = markup.replace('<head>', '<head><script>window.__posted=[];window.chrome={webview:{postMessage:function(m){window.__posted.push(m);}}};</script>') +
  scripts + '</body></html>';
const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-bench-search-')), 'page.html');
fs.writeFileSync(file, html);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
async function measure(kind) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto('file://' + file);
  const songs = catalogue(SONGS, kind === 'repeated');
  await page.evaluate((list) => { window.__list = list; }, songs);

  // initSongDb: the page's own measure (DB_READY) over several fresh copies of the list, until the
  // list is whole (a long one is taken in slices).
  const init = [];
  for (let i = 0; i < 7; i++) {
    init.push(await page.evaluate(async () => {
      const copy = window.__list.map((s) => Object.assign({}, s));
      const t0 = performance.now();
      await initSongDb(copy);
      return performance.now() - t0;
    }));
  }
  // The orderings and default list made ahead, as the page does 3 s after the list arrives.
  const ahead = await page.evaluate(() => { const t0 = performance.now(); topSongList(); return performance.now() - t0; });
  // The rest of the work the page does ahead, in idle slices from 3 s after the list arrives, is
  // let finish first: the keystrokes below measure a settled page.
  await page.waitForFunction(() => derivedGen === songDbGen && modePlacesGen.every((g) => g === songDbGen) &&
                             firstCharCache.every((f) => f && f.gen === songDbGen && f.at >= songDb.length) &&
                             choIndexCache.every((c) => c && c.gen === songDbGen && c.at >= songDb.length), null, { polling: 200, timeout: 0 });

  // Key press to redrawn list: the key event's time stamp to the layout of the frame after it;
  // and the page's own share, from the start of its key handling (what the wait before it leaves:
  // other tasks of the page, the garbage collector, a loaded machine).
  await page.evaluate(() => {
    window.__lat = [];
    window.__own = [];
    const orig = renderSearchResults;
    window.renderSearchResults = function () {
      orig.apply(this, arguments);
      const ev = window.__keyT;
      if (ev === undefined) return;
      window.__keyT = undefined;
      document.getElementById('song-search-results').offsetHeight;  // layout now
      window.__lat.push(performance.now() - ev);
      window.__own.push(performance.now() - window.__keyH);
    };
    document.addEventListener('keydown', (e) => { window.__keyT = e.timeStamp; window.__keyH = performance.now(); }, true);
  });
  const runs = {
    number: { open: 'F1', keys: ['Digit1', 'Digit2', 'Digit3', 'Digit4'] },
    consonant: { open: 'F1', keys: ['KeyT', 'KeyF', 'KeyA', 'KeyD'] },
    commonConsonants: { open: 'F1', keys: ['KeyD', 'KeyF'] },  // ㅇ ㄹ: the most frequent first consonant, the most hits
    freeText: { open: 'Alt+F1', keys: ['KeyT', 'KeyK', 'KeyF', 'KeyK', 'KeyD'] },
  };
  const results = {};
  const handler = {};
  for (const [name, run] of Object.entries(runs)) {
    const lat = [];
    const own = [];
    for (let r = 0; r < ROUNDS; r++) {
      await page.evaluate(() => closeSearchPanel());
      await page.keyboard.press(run.open);
      await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res))));
      await page.evaluate(() => { window.__lat = []; window.__own = []; });
      for (const k of run.keys) {
        await page.keyboard.press(k);
        await page.evaluate(() => new Promise((res) => requestAnimationFrame(res)));
      }
      lat.push(...await page.evaluate(() => window.__lat));
      own.push(...await page.evaluate(() => window.__own));
    }
    results[name] = stats(lat);
    handler[name] = stats(own);
  }
  // The first keys after a list arrives: a fresh copy of the list handed to initSongDb, half a
  // second of waiting (the page's own preparation may run meanwhile), then the panel and its keys.
  const firstKeys = {};
  const firstHandler = {};
  for (const [name, run] of Object.entries(runs)) {
    const lat = [];
    const own = [];
    for (let r = 0; r < Math.max(3, ROUNDS / 4); r++) {
      await page.evaluate(() => closeSearchPanel());
      await page.evaluate(() => initSongDb(window.__list.map((s) => Object.assign({}, s))));
      await page.waitForTimeout(500);
      await page.evaluate(() => { window.__lat = []; window.__own = []; });
      await page.keyboard.press(run.open);
      for (const k of run.keys) {
        await page.keyboard.press(k);
        await page.evaluate(() => new Promise((res) => requestAnimationFrame(res)));
      }
      lat.push(...await page.evaluate(() => window.__lat));
      own.push(...await page.evaluate(() => window.__own));
    }
    firstKeys[name] = stats(lat);
    firstHandler[name] = stats(own);
  }
  await page.close();
  return { catalogue: kind, songs: SONGS, titles: new Set(songs.map((s) => s.title)).size, initSongDbMs: stats(init),
           defaultListAheadMs: +ahead.toFixed(2), keyToListMs: results, keyHandlingToListMs: handler,
           firstKeysHalfASecondAfterTheListMs: firstKeys, firstKeysHandlingToListMs: firstHandler,
           goals: { keystrokeP95: 16, initSongDb: 100 } };
}

try {
  const out = [];
  for (const kind of KINDS) out.push(await measure(kind));
  console.log(JSON.stringify(out, null, 2));
} finally {
  await browser.close();
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
}
