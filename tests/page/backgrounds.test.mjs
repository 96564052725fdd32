// The background painter, lite mode and the mouse lock without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_env.mjs';

function page(extra = {}) {
  const els = {};
  for (const id of ['app-root', 'main-stage', 'lyrics-stage', 'corner-buttons', 'help-panel', 'top-bar',
                    'song-progress-row', 'mouse-lock-badge']) els[id] = { id, style: {}, innerHTML: '' };
  const classes = new Set();
  const listeners = {};
  const p = loadPage(['backgrounds.js'], {
    settingsPanelOpen: false, helpHidden: false, helpOverSong: false,
    document: { getElementById: (id) => els[id] || null,
                documentElement: { classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)) } } },
    addEventListener: (type, fn, capture) => { listeners[type] = { fn, capture }; },
    ...extra,
  });
  return { p, els, classes, listeners };
}

test('the painter: picture, random picture while a song is up, gradient, lite colours', () => {
  const { p, els } = page();
  const cases = [
    // [lite, customer, song loaded, random on, main data, random data, root background wanted]
    [0, 0, false, 0, null, null, 'linear-gradient(135deg,#efe9dc,#e3dcc9)'],
    [0, 0, false, 0, '/images.tavelo/main_bg.png?v=1f-2a', null, "url('/images.tavelo/main_bg.png?v=1f-2a') center / cover no-repeat"],
    [0, 0, true, 1, '/images.tavelo/main_bg.png?v=1', '/images.tavelo/random/%EA%B0%80%20b.gif?v=3', "url('/images.tavelo/random/%EA%B0%80%20b.gif?v=3') center / cover no-repeat"],
    [0, 0, false, 1, '/images.tavelo/main_bg.png?v=1', '/images.tavelo/random/b.gif?v=3', "url('/images.tavelo/main_bg.png?v=1') center / cover no-repeat"],
    [1, 0, true, 1, '/x', '/y', '#1b1e24'],
    [1, 1, false, 0, '/x', null, '#000'],
    // Nothing but the characters of an address reaches the style.
    [0, 0, false, 0, "/images.tavelo/a');}body{x:url('\\\"", null, "url('/images.tavelo/abodyxurl') center / cover no-repeat"],
  ];
  for (const [lite, customer, loaded, random, main, rnd, want] of cases) {
    p.__liteMode = lite;
    p.__customerMode = customer;
    p.songLoaded = loaded;
    p.bgRandomOn = random;
    p.mainBgData = main;
    p.randomBgData = rnd;
    p.refreshBg();
    assert.equal(els['app-root'].style.background, want);
    assert.equal(els['corner-buttons'].style.display, loaded ? 'none' : 'flex');
    assert.equal(els['main-stage'].style.background, loaded ? '#fdfbf7' : 'transparent');
  }
});

test('lite mode hides the progress row and posts the chosen setting', () => {
  const { p, els } = page();
  p.setLiteMode(1, 7);
  assert.equal(p.liteSet, -1);
  assert.equal(p.__liteMode, 1);
  assert.equal(els['song-progress-row'].style.display, 'none');
  p.setLiteMode(0, 0);
  assert.equal(els['song-progress-row'].style.display, 'flex');
  p.setLiteMode2(3);
  p.setBgRandom(1);
  p.setBgRandom(0);
  assert.deepEqual([...p.posted], ['SET_LITE_MODE:-1', 'SET_BG_RANDOM:1', 'BG_RANDOM_NEXT', 'SET_BG_RANDOM:0']);
  p.initCamList(['a'], '1', undefined);
  assert.equal(p.cvVideoSrc, 0);
  assert.equal(p.cvCamLabel, '');
});

test('the mouse lock holds while a song is up on a laptop until ALT+B', () => {
  const { p, els, classes, listeners } = page();
  let stopped = 0;
  const click = { preventDefault() {}, stopImmediatePropagation() { stopped++; } };
  p.setPcIsLaptop(1);
  assert.equal(els['mouse-lock-badge'].style.display, 'none');
  listeners.click.fn(click);
  assert.equal(stopped, 0);
  p.songLoaded = true;
  p.applyMouseLockUi();
  assert.ok(classes.has('mouse-locked'));
  assert.equal(els['mouse-lock-badge'].innerHTML, '&#128433; 잠금');
  listeners.click.fn(click);
  assert.equal(stopped, 1);
  assert.equal(listeners.click.capture, true);
  p.toggleMouseLock();
  assert.ok(!classes.has('mouse-locked'));
  assert.equal(els['mouse-lock-badge'].innerHTML, '&#128433; 해제');
  listeners.click.fn(click);
  assert.equal(stopped, 1);
  p.setPcIsLaptop(0);
  assert.equal(els['mouse-lock-badge'].style.display, 'none');
});

test('a custom font loads from its address; a font the browser refuses stays unloaded and is asked for again', async () => {
  const faces = [];
  const added = [];
  const logged = [];
  // A FontFace that loads unless its source names a font the browser refuses.
  class FontFace {
    constructor(family, source) {
      this.family = family;
      this.source = source;
      faces.push(this);
    }
    load() { return this.source.includes('Nanum') ? Promise.reject(new Error('OTS parsing error')) : Promise.resolve(this); }
  }
  const pageConsole = Object.create(console);
  pageConsole.log = (...args) => logged.push(args.map(String).join(' '));
  const { p } = page({ FontFace, console: pageConsole });
  p.document.fonts = { add: (f) => added.push(f.family) };
  let drawn = 0;
  p.applyLyricFont = () => { drawn++; };

  p.ensureCustomFontLoaded('file:My Font (1).ttf');
  p.onCustomFontData('My Font (1).ttf', "/fonts.tavelo/My%20Font%20%281%29.ttf?v=3-1f");
  p.onCustomFontData('My Font (1).ttf', "/fonts.tavelo/My%20Font%20%281%29.ttf?v=3-1f");  // asked for twice
  await new Promise((r) => setImmediate(r));
  assert.equal(faces.length, 1);
  assert.equal(faces[0].family, 'CF_My_Font__1__ttf');
  assert.equal(faces[0].source, "url('/fonts.tavelo/My%20Font%20%281%29.ttf?v=3-1f')");
  assert.deepEqual(added, ['CF_My_Font__1__ttf']);
  assert.equal(p.customFontsLoaded['My Font (1).ttf'], true);
  assert.equal(drawn, 1);
  p.ensureCustomFontLoaded('file:My Font (1).ttf');  // loaded: not asked for again

  p.onCustomFontData('NanumGothic.ttf', '/fonts.tavelo/NanumGothic.ttf?v=1');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(added, ['CF_My_Font__1__ttf']);
  assert.equal(p.customFontsLoaded['NanumGothic.ttf'], undefined);
  assert.ok(logged.some((l) => l.startsWith('font load fail: NanumGothic.ttf')), logged.join('\n'));
  p.ensureCustomFontLoaded('file:NanumGothic.ttf');
  p.onCustomFontData('NanumGothic.ttf', '/fonts.tavelo/NanumGothic.ttf?v=1');  // tried again when asked again
  await new Promise((r) => setImmediate(r));
  assert.equal(faces.length, 3);
  assert.deepEqual([...p.posted], ['LOAD_CUSTOM_FONT:My Font (1).ttf', 'CUSTOM_FONT_FAILED:NanumGothic.ttf',
                                   'LOAD_CUSTOM_FONT:NanumGothic.ttf', 'CUSTOM_FONT_FAILED:NanumGothic.ttf']);
});
