// The program's three open-file choosers with Korean folder and file names, as an operator whose
// home folder and install folder are named in Korean uses them: the program with its own browser on
// a private X server under openbox and under icewm (each where installed), its home "홈 폴더" (its
// pictures folder "사진"), its install root inside "노래방 설치". Each chooser is opened by its button
// in the settings panel (ALT+0) and driven on the X keyboard and mouse: a file picked by its full
// path typed over the name field, and one picked from the chooser's list (its folder's path typed,
// then a click on its row and one on the open button); the key file chooser's own USERKEY.CFG in the
// install root is taken by Return too. The page shows what was picked (the background picture and
// the top bar's, the old settings' report, the old key file's count), and the program runs on and
// answers its page after every pick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { connectMainPage, haveOpenbox, haveXdotool, letterTypist, otherWindowManagers, ownBrowserRoot, screenShotTool, startDesktop,
         startOwnBrowserProgram, waitForBoot, windowGeometry } from './desktop.mjs';
import { demoTool, readLog, recordAlerts, removeDir, waitFor } from './program.mjs';

// A 16 × 12 baseline JPEG (a blue to orange gradient, drawn by Chromium's encoder).
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0o' +
  'MCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAMABAD' +
  'ASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAABgQF/8QAGhAAAgIDAAAAAAAAAAAAAAAAACECBQMEMf/EABUBAQEAAAAAAAAAAAAAAAAAAAME' +
  '/8QAGBEAAwEBAAAAAAAAAAAAAAAAAAIFIQT/2gAMAwEAAhEDEQA/AMOv1uIS1+txEVfjikJK/HFIgu0X0aVxrh//2Q==', 'base64');

// A PNG of `width` × `height` pixels, each from `rgb(x, y)`.
function png(width, height, rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits a sample
  header[9] = 2;  // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rows.set(rgb(x, y), y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}
const PNG = png(20, 10, (x, y) => [200, 40 + 10 * y, 12 * x]);

// The older program's key file: 8 bytes a song number, from 0; a record of zeros is no song.
function oldKeyFile(songs) {
  const bytes = Buffer.alloc(8 * (Math.max(...songs) + 1));
  for (const song of songs) bytes.set([60, 0, 67, 0, 58, 0], 8 * song);
  return bytes;
}

// Where FLTK's chooser draws its file list in the window: rows of 19 pixels from y 47, the first
// "../". A click at the second row's middle leaves room for rows from 14 to 28 pixels high. Its open
// button ends 92 pixels left of the window's right edge and 10 above its bottom, is 25 high and at
// least 40 wide: the point below is in it whatever size the window manager gives the window.
const LIST_X = 70, SECOND_ROW_Y = 75, OPEN_FROM_RIGHT = 105, OPEN_FROM_BOTTOM = 23;

// A desktop under `windowManager` and the program with its own browser on it, HOME and the install
// root in Korean-named folders, with these files in the home:
//   사진/바다 풍경.jpg (the pictures folder holds only it), 바탕 그림/노을 풍경.png,
//   반주기 설정.cfg, 옛 설정/Quellor02.CFG, 옛 반주기/USERKEY.CFG, 외장 하드/USERKEY.CFG,
// and the root's system/USERKEY.CFG where the key chooser opens.
async function koreanDesktop(t, windowManager) {
  const outer = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-korean-'));
  const home = path.join(outer, '홈 폴더');
  fs.mkdirSync(path.join(outer, '노래방 설치'));
  const root = ownBrowserRoot(t, path.relative(os.tmpdir(), path.join(outer, '노래방 설치', 'tavelo-')));
  t.after(() => removeDir(outer));  // after the program on the root has stopped
  const files = {
    jpeg: path.join(home, '사진', '바다 풍경.jpg'),
    png: path.join(home, '바탕 그림', '노을 풍경.png'),
    typedCfg: path.join(home, '반주기 설정.cfg'),
    listedCfg: path.join(home, '옛 설정', 'Quellor02.CFG'),
    presetKeys: path.join(root, 'system', 'USERKEY.CFG'),
    typedKeys: path.join(home, '옛 반주기', 'USERKEY.CFG'),
    listedKeys: path.join(home, '외장 하드', 'USERKEY.CFG'),
  };
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  // The background shows on a strong machine's page.
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\n');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'),
                   'XDG_DESKTOP_DIR="$HOME/바탕 화면"\nXDG_PICTURES_DIR="$HOME/사진"\n');
  for (const file of Object.values(files)) fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(files.jpeg, JPEG);
  fs.writeFileSync(files.png, PNG);
  fs.writeFileSync(files.typedCfg, '[Volume]\r\nnAssign_Volume_Melody = 3\r\nUserVolume_03 = 120\r\n' +
                                   '[EQ]\r\nEqualizer_L = -12\r\n');
  fs.writeFileSync(files.listedCfg, '[Volume]\r\nnAssign_Volume_Melody = 3\r\nUserVolume_03 = 80\r\n' +
                                    "ModuleName = Boss 'SC-88 Pro'\r\n");
  fs.writeFileSync(files.presetKeys, oldKeyFile([5]));
  fs.writeFileSync(files.typedKeys, oldKeyFile([1, 2]));
  fs.writeFileSync(files.listedKeys, oldKeyFile([7, 8, 9]));

  const { display, xdo } = await startDesktop(t, { windowManager, size: '1024x768' });
  const typist = letterTypist(display, xdo);
  const run = startOwnBrowserProgram(root, display, {
    TAVELO_BROWSER_ARGS: '--remote-debugging-port=0', HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DESKTOP_DIR: path.join(home, '바탕 화면'),
  });
  await waitForBoot(root, run);
  const { page, errors } = await connectMainPage(t, root);
  const alerts = recordAlerts(page);
  const what = (text) => `${windowManager}: ${text}`;

  // (the program's exit code stays unset when a signal ends it, as an abort does)
  const ended = () => run.child.exitCode !== null || run.child.signalCode !== null;
  const endedError = (text) => new Error(what(`the program ended ${text} (exit ${run.child.exitCode}, signal ` +
                                              `${run.child.signalCode}); it printed: ${run.stderr.slice(-1500)}\n` +
                                              `its log: ${readLog(root).slice(-1500)}`));
  // The program's own windows on the screen: a chooser and the message it puts up over it (the
  // browser's windows have their own processes); null when the look failed (a window of another
  // program went away as it was read).
  const ownWindows = () => {
    try {
      return xdo('search', '--onlyvisible', '--pid', String(run.child.pid)).split('\n').filter(Boolean);
    } catch (e) {
      return String(e.stderr ?? '').trim() ? null : [];
    }
  };
  const focused = () => { try { return xdo('getwindowfocus', '-f'); } catch { return ''; } };

  // The settings panel, and one of its buttons by its row's title or its own label.
  const openSettings = async () => {
    if (!(await page.evaluate(() => settingsPanelOpen))) await page.keyboard.press('Alt+Digit0');
    await page.locator('#settings-overlay').waitFor();
  };
  const button = (label) => page.locator('#settings-overlay button', { hasText: label });
  const rowButton = (title) => page.locator('#settings-overlay .sp-row')
    .filter({ has: page.getByText(title, { exact: true }) }).locator('button', { hasText: '찾아보기' });

  // Clicks `chooserButton` and resolves with the chooser it opens.
  const openChooser = async (chooserButton, name) => {
    // (a click while the page still counts the last chooser open would do nothing)
    await waitFor(async () => !(await page.evaluate(() => programDialogOpen)), what('the page told no chooser is open'));
    await openSettings();
    await chooserButton.click();
    const chooser = await waitFor(() => {
      if (ended()) return 'ended';
      const shown = ownWindows();
      return shown?.length === 1 && shown[0];
    }, what(name + ' shown'), 120000);
    if (chooser === 'ended') throw endedError(`as ${name} opened`);
    return chooser;
  };

  // Gives window `id` the keys, as a person does by its entry in the desktop's list of windows, or
  // by the keyboard focus put there. A busy window manager may take them back a moment later: what
  // the keys do is looked at only through their effect.
  const giveKeys = (id, name) => {
    let look = 0;
    return waitFor(() => {
      if (focused() === id) return true;
      if (look++ % 10 === 0) {
        try {
          xdo(look % 20 === 1 ? 'windowactivate' : 'windowfocus', id);
        } catch {}
      }
      return false;
    }, what(`the keys at ${name}`), 60000);
  };

  // Opens the chooser of `chooserButton` and picks a file with `keys(chooser)`; resolves once
  // `done()` holds on the page. Where the chooser stays (its keys went astray, or a letter of a
  // typed path went missing and the chooser says there is no such file), its message and the
  // chooser are closed by their Escape, and it is opened and tried again.
  const pick = async (chooserButton, name, keys, done) => {
    const seen = () => {
      if (ended()) return 'ended';
      const shown = ownWindows();
      if (!shown) return '';
      if (!shown.includes(chooser)) return 'closed';
      return shown.length > 1 ? 'message' : '';
    };
    const tries = [];
    let chooser;
    for (let attempt = 1; ; attempt++) {
      chooser = await openChooser(chooserButton, name);
      await giveKeys(chooser, name);
      keys(chooser);
      let outcome = await waitFor(seen, what(`${name} answered`), 60000).catch(() => 'kept');
      if (outcome === 'closed') {
        outcome = await waitFor(async () => (ended() && 'ended') || ((await done()) && 'done'),
                                what(`the page after ${name}`), 120000).catch(() => 'nothing on the page');
      }
      if (outcome === 'done') return;
      if (outcome === 'ended') throw endedError(`after a pick from ${name}`);
      tries.push(outcome);
      t.diagnostic(what(`${name}: try ${attempt} left no pick (${outcome})`));
      if (outcome === 'nothing on the page' || attempt === 4) {
        throw new Error(what(`${name}: no pick on the page (tries: ${tries.join(', ')}); alerts: ` +
                             `${JSON.stringify(alerts)}; its log: ${readLog(root).slice(-1500)}`));
      }
      for (let escape = 0; ; escape++) {
        if (ended()) throw endedError(`as ${name} was closed`);
        if (await done()) return;  // the pick came late
        const shown = await waitFor(ownWindows, what('the program\'s windows'));
        if (shown.length === 0) break;
        if (escape === 20) throw new Error(what(`${name} stayed after its Escape (tries: ${tries.join(', ')})`));
        const top = shown.find((id) => id !== chooser) ?? chooser;
        await giveKeys(top, name);
        xdo('key', 'Escape');
        await waitFor(() => ended() || ownWindows()?.length < shown.length, what(`${name} closing`), 10000).catch(() => {});
      }
    }
  };
  const typeText = (text) => {
    try {
      typist(text);
    } catch (e) {
      assert.fail(what(e.message));
    }
  };
  // The full path typed over the name field (all of it selected first), then Return.
  const typed = (file) => () => {
    xdo('key', 'ctrl+a');
    typeText(file);
    xdo('key', 'Return');
  };
  // The file's folder typed over the name field, then Return, then a click on the second row of the
  // list (the folder holds only that file) and one on the open button. The keys come to the chooser
  // before the clicks: it has gone to the folder before it takes them. (A Return after the click on
  // the row could come first: openbox holds a click in a window until it has given it the keys.)
  const listed = (file) => (chooser) => {
    if (file) typed(path.dirname(file) + '/')();
    xdo('mousemove', '--window', chooser, String(LIST_X), String(SECOND_ROW_Y));
    xdo('click', '1');
    const { width, height } = windowGeometry(display, chooser);
    xdo('mousemove', '--window', chooser, String(width - OPEN_FROM_RIGHT), String(height - OPEN_FROM_BOTTOM));
    xdo('click', '1');
  };

  // The program still runs, and its page server and command handling answer.
  const stillAnswers = async () => {
    assert.ok(!ended(), what('the program runs on'));
    process.kill(run.child.pid, 0);
    assert.equal(await page.evaluate(() => fetch(location.href).then((r) => r.status)), 200, what('the page server answers'));
    // (the preset slots the settings panel shows, which the program sends when asked)
    const asked = await page.evaluate(() => {
      if (window.__presetAnswers === undefined) {
        window.__presetAnswers = 0;
        const shown = setPresetInfo;
        setPresetInfo = (...args) => { window.__presetAnswers++; return shown(...args); };
      }
      pagePost('PRESET_INFO');
      return window.__presetAnswers;
    });
    await waitFor(() => page.evaluate((n) => window.__presetAnswers > n, asked), what('the program answers its page'));
    assert.deepEqual(errors, [], what('no page errors'));
  };

  return { root, files, page, alerts, what, pick, typed, listed, button, rowButton, stillAnswers,
           key: (name) => xdo('key', name) };
}

// Whether the page names `file` as the picture of `name` ('main' or 'header') and its background
// element carries that picture's address. Nothing is fetched: while a pick is being installed the
// picture the page still names may already be gone from the folder.
async function pageNames(page, name, file) {
  return page.evaluate(([name, file]) => {
    const [shown, address, element] = name === 'main' ? [mainBgName, mainBgData, 'app-root']
                                                       : [headerBgName, headerBgData, 'top-bar'];
    return shown === file && !!address && document.getElementById(element).style.background.includes(address);
  }, [name, file]);
}

// What the page shows as the picture of `name`: its file name, and the bytes and size of the
// picture its background element carries, or null while it shows none.
async function pageShows(page, name) {
  return page.evaluate(async (name) => {
    const [file, address, element] = name === 'main' ? [mainBgName, mainBgData, 'app-root']
                                                      : [headerBgName, headerBgData, 'top-bar'];
    if (!file || !address || !document.getElementById(element).style.background.includes(address)) return null;
    const bytes = new Uint8Array(await (await fetch(address)).arrayBuffer());
    const picture = new Image();
    picture.src = address;
    await picture.decode();
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return { file, bytes: btoa(text), size: [picture.naturalWidth, picture.naturalHeight] };
  }, name);
}

async function pictures(t, windowManager) {
  const d = await koreanDesktop(t, windowManager);
  // (the demo library's own pictures are BMP files)
  const showsFile = (name, file) => () => pageNames(d.page, name, file);
  // The background: the chooser opens in the pictures folder, whose one picture is picked from the list.
  await d.pick(d.rowButton('바탕 이미지'), 'the background chooser', d.listed(null), showsFile('main', 'main_bg.jpg'));
  assert.deepEqual(await pageShows(d.page, 'main'), { file: 'main_bg.jpg', bytes: JPEG.toString('base64'), size: [16, 12] },
                   d.what('the background is the picked picture'));
  await d.stillAnswers();

  // The top bar's picture, by its path typed.
  await d.pick(d.rowButton('메인 상단 이미지'), 'the top bar picture chooser', d.typed(d.files.png),
               showsFile('header', 'header_bg.png'));
  assert.deepEqual(await pageShows(d.page, 'header'), { file: 'header_bg.png', bytes: PNG.toString('base64'), size: [20, 10] },
                   d.what('the top bar shows the picked picture'));
  assert.equal((await pageShows(d.page, 'main')).file, 'main_bg.jpg', d.what('the background stays'));
  await d.stillAnswers();
}

async function oldSettings(t, windowManager) {
  const d = await koreanDesktop(t, windowManager);
  const report = async () => d.page.evaluate(() => {
    const box = document.getElementById('oldcfg-overlay');
    return box && box.style.display !== 'none'
      ? document.getElementById('oldcfg-title').textContent + '\n' + document.getElementById('oldcfg-body').textContent : null;
  });
  const closeReport = async () => {
    await d.page.keyboard.press('Enter');
    await waitFor(async () => (await report()) === null, d.what('the report closed'));
  };

  // By its path typed (the chooser opens in the home folder).
  await d.pick(d.button('설정 파일 고르기…'), 'the settings file chooser', d.typed(d.files.typedCfg), report);
  let text = await report();
  assert.match(text, /^구프로그램 설정을 가져왔습니다\n/, d.what(text));
  assert.match(text, /F4 볼륨 → 멜로디 120%/, d.what(text));
  assert.match(text, /CTRL\+E EQ → 저음 -12dB\(200Hz\)/, d.what(text));
  await closeReport();
  await d.stillAnswers();

  // From the list of its folder.
  await d.pick(d.button('설정 파일 고르기…'), 'the settings file chooser', d.listed(d.files.listedCfg), report);
  text = await report();
  assert.match(text, /^구프로그램 설정을 가져왔습니다\n/, d.what(text));
  assert.match(text, /F4 볼륨 → 멜로디 80%/, d.what(text));
  assert.match(text, /모듈 → 1\/2포트 CS88Pro/, d.what(text));
  await closeReport();
  assert.match(fs.readFileSync(path.join(d.root, 'system', 'mixer.cfg'), 'utf8'), /80/);
  await d.stillAnswers();
}

async function oldKeys(t, windowManager) {
  const d = await koreanDesktop(t, windowManager);
  const userkey = path.join(d.root, 'system', 'userkey.txt');
  const imported = (count) => () => d.alerts.includes(`${count}곡의 남/여 키를 불러왔습니다.`);

  // The chooser opens in the install root's system folder with USERKEY.CFG named: Return takes it.
  await d.pick(d.button('남/여 키 파일 고르기…'), 'the key file chooser', () => d.key('Return'), imported(1));
  await d.stillAnswers();

  // By its path typed.
  await d.pick(d.button('남/여 키 파일 고르기…'), 'the key file chooser', d.typed(d.files.typedKeys), imported(2));
  await d.stillAnswers();

  // From the list of its folder.
  await d.pick(d.button('남/여 키 파일 고르기…'), 'the key file chooser', d.listed(d.files.listedKeys), imported(3));
  assert.deepEqual(d.alerts.filter((text) => text.includes('남/여 키')),
                   ['1곡의 남/여 키를 불러왔습니다.', '2곡의 남/여 키를 불러왔습니다.', '3곡의 남/여 키를 불러왔습니다.'],
                   d.what('one import each'));
  assert.deepEqual(fs.readFileSync(userkey, 'utf8').split('\n').filter(Boolean).map((line) => Number(line.split(',')[0])),
                   [1, 2, 5, 7, 8, 9], d.what('the songs of all three files have keys'));
  await d.stillAnswers();
}

const skipWithout = (!demoTool && 'no demo library generator') || (!haveXdotool && 'no xdotool') ||
  (!screenShotTool && 'no screen tool (TAVELO_SCREEN_SHOT)');
const managers = [['openbox', haveOpenbox], ['icewm', otherWindowManagers.includes('icewm')]];

for (const [windowManager, installed] of managers) {
  test(`Korean folder and file names in the three choosers under ${windowManager}`,
       { skip: skipWithout || (!installed && `no ${windowManager}`), timeout: 420000 }, async (t) => {
    await t.test('background pictures', (t) => pictures(t, windowManager));
    await t.test('old settings file', (t) => oldSettings(t, windowManager));
    await t.test('old key file', (t) => oldKeys(t, windowManager));
  });
}
