// Files that reach the page by address through the media routes: the demo background picture,
// a custom lyric font from the fonts folder, the system's CJK font and a phone-sized photo chosen
// while the page keeps answering keys, and the audio panel playing the audio folder's files one
// after the other (F7, Enter, the badge, the end of the list); a font and a picture too large to
// send; fonts and pictures the operator linked in from elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { cjkFont, keyAnswersUntil, writeNoiseJpeg } from './big_files.mjs';
import {
  demoTool, openBrowser, openProgramPage, rawRequest, readLog, recordAlerts, removeDir, removeRoot, sourceDir, startProgram,
  stopProgram, waitFor,
} from './program.mjs';
import { tinyHangulFont } from './tiny_font.mjs';

const fontFile = ['/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf',
                  '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf'].find((p) => fs.existsSync(p));

// The notice badge's text, empty while it is hidden.
const shownNotice = (page) => page.evaluate(() => {
  const b = document.getElementById('test-audio-badge');
  return b.style.display === 'none' ? '' : b.innerText;
});

// The natural size of the picture at the page's address `address`, or null when it does not load.
const pictureSize = (page, address) => page.evaluate((src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
  img.onerror = () => resolve(null);
  img.src = src;
}), address);

// A short silent PCM WAV file.
function wav(seconds) {
  const rate = 8000;
  const samples = Math.round(rate * seconds);
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + samples * 2, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36);
  b.writeUInt32LE(samples * 2, 40);
  return b;
}

test('pictures, a custom font and the audio panel', { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-assets-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\n');
  fs.mkdirSync(path.join(root, 'audio'), { recursive: true });
  fs.writeFileSync(path.join(root, 'audio', 'b.wav'), wav(0.4));
  fs.writeFileSync(path.join(root, 'audio', "A's.WAV"), wav(0.4));
  fs.writeFileSync(path.join(root, 'audio', 'notes.txt'), 'x');
  if (fontFile) {
    fs.mkdirSync(path.join(root, 'fonts'), { recursive: true });
    fs.copyFileSync(fontFile, path.join(root, 'fonts', 'My Font (1).ttf'));
  }
  const { page } = await openProgramPage(t, root);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');

  // The demo pictures arrive as addresses of the page host and paint the page.
  await waitFor(() => page.evaluate(() => mainBgName === 'main_bg.bmp' && headerBgName === 'header_bg.bmp'), 'the pictures');
  assert.match(await page.evaluate(() => document.getElementById('app-root').style.background),
               /url\("?'?\/images\.tavelo\/main_bg\.bmp\?v=[0-9a-f-]+/);
  assert.match(await page.evaluate(() => document.getElementById('top-bar').style.background),
               /\/images\.tavelo\/header_bg\.bmp\?v=/);
  assert.deepEqual(await pictureSize(page, await page.evaluate(() => headerBgData)), [640, 48]);

  // A custom font: listed at boot, loaded as a web font when chosen.
  if (fontFile) {
    assert.deepEqual(await page.evaluate(() => customFontList), ['My Font (1).ttf']);
    await page.evaluate(() => setLyricFont('file:My Font (1).ttf'));
    await waitFor(() => page.evaluate(() => customFontsLoaded['My Font (1).ttf'] === true), 'the font loaded');
    assert.ok(await page.evaluate(() => document.fonts.check('20px CF_My_Font__1__ttf')));
    assert.match(await page.evaluate(() => document.getElementById('big-lyrics').style.fontFamily), /CF_My_Font__1__ttf/);
  }

  // F7 opens the panel with the files in name order; Enter plays from the first to the end.
  await page.keyboard.press('F7');
  await waitFor(() => page.evaluate(() => audioList.length === 2), 'the audio list');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#audio-list > div')].map((d) => d.textContent));
  assert.deepEqual(rows, ["1. A's", '2. b']);
  const badge = () => page.evaluate(() => {
    const b = document.getElementById('test-audio-badge');
    return b.style.display === 'none' ? '' : b.textContent;
  });
  const seen = new Set();
  await page.keyboard.press('Enter');
  await waitFor(async () => { seen.add(await badge()); return seen.has('오디오 재생 완료'); }, 'the end of the list', 20000);
  assert.ok(seen.has("▶ (1/2) A's") || seen.has('▶ (2/2) b'), [...seen].join(' | '));
  assert.ok(seen.has('▶ (2/2) b'), [...seen].join(' | '));
  assert.equal(await page.evaluate(() => audioPlayIdx), -1);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('audio-panel').style.display), 'none');
});

// The system's Noto Sans CJK (19.5 MB) as the lyric font and a 20 MB photo picked as the
// background: both show, and the page answers every key pressed while they arrive (a whole file
// inside a script once held it for seconds). How long the page's main thread stalls beside a plain
// page of the same browser is measured by bench/page_files.mjs: a busy machine stretches it.
test('a real CJK font and a phone-sized photo load while the page answers keys',
     { skip: (!demoTool && 'no demo library generator') || (!cjkFont && 'no fonts-noto-cjk') }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-real-files-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\n');
  fs.mkdirSync(path.join(root, 'fonts'), { recursive: true });
  fs.copyFileSync(cjkFont, path.join(root, 'fonts', 'NotoSansCJK-Regular.ttc'));
  const pickFile = path.join(root, 'pick.txt');
  const { child, page } = await openProgramPage(t, root, { TAVELO_TEST_PICK_FILE: pickFile });
  fs.mkdirSync(path.join(root, 'photos'));
  const photoFile = path.join(root, 'photos', 'phone photo.jpg');
  const made = writeNoiseJpeg(page.context(), photoFile);  // while the page boots
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');
  const photo = await made;
  assert.ok(photo.size > 19e6, `the photo has ${photo.size} bytes`);
  fs.writeFileSync(pickFile, photoFile + '\n');
  await waitFor(() => page.evaluate(() => customFontList.includes('NotoSansCJK-Regular.ttc')), 'the font list');

  const family = 'CF_NotoSansCJK_Regular_ttc';
  const shown = () => page.evaluate((fam) => {
    const font = customFontsLoaded['NotoSansCJK-Regular.ttc'] === true && document.fonts.check('20px ' + fam, '가');
    const url = mainBgName === 'main_bg.jpg' && mainBgData ? new URL(mainBgData, location.href).href : '';
    return font && !!url && performance.getEntriesByName(url).length > 0;
  }, family);
  assert.equal(await shown(), false);

  // The font chosen as the lyric font and the photo as the background; F2 pressed over and over
  // until both are there.
  await page.evaluate(() => { setLyricFont('file:NotoSansCJK-Regular.ttc'); pagePost('PICK_MAIN_IMAGE'); });
  await keyAnswersUntil(page, shown);  // each F2 is answered, or this throws
  assert.ok(await shown(), 'the font and the photo show');

  // The font draws the lyrics; the photo is the page's background at its full size.
  assert.match(await page.evaluate(() => document.getElementById('big-lyrics').style.fontFamily), new RegExp(family));
  assert.match(await page.evaluate(() => document.getElementById('app-root').style.background),
               /\/images\.tavelo\/main_bg\.jpg\?v=/);
  assert.deepEqual(await pictureSize(page, await page.evaluate(() => mainBgData)), [photo.width, photo.height]);
  assert.equal(fs.statSync(path.join(root, 'images', 'main_bg.jpg')).size, photo.size);
  assert.equal(child.exitCode, null);
});

// Files too large to send to the page: a 70 MB font and a 300 MB random picture (sparse files) are
// refused with their name and size, on the page and in the log; the program keeps answering the
// page at once, and the page's connection stays up.
test('a font and a picture too large for the page are refused and the page goes on',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-large-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\n');
  fs.mkdirSync(path.join(root, 'fonts'), { recursive: true });
  fs.mkdirSync(path.join(root, 'images', 'random'), { recursive: true });
  execFileSync('truncate', ['-s', '70M', path.join(root, 'fonts', 'big font.ttf')]);
  execFileSync('truncate', ['-s', '300M', path.join(root, 'images', 'random', 'big.jpg')]);

  const { child, address } = startProgram(root);
  t.after(() => stopProgram(child));
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  let sockets = 0;
  let closed = 0;
  page.on('websocket', (ws) => {
    sockets++;
    ws.on('close', () => { closed++; });
  });
  await page.goto(await address);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');

  // Posts the command, then LIST_FONTS, and measures in the page how long the second one takes
  // to be answered (its initCustomFonts call).
  const nextAnswerMs = (command) => page.evaluate((cmd) => new Promise((resolve) => {
    const pageInit = window.initCustomFonts;
    const start = performance.now();
    window.initCustomFonts = function (list) {
      window.initCustomFonts = pageInit;
      pageInit(list);
      resolve(performance.now() - start);
    };
    window.chrome.webview.postMessage(cmd);
    window.chrome.webview.postMessage('LIST_FONTS');
    setTimeout(() => resolve(Infinity), 60000);
  }), command);

  // The page and the program settle after the boot: a plain command is answered at once.
  const settled = [];
  await waitFor(async () => { settled.push(await nextAnswerMs('LIST_FONTS')); return settled.at(-1) < 100; },
                'the page settled after its boot');
  const cases = [
    { command: 'LOAD_CUSTOM_FONT:big font.ttf',
      notice: '글꼴 파일이 너무 커서 화면에 보내지 않습니다: big font.ttf (70.0MB, 최대 64MB)' },
    { command: 'BG_RANDOM_NEXT',
      notice: '그림 파일이 너무 커서 화면에 보내지 않습니다: big.jpg (300.0MB, 최대 64MB)' },
  ];
  for (const c of cases) {
    // The best of three tries: a loaded machine can hold one answer back a little, while a file
    // read on the window thread holds every one back for seconds.
    let ms = Infinity;
    for (let i = 0; i < 3 && ms >= 100; ++i) ms = Math.min(ms, await nextAnswerMs(c.command));
    assert.ok(ms < 100, `${c.command}: the next command was answered after ${ms} ms`);
    await waitFor(async () => (await shownNotice(page)) === c.notice, 'the notice of ' + c.command);
    assert.ok(readLog(root).includes(c.notice), c.notice);
  }
  assert.deepEqual(await page.evaluate(() => customFontList), ['big font.ttf']);
  assert.equal(await page.evaluate(() => customFontsLoaded['big font.ttf']), undefined);
  assert.equal(await page.evaluate(() => randomBgData), null);
  assert.equal(sockets, 1);
  assert.equal(closed, 0, 'the page connection was dropped');
  assert.equal(child.exitCode, null);
});

// What the operator linked into the media folders from elsewhere on the machine: a font into
// fonts/, main_bg.jpg to a photo, images/random to a folder of photos. The font loads and draws the
// lyrics, both pictures show at their size, and the page host serves the files below the linked
// folder. A link to what is not a regular file (a folder, /dev/zero, a pipe, nothing) is not
// served; a font the program will not send for that is named on the page, one that leads nowhere
// gets the alert. Names that leave their folder, and a request without the token, are refused.
test('fonts and pictures linked in from outside the root', { skip: !demoTool && 'no demo library generator' },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-links-'));
  t.after(() => removeRoot(root));
  const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-elsewhere-'));
  t.after(() => removeDir(elsewhere));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\nbgRandom=1\n');
  fs.mkdirSync(path.join(elsewhere, 'photos'));
  const maker = await openBrowser();
  const photo = await writeNoiseJpeg(maker.context, path.join(elsewhere, 'photo.jpg'), 320, 200);
  const holiday = await writeNoiseJpeg(maker.context, path.join(elsewhere, 'photos', 'Holiday 1.jpg'), 240, 160);
  await maker.close();
  fs.writeFileSync(path.join(elsewhere, 'Serif.ttf'), tinyHangulFont('LinkedSerif'));
  execFileSync('mkfifo', [path.join(elsewhere, 'pipe')]);
  fs.rmSync(path.join(root, 'images', 'main_bg.bmp'));
  fs.rmdirSync(path.join(root, 'images', 'random'));
  fs.mkdirSync(path.join(root, 'fonts'));
  const links = [
    ['images/main_bg.jpg', 'photo.jpg'], ['images/random', 'photos'], ['fonts/Linked Serif.ttf', 'Serif.ttf'],
    ['images/folder.jpg', 'photos'], ['images/zero.jpg', '/dev/zero'], ['images/pipe.jpg', 'pipe'],
    ['images/broken.jpg', 'gone.jpg'], ['fonts/folder.ttf', 'photos'], ['fonts/zero.ttf', '/dev/zero'],
    ['fonts/pipe.ttf', 'pipe'], ['fonts/broken.ttf', 'gone.ttf'],
  ];
  for (const [link, target] of links) fs.symlinkSync(path.resolve(elsewhere, target), path.join(root, link));

  const { page, address } = await openProgramPage(t, root);
  const alerts = recordAlerts(page);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');

  // Both pictures show at their size: the main one at the boot, the random one as the boot asks.
  await waitFor(() => page.evaluate(() => mainBgName === 'main_bg.jpg' && !!randomBgData), 'the pictures');
  assert.deepEqual(await pictureSize(page, await page.evaluate(() => mainBgData)), [photo.width, photo.height]);
  assert.match(await page.evaluate(() => randomBgData), /^\/images\.tavelo\/random\/Holiday%201\.jpg\?v=/);
  assert.deepEqual(await pictureSize(page, await page.evaluate(() => randomBgData)), [holiday.width, holiday.height]);

  // The linked font is listed (the links to a folder, a device, a pipe and nothing are not),
  // loads and draws: its one glyph is a box 1.5 em wide.
  assert.deepEqual(await page.evaluate(() => customFontList), ['Linked Serif.ttf']);
  await page.evaluate(() => setLyricFont('file:Linked Serif.ttf'));
  await waitFor(() => page.evaluate(() => customFontsLoaded['Linked Serif.ttf'] === true), 'the linked font');
  assert.ok(await page.evaluate(() => document.fonts.check('20px CF_Linked_Serif_ttf', '가')));
  assert.equal(await page.evaluate(() => {
    const g = document.createElement('canvas').getContext('2d');
    g.font = '20px CF_Linked_Serif_ttf';
    return Math.round(g.measureText('가').width);
  }), 30);

  // The page host serves what the links lead to when it is a regular file, and nothing else.
  const q = '?t=' + new URL(address).searchParams.get('t');
  const served = [['/images.tavelo/main_bg.jpg', 'photo.jpg'], ['/images.tavelo/random/Holiday%201.jpg', 'photos/Holiday 1.jpg'],
                  ['/fonts.tavelo/Linked%20Serif.ttf', 'Serif.ttf']];
  for (const [p, file] of served) {
    const r = await rawRequest(address, p + q);
    assert.equal(r.status, 200, p);
    assert.ok(r.bytes.equals(fs.readFileSync(path.join(elsewhere, file))), p);
  }
  const outside = encodeURIComponent(path.basename(elsewhere));
  const refused = [
    ...['folder.jpg', 'zero.jpg', 'pipe.jpg', 'broken.jpg'].map((n) => '/images.tavelo/' + n + q),
    ...['folder.ttf', 'zero.ttf', 'pipe.ttf', 'broken.ttf'].map((n) => '/fonts.tavelo/' + n + q),
    '/images.tavelo/..%2F..%2F' + outside + '%2Fphoto.jpg' + q,
    '/images.tavelo/random%5C..%5C..%5C..%5C' + outside + '%5Cphoto.jpg' + q,
    '/fonts.tavelo/..%2Fimages%2Fmain_bg.jpg' + q,
    '/images.tavelo/main_bg.jpg',  // no token
  ];
  for (const p of refused) {
    const r = await rawRequest(address, p);
    assert.equal(r.status, 403, p);
    assert.equal(r.bytes.length, 0, p);
  }

  // A font chosen earlier that is no regular file now is named on the page and in the log; one
  // that leads nowhere gets the alert.
  for (const name of ['zero.ttf', 'pipe.ttf']) {
    const notice = '글꼴 파일이 일반 파일이 아니라서 화면에 보내지 않습니다: ' + name;
    await page.evaluate((n) => setLyricFont('file:' + n), name);
    await waitFor(async () => (await shownNotice(page)) === notice, 'the notice of ' + name);
    assert.ok(readLog(root).includes(notice), notice);
  }
  await page.evaluate(() => setLyricFont('file:broken.ttf'));
  await waitFor(() => alerts.includes('글꼴 파일을 읽지 못했습니다: broken.ttf'), 'the alert of broken.ttf');
  assert.equal(await page.evaluate(() => Object.keys(customFontsLoaded).join()), 'Linked Serif.ttf');
});

// The start of a PNG whose header says 40,000 x 40,000 pixels: a few hundred bytes, as a picture of
// that size made of one colour is barely larger.
function hugePng() {
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    typed.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(typed), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(40000, 0);
  header.writeUInt32BE(40000, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(Buffer.alloc(40000 * 3 + 1))), chunk('IEND', Buffer.alloc(0))]);
}

// Pictures that would make things worse, picked from a folder named in Korean with spaces: an
// empty one and a cut one as the background, a cut one as the top bar, and pictures larger than
// the page can show (one that is, one whose header only claims it). Each is refused with the
// page's alert saying why, the demo pictures stay on the page and on the disk, byte for byte.
// Then a lyric font that is no font and a background video cut short: each refused with why.
test('an empty, cut or too large picture picked never replaces the picture the page shows',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-bad-pick-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const images = path.join(root, 'images');
  const before = Object.fromEntries(fs.readdirSync(images).filter((n) => n.includes('_bg.'))
    .map((n) => [n, fs.readFileSync(path.join(images, n)).toString('base64')]));
  const pickFile = path.join(root, 'pick.txt');
  const { page } = await openProgramPage(t, root, { TAVELO_TEST_PICK_FILE: pickFile });
  const alerts = recordAlerts(page);
  await waitFor(() => page.evaluate(() => mainBgName === 'main_bg.bmp' && headerBgName === 'header_bg.bmp'), 'the pictures');
  const shownBefore = await page.evaluate(() => [mainBgData, headerBgData]);

  const folder = path.join(root, '내 사진 모음');
  fs.mkdirSync(folder);
  const bmp = fs.readFileSync(path.join(images, 'main_bg.bmp'));
  // A small JPEG whose frame header is made to claim 40,000 x 40,000.
  const claimingFile = path.join(folder, 'small.jpg');
  await writeNoiseJpeg(page.context(), claimingFile, 64, 48);
  const claiming = fs.readFileSync(claimingFile);
  const frame = claiming.indexOf(Buffer.from([0xff, 0xc0]));
  claiming.writeUInt16BE(40000, frame + 5);
  claiming.writeUInt16BE(40000, frame + 7);
  const tooLarge = '그림이 너무 큽니다 (40000 x 40000 화소). 화면에 보일 수 있는 그림은 1억 2000만 화소까지입니다.';
  const cases = [
    { command: 'PICK_MAIN_IMAGE', name: '빈 그림.jpg', bytes: Buffer.alloc(0), why: '그림 파일이 비어 있습니다 (0바이트).' },
    { command: 'PICK_MAIN_IMAGE', name: '반쪽 그림.bmp', bytes: bmp.subarray(0, bmp.length / 2),
      why: 'BMP 그림의 데이터가 중간에 끊겼거나 손상되었습니다' },
    { command: 'PICK_HEADER_IMAGE', name: '빈 상단 그림.png', bytes: Buffer.alloc(0), why: '그림 파일이 비어 있습니다 (0바이트).' },
    { command: 'PICK_MAIN_IMAGE', name: '아주 큰 그림.png', bytes: hugePng(), why: tooLarge },
    { command: 'PICK_HEADER_IMAGE', name: '큰 척하는 사진.jpg', bytes: claiming, why: tooLarge },
  ];
  for (const c of cases) {
    const file = path.join(folder, c.name);
    fs.writeFileSync(file, c.bytes);
    fs.writeFileSync(pickFile, file + '\n');
    const answered = alerts.length;
    await page.evaluate((command) => pagePost(command), c.command);
    await waitFor(() => alerts.length > answered, `the answer to ${c.name}`);
    const said = alerts[alerts.length - 1];
    assert.ok(said.startsWith('그림 파일을 가져오지 못했습니다. 예전 그림을 그대로 둡니다.'), said);
    assert.ok(said.includes(file) && said.includes(c.why), said);
    assert.ok(readLog(root).includes('[BG] 그림이 아니어서 쓰지 않음 - 예전 그림을 둡니다: ' + file), 'the log line');
    assert.deepEqual(await page.evaluate(() => [mainBgData, headerBgData]), shownBefore);
  }
  const after = Object.fromEntries(fs.readdirSync(images).filter((n) => n.includes('_bg.'))
    .map((n) => [n, fs.readFileSync(path.join(images, n)).toString('base64')]));
  assert.deepEqual(after, before);

  // A lyric font that is no font: the alert says why, and the lyrics keep their font.
  fs.mkdirSync(path.join(root, 'fonts'), { recursive: true });
  fs.writeFileSync(path.join(root, 'fonts', '가짜 글꼴.ttf'), 'no font in here');
  const fontAsked = alerts.length;
  await page.evaluate(() => setLyricFont('file:가짜 글꼴.ttf'));
  await waitFor(() => alerts.length > fontAsked, 'the answer to the font');
  assert.ok(alerts.at(-1).startsWith('글꼴 파일을 쓸 수 없습니다. 가사는 기본 글꼴로 보입니다.\n\n가짜 글꼴.ttf\n\n' +
                                     '글꼴 파일(ttf, otf, ttc, woff, woff2)이 아닙니다.'), alerts.at(-1));
  assert.equal(await page.evaluate(() => customFontsLoaded['가짜 글꼴.ttf']), undefined);

  // A background video cut after its first box: never announced, and the customer page gets none.
  const clip = fs.readFileSync(path.join(sourceDir, 'tests', 'fixtures', 'video', 'loop.webm'));
  fs.writeFileSync(path.join(root, 'video', '잘린 영상.webm'), clip.subarray(0, 1000));
  await page.evaluate(() => pagePost('SET_CUSTOMER_VIDEO:1'));
  const refusal = '[CW] 배경 동영상으로 쓰지 않음: 잘린 영상.webm - 동영상 파일이 중간에 끊겼거나 손상되었습니다 (1000바이트).';
  await waitFor(() => readLog(root).includes(refusal), 'the refusal of the cut video');
  await waitFor(() => page.evaluate(() => cvVideoOn === 1), 'the video switch answered');
  assert.deepEqual(await page.evaluate(() => [cvVideoName, cvVideoCount]), ['', 0]);
  assert.ok(!readLog(root).includes('[CW] 배경 동영상 켬 - 잘린 영상.webm'));
});
