// The page's longest main-thread stall while a large font and a large picture arrive: the
// program's page, with the system's Noto Sans CJK (19.5 MB) chosen as the lyric font and a 20 MB
// JPEG photo picked as the background, side by side with a plain page of the same browser that
// loads the same two files by address (a FontFace and a CSS background). A stall is the longest
// gap between the page's own back-to-back tasks, from the choice until both files are in and a
// second has passed. Runs alternate between the two pages in fresh browser contexts, so the
// machine's load falls on both alike.
//
//   node bench/page_files.mjs [RUNS]
// TAVELO_BIN names the program (default build/tavelo); the demo library generator is
// build/tools/make_demo_root. Goal: the program's page within 1.5 times the plain page.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TAVELO_BIN ||= path.join(here, '..', 'build', 'tavelo');
const { startProgram, stopProgram, waitFor, readLog } = await import('../tests/e2e/program.mjs');
const { cjkFont, servePlainPage, watchMainThread, writeNoiseJpeg } = await import('../tests/e2e/big_files.mjs');

const runs = Number(process.argv[2] || 5);
const demoTool = path.join(path.dirname(process.env.TAVELO_BIN), 'tools', 'make_demo_root');
if (!cjkFont) throw new Error('the bench needs fonts-noto-cjk');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-bench-files-'));
execFileSync(demoTool, [root], { stdio: 'ignore' });
fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'pcScore=90\nliteMode=0\n');
fs.mkdirSync(path.join(root, 'fonts'), { recursive: true });
const fontName = 'NotoSansCJK-Regular.ttc';
fs.copyFileSync(cjkFont, path.join(root, 'fonts', fontName));
const photoFile = path.join(root, 'photo.jpg');
const pickFile = path.join(root, 'pick.txt');
fs.writeFileSync(pickFile, photoFile + '\n');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});

// Both files are in: the font (once added to the document) draws and the picture was fetched.
function filesIn(fontFamily, pictureUrl) {
  const url = pictureUrl ? new URL(pictureUrl, location.href).href : '';
  return document.fonts.check('20px ' + fontFamily, '가') && !!url && performance.getEntriesByName(url).length > 0;
}

async function programRun(address) {
  for (const name of fs.readdirSync(path.join(root, 'images'))) {
    if (/^main_bg\./i.test(name)) fs.rmSync(path.join(root, 'images', name));
  }
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript(`window.filesIn = ${filesIn}`);
    const booted = readLog(root).split('메인 화면 준비 끝').length;
    await page.goto(address);
    await waitFor(() => readLog(root).split('메인 화면 준비 끝').length > booted, 'the page boot');
    await waitFor(() => page.evaluate((name) => customFontList.includes(name), fontName), 'the font list');
    await page.evaluate(watchMainThread);
    const start = Date.now();
    await page.evaluate((name) => { setLyricFont('file:' + name); pagePost('PICK_MAIN_IMAGE'); }, fontName);
    await waitFor(() => page.evaluate(([name, family]) => customFontsLoaded[name] === true &&
                                        mainBgName !== null && filesIn(family, mainBgData),
                                      [fontName, 'CF_NotoSansCJK_Regular_ttc']), 'the font and the picture', 120000);
    const loaded = Date.now() - start;
    await new Promise((r) => setTimeout(r, 1000));
    const stall = await page.evaluate(() => window.__stall());
    await page.evaluate(() => setLyricFont(''));  // the next run's page starts without it
    return { stall, loaded };
  } finally {
    await context.close();
  }
}

async function plainRun(plainAddress) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(plainAddress);
    await page.evaluate(watchMainThread);
    const start = Date.now();
    await page.evaluate(() => plainLoad());
    await waitFor(() => page.evaluate(() => plainIn()), 'the plain page\'s files', 120000);
    const loaded = Date.now() - start;
    await new Promise((r) => setTimeout(r, 1000));
    return { stall: await page.evaluate(() => window.__stall()), loaded };
  } finally {
    await context.close();
  }
}

const { child, address } = startProgram(root, { TAVELO_TEST_PICK_FILE: pickFile });
let closePlain = () => {};
try {
  const maker = await browser.newContext();
  const made = await writeNoiseJpeg(maker, photoFile);
  await maker.close();
  const plain = await servePlainPage(cjkFont, photoFile);
  closePlain = plain.close;
  console.log(`font ${fontName} ${(fs.statSync(cjkFont).size / 1e6).toFixed(1)} MB, photo ${made.width}x${made.height} ` +
              `${(made.size / 1e6).toFixed(1)} MB`);
  const pageAddress = await address;
  const results = { program: [], plain: [] };
  await programRun(pageAddress);  // the first load of each warms the browser and the disk cache
  await plainRun(plain.address);
  for (let i = 0; i < runs; i++) {
    results.program.push(await programRun(pageAddress));
    results.plain.push(await plainRun(plain.address));
  }
  const median = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.floor(s.length / 2)];
  };
  const line = (name, list) => `${name}: longest stall median ${median(list.map((r) => r.stall)).toFixed(0)} ms ` +
    `(runs ${list.map((r) => r.stall.toFixed(0)).join(', ')}), both files in after median ` +
    `${median(list.map((r) => r.loaded))} ms`;
  console.log(line('program page', results.program));
  console.log(line('plain page  ', results.plain));
  const ratio = median(results.program.map((r) => r.stall)) / median(results.plain.map((r) => r.stall));
  console.log(`program page / plain page: ${ratio.toFixed(2)} (goal at most 1.5)`);
} finally {
  await browser.close();
  closePlain();
  await stopProgram(child);
  fs.rmSync(root, { recursive: true, force: true });
}
