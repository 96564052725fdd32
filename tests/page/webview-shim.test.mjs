// The page's end of the channel, run in a bare script context with a stand-in WebSocket.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const shimSource = fs.readFileSync(path.join(here, '../../ui/page/webview-shim.js'), 'utf8');

// A window with just what the shim touches; returns the window, its first socket and every
// socket it opened. Timers run only when the test runs them (runTimers); its clock moves only when
// the test moves it (clock.ms), or by clockStep at every look.
function loadShim(settings) {
  const listeners = {};
  const sockets = [];
  const timers = [];
  const clock = { ms: 1000 };
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(frame) {
      assert.equal(this.readyState, 1, 'send before open');
      this.sent.push(frame);
    }
    open() { this.readyState = 1; this.onopen(); }
    deliver(data) { this.onmessage({ data }); }
    drop() { this.readyState = 3; this.onclose({ code: 1006 }); }
  }
  // A message port's tasks run with the timers.
  class FakeChannel {
    constructor() {
      const port1 = { onmessage: null, close() {} };
      this.port1 = port1;
      this.port2 = { postMessage() { timers.push({ fn: () => port1.onmessage && port1.onmessage({}), ms: 0 }); } };
    }
  }
  const win = {
    location: { protocol: 'http:', host: '127.0.0.1:5000', pathname: '/', reloaded: 0,
                reload() { this.reloaded++; } },
    WebSocket: FakeSocket,
    MessageChannel: FakeChannel,
    // The clock moves on by clockStep at every look (0: the page's work never runs out of time);
    // a test may also set it.
    clockStep: 0,
    TextDecoder,
    TextEncoder,
    ArrayBuffer,
    Uint8Array,
    crypto: globalThis.crypto,
    performance: { now: () => (clock.ms += win.clockStep) },
    setTimeout(fn, ms) { timers.push({ fn, ms }); return timers.length; },
    clearTimeout(id) { if (timers[id - 1]) timers[id - 1].fn = null; },
    runTimers() {
      for (const t of timers.splice(0)) if (t.fn) t.fn();
    },
    console: { error(e) { win.errors.push(String(e)); } },
    errors: [],
    __tvSettings: settings,
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
    fire(type, event) { for (const fn of listeners[type] || []) fn(event); },
  };
  const context = vm.createContext(win);
  vm.runInContext(shimSource, context);
  assert.equal(sockets.length, 1);
  return { win, context, socket: sockets[0], sockets, timers, clock };
}

test('messages posted before the channel opens go first, then the loaded notice', () => {
  const { win, socket } = loadShim({});
  assert.match(socket.url, /^ws:\/\/127\.0\.0\.1:5000\/__tavelo\/ws\?v=%2F&s=[0-9a-f]{32}&r=0&a=0$/);
  win.chrome.webview.postMessage('FIRST');
  win.chrome.webview.postMessage('SECOND:1');
  win.fire('load');
  socket.open();
  win.chrome.webview.postMessage('THIRD');
  win.chrome.webview.postMessage({ a: 1 });
  win.chrome.webview.postMessage(7);
  assert.deepEqual(socket.sent, ['MFIRST', 'MSECOND:1', 'N', 'MTHIRD', 'J{"a":1}', 'J7']);
});

test('the loaded notice waits for the document when the channel opens first', () => {
  const { win, socket } = loadShim({});
  socket.open();
  assert.deepEqual(socket.sent, []);
  win.fire('load');
  win.fire('load');
  assert.deepEqual(socket.sent, ['N']);
});

test('scripts run in order at global scope; one that throws does not stop the next', () => {
  const { win, context, socket } = loadShim({});
  win.fire('load');
  socket.open();
  socket.deliver('S1 var order = [1]; function helper(){ return 5; }');
  socket.deliver('S2 order.push(helper());');
  socket.deliver('S3 throw new Error("boom");');
  socket.deliver('S4 order.push(undefinedFunction());');
  socket.deliver('S5 order.push(3); var big = "' + 'x'.repeat(200001) + '";');
  assert.deepEqual(Array.from(vm.runInContext('order', context)), [1, 5, 3]);
  assert.equal(vm.runInContext('big.length', context), 200001);
  assert.deepEqual(socket.sent, ['N', 'D1', 'D2', 'D3', 'D4', 'D5']);
});

test('scripts that come while the page is still loading wait for its own functions', () => {
  const { win, context, socket } = loadShim({});
  socket.open();
  socket.deliver('S1 var order = [pageFunction(1)];');
  socket.deliver('T2 pageTable {"keys":["id"],"rows":[[2]]}');
  socket.deliver('S3 order.push(pageFunction(3));');
  assert.deepEqual(socket.sent, []);
  vm.runInContext('function pageFunction(n) { return n; } function pageTable(l) { order.push(l[0].id); }', context);
  win.fire('load');
  assert.deepEqual(Array.from(vm.runInContext('order', context)), [1, 2, 3]);
  assert.deepEqual(socket.sent, ['D1', 'D2', 'D3', 'N']);
});

test('reload and navigation requests', () => {
  const { win, socket } = loadShim({});
  socket.open();
  socket.deliver('R');
  assert.equal(win.location.reloaded, 1);
  socket.deliver('Ghttp://127.0.0.1:5000/customer');
  assert.equal(win.location.href, 'http://127.0.0.1:5000/customer');
});

test('zoom and browser keys are held back only when the settings say so', () => {
  function keydown(settings, init) {
    const { win } = loadShim(settings);
    let prevented = false;
    win.fire('keydown', { ...init, preventDefault() { prevented = true; } });
    return prevented;
  }
  const off = { zoom: false, acceleratorKeys: false };
  const cases = [
    [off, { key: 'F5' }, true],
    [off, { key: 'f', ctrlKey: true }, true],
    [off, { key: 'p', ctrlKey: true }, true],
    [off, { key: '+', ctrlKey: true }, true],
    [off, { key: 'a' }, false],
    [off, { key: 'Enter' }, false],
    [off, { key: 'F11' }, false],
    // the browser's help, new windows, history, downloads, print, find, developer tools, closing
    [off, { key: 'F1', code: 'F1' }, true],
    [off, { key: 'F12', code: 'F12' }, true],
    [off, { key: 'n', code: 'KeyN', ctrlKey: true }, true],
    [off, { key: 'N', code: 'KeyN', ctrlKey: true, shiftKey: true }, true],
    [off, { key: 't', code: 'KeyT', ctrlKey: true }, true],
    [off, { key: 'w', code: 'KeyW', ctrlKey: true }, true],
    [off, { key: 'F4', code: 'F4', ctrlKey: true }, true],
    [off, { key: 'h', code: 'KeyH', ctrlKey: true }, true],
    [off, { key: 'j', code: 'KeyJ', ctrlKey: true }, true],
    [off, { key: 'I', code: 'KeyI', ctrlKey: true, shiftKey: true }, true],
    [off, { key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true }, true],
    [off, { key: 'Escape', code: 'Escape', shiftKey: true }, true],
    [off, { key: 'Delete', code: 'Delete', ctrlKey: true, shiftKey: true }, true],
    [off, { key: 'f', code: 'KeyF', altKey: true }, true],
    [off, { key: '3', code: 'Digit3', ctrlKey: true }, true],
    [off, { key: 'Tab', code: 'Tab', ctrlKey: true }, true],
    // typed with the Korean input on: the key's place counts
    [off, { key: 'ㅜ', code: 'KeyN', ctrlKey: true }, true],
    [off, { key: 'ㄹ', code: 'KeyF', ctrlKey: true }, true],
    // editing keys stay the text fields'
    [off, { key: 'c', code: 'KeyC', ctrlKey: true }, false],
    [off, { key: 'v', code: 'KeyV', ctrlKey: true }, false],
    [off, { key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true }, false],
    [off, { key: 'a', code: 'KeyA', ctrlKey: true }, false],
    [off, { key: 'z', code: 'KeyZ', ctrlKey: true }, false],
    [off, { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true }, false],
    [off, { key: 'Backspace', code: 'Backspace', ctrlKey: true }, false],
    [off, { key: 'Escape', code: 'Escape' }, false],
    [off, { key: 'z', code: 'KeyZ', altKey: true }, false],
    [{ zoom: true, acceleratorKeys: false }, { key: '0', code: 'Digit0', ctrlKey: true }, false],
    [{}, { key: 'n', code: 'KeyN', ctrlKey: true }, false],
    [{}, { key: 'F5' }, false],
    [{}, { key: '+', ctrlKey: true }, false],
  ];
  for (const [settings, init, want] of cases) {
    assert.equal(keydown(settings, init), want, JSON.stringify([settings, init]));
  }
});

test('a table frame hands its rows to the page function as objects, in order with the scripts', () => {
  const { win, context, socket } = loadShim({});
  win.fire('load');
  socket.open();
  vm.runInContext('var got = []; function takeSongs(list) { got.push(list); }', context);
  const table = {
    keys: ['id', 'title', 'line1', 'koTitle', 'koSinger', '__proto__'],
    rows: [[1, "Don't \"x\"", 'a b'], [2, 'T', '', null, '가수'], [3, '제목', 'x', '한', '둘', { polluted: 1 }], 7],
  };
  socket.deliver('S1 got.push("before");');
  // Data frames come as binary frames of UTF-8 text.
  assert.equal(socket.binaryType, 'arraybuffer');
  socket.deliver(new TextEncoder().encode('T2 takeSongs ' + JSON.stringify(table)).buffer);
  socket.deliver('S3 got.push("after");');
  const got = JSON.parse(vm.runInContext('JSON.stringify(got)', context));
  assert.deepEqual(got, [
    'before',
    [{ id: 1, title: "Don't \"x\"", line1: 'a b' },
     { id: 2, title: 'T', line1: '', koSinger: '가수' },  // null and missing cells leave their keys out
     { id: 3, title: '제목', line1: 'x', koTitle: '한', koSinger: '둘' },
     {}],
    'after',
  ]);
  assert.equal(vm.runInContext('Object.prototype.polluted', context), undefined);
  assert.deepEqual(socket.sent, ['N', 'D1', 'D2', 'D3']);
});

test('a table frame for a missing function, or with bad data, is answered and stops nothing', () => {
  const { win, context, socket } = loadShim({});
  win.fire('load');
  socket.open();
  vm.runInContext('var calls = []; function take(list) { calls.push(list.length); }', context);
  const cases = [
    'T1 noSuchFunction {"keys":["id"],"rows":[[1]]}',
    'T2 take {"keys":["id"],"rows":[[1],',  // cut short
    'T3 take [1,2]',                         // not a table: an empty list
    'T4 take',
    'T5',
    'T6 take {"keys":["id"],"rows":[[1],[2]]}',
  ];
  for (const frame of cases) socket.deliver(frame);
  assert.deepEqual(Array.from(vm.runInContext('calls', context)), [0, 2]);
  assert.deepEqual(socket.sent, ['N', 'D1', 'D2', 'D3', 'D4', 'D5', 'D6']);
});

test('a large table is read in slices, and the frames behind it wait until the page function has taken it, in slices of its own too', async () => {
  const { win, context, socket } = loadShim({});
  win.fire('load');
  socket.open();
  win.clockStep = 20;  // every look at the clock finds the slice over
  vm.runInContext('var got = []; var taken = null; function take(list) { got.push(list); return new Promise(function (r) { taken = r; }); }',
                  context);
  // Texts with what a reader of the rows must not take for their ends: brackets, quotes,
  // backslashes, commas.
  const rows = Array.from({ length: 4000 }, (_, i) => [i, `노래 [${i}], "가수" \\ ]}{[`, 'x'.repeat(i % 90), i % 7 ? null : '팝']);
  const table = { keys: ['id', 'title', 'line1', 'koTitle'], rows };
  const bytes = (text) => new TextEncoder().encode(text).buffer;
  socket.deliver(bytes('T1 take ' + JSON.stringify(table)));
  socket.deliver('S2 got.push("after");');
  // The table is acknowledged, the script behind it only once it is taken up.
  const acks = () => socket.sent.filter((f) => f.startsWith('A'));
  let tasks = 0;
  while (vm.runInContext('got.length', context) === 0 && tasks < 10000) {
    win.runTimers();
    tasks++;
  }
  assert.ok(tasks > 5, 'slices: ' + tasks);
  const list = JSON.parse(vm.runInContext('JSON.stringify(got[0])', context));
  assert.deepEqual(list, rows.map(([id, title, line1, koTitle]) => (koTitle === null ? { id, title, line1 } : { id, title, line1, koTitle })));
  // The script behind the table waits for the page function's promise, then runs.
  win.runTimers();
  assert.equal(vm.runInContext('got.length', context), 1);
  assert.ok(!socket.sent.includes('D1'));
  assert.deepEqual(acks(), ['A1']);
  vm.runInContext('taken()', context);
  await new Promise((r) => setImmediate(r));
  win.runTimers();
  assert.equal(vm.runInContext('got[1]', context), 'after');
  assert.deepEqual(socket.sent.filter((f) => f.startsWith('D')), ['D1', 'D2']);
  assert.deepEqual(acks(), ['A1', 'A2']);

  // A large table that is not one (cut short, a row that is not a list, not JSON) is said on the
  // console, calls nothing and stops nothing.
  vm.runInContext('got = []; function take2(list) { got.push(list.length); }', context);
  const whole = JSON.stringify(table);
  const bad = [whole.slice(0, -9), whole.replace('[17,', '{17,'), whole.replace('"rows"', '"rows" ') + 'x'];
  bad.forEach((text, i) => socket.deliver(bytes(`T${3 + i} take2 ${text}`)));
  socket.deliver(bytes('T6 take2 ' + JSON.stringify({ keys: ['id'], rows: rows.map((r) => [r[0], r[1]]) })));
  for (let i = 0; i < 10000 && !socket.sent.includes('D6'); i++) win.runTimers();
  assert.deepEqual(Array.from(vm.runInContext("got", context)), [4000]);
  assert.deepEqual(socket.sent.filter((f) => f.startsWith('D')), ['D1', 'D2', 'D3', 'D4', 'D5', 'D6']);
  assert.equal(win.errors.length, 3);
});

// The numbered frames a socket carried, without the acknowledgements.
const numbered = (socket) => socket.sent.filter((f) => !f.startsWith('A'));

test('a dropped connection comes back by itself and resumes the stream: nothing lost, nothing twice', () => {
  const { win, context, socket, sockets } = loadShim({});
  win.fire('load');
  socket.open();
  vm.runInContext('var ran = [];', context);
  win.chrome.webview.postMessage('KEY_1');
  socket.deliver('S1 ran.push(1);');
  socket.deliver('A2');  // the program took "N" and "KEY_1"
  win.chrome.webview.postMessage('KEY_2');
  socket.drop();
  // Meanwhile the page goes on posting; nothing goes out until it is connected again.
  win.chrome.webview.postMessage('KEY_3');
  assert.equal(sockets.length, 1);
  win.runTimers();  // the short wait before reconnecting
  assert.equal(sockets.length, 2);
  const again = sockets[1];
  const url = new URL(again.url);
  assert.equal(url.searchParams.get('s'), new URL(socket.url).searchParams.get('s'), 'the same page load');
  assert.equal(url.searchParams.get('resume'), '1');
  assert.equal(url.searchParams.get('r'), '1');  // had S1
  assert.equal(url.searchParams.get('a'), '2');  // the program took two
  again.open();
  // What was not acknowledged goes again, in order; then the rest as usual.
  assert.deepEqual(numbered(again), ['D1', 'MKEY_2', 'MKEY_3']);
  again.deliver('S2 ran.push(2);');
  assert.deepEqual(Array.from(vm.runInContext('ran', context)), [1, 2]);
  assert.equal(win.location.reloaded, 0, 'no reload');
  // Acknowledgements tell the program how far the page got.
  win.runTimers();
  assert.equal(again.sent.at(-1), 'A2');
});

test('a failed attempt is tried again a little later; a page that a newer one replaced stays away', () => {
  const { win, timers, socket, sockets } = loadShim({});
  socket.drop();  // never opened: the program was not there yet
  const waits = [];
  for (let i = 0; i < 7; i++) {
    waits.push(timers[0].ms);
    win.runTimers();
    sockets.at(-1).drop();
  }
  assert.deepEqual(waits, [50, 100, 200, 400, 800, 1000, 1000]);
  assert.equal(new URL(sockets.at(-1).url).searchParams.get('resume'), null, 'still the first connection');
  win.runTimers();
  const last = sockets.at(-1);
  last.open();
  last.deliver('X');
  last.drop();
  assert.equal(timers.length, 0, 'no new attempt');
});

test('a page whose stream could not be kept reloads once it is connected again', () => {
  const { win, socket, sockets } = loadShim({});
  socket.open();
  socket.drop();
  win.runTimers();
  sockets[1].open();
  sockets[1].deliver('R');  // the program gave the stream up
  assert.equal(win.location.reloaded, 1);

  // The page's own buffer past its bound while the program is away: the stream is given up.
  const other = loadShim({});
  other.socket.open();
  other.socket.drop();
  for (let i = 0; i < 40; i++) other.win.chrome.webview.postMessage('x'.repeat(1 << 20));
  other.win.runTimers();
  other.sockets[1].open();
  assert.equal(other.win.location.reloaded, 1);
  assert.deepEqual(other.sockets[1].sent, []);
});

test('a message over the program\'s limit is not sent; the program\'s log and the console name it', () => {
  const { win, socket } = loadShim({ maxMessageBytes: 100 });
  const errors = [];
  win.console.error = (...args) => errors.push(args.join(' '));
  socket.open();
  win.chrome.webview.postMessage('SAVE_ENV:' + 'x'.repeat(90));   // 100 bytes with its kind
  win.chrome.webview.postMessage('SAVE_ENV:' + 'x'.repeat(91));
  win.chrome.webview.postMessage('SAVE_ENV:' + '한'.repeat(31));  // 103 bytes in UTF-8
  win.chrome.webview.postMessage('AFTER');
  assert.deepEqual(socket.sent, ['MSAVE_ENV:' + 'x'.repeat(90), 'MDBG:PAGE_MESSAGE_REFUSED 101 bytes SAVE_ENV',
                                 'MDBG:PAGE_MESSAGE_REFUSED 103 bytes SAVE_ENV', 'MAFTER']);
  assert.equal(errors.length, 2);
  assert.match(errors[0], /refused: 101 bytes \(limit 100\): SAVE_ENV/);
});

test('a flood of notes goes at a bounded rate, the command after it at once, and the count as one note', () => {
  const { win, socket, clock } = loadShim({});
  socket.open();
  const post = (m) => win.chrome.webview.postMessage(m);
  for (let i = 0; i < 1000; i++) post('DBG:LOOP ' + i);
  post('COMMAND');
  assert.equal(socket.sent.length, 101);
  assert.equal(socket.sent[99], 'MDBG:LOOP 99');
  assert.equal(socket.sent[100], 'MCOMMAND');
  // Half a second later ten more pass; the count waits for a second without notes left out.
  clock.ms += 500;
  for (let i = 0; i < 100; i++) post('DBG:MORE ' + i);
  assert.equal(socket.sent.filter((f) => f.startsWith('MDBG:MORE')).length, 10);
  win.runTimers();
  assert.equal(socket.sent.at(-1), 'MDBG:MORE 9');
  clock.ms += 1000;
  win.runTimers();
  assert.equal(socket.sent.at(-1), 'MDBG:PAGE_NOTES 너무 잦아 990건을 보내지 않음');
  win.runTimers();
  assert.equal(socket.sent.filter((f) => f.startsWith('MDBG:PAGE_NOTES')).length, 1);
  // A flood that goes on is counted every half minute: 60 left out in its first second (two
  // seconds' worth of notes had come back), then 80 a second.
  for (let s = 0; s < 31; s++) {
    clock.ms += 1000;
    for (let i = 0; i < 100; i++) post('DBG:ENDLESS');
    win.runTimers();
  }
  assert.deepEqual(socket.sent.filter((f) => f.startsWith('MDBG:PAGE_NOTES')).slice(1),
                   ['MDBG:PAGE_NOTES 너무 잦아 2460건을 보내지 않음']);
});
