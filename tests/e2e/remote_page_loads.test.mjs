// Remote support across page loads: the page is a process of its own and may load again at any
// moment while a session runs. A page loaded while the program waits for the operator's pick asks
// again; one loaded during a session shows the red banner, whose "지원 종료" ends the session; one
// loaded after the stop shows none. A rejoin at launch whose banner was posted before any page had
// loaded shows it all the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { collectScripts, loadPageAgain, openBrowser, openProgramPage, readLog, recordAlerts, startProgram, stopProgram, waitFor } from './program.mjs';
import { frame, helloOf, supportSetup } from './remote_stand_ins.mjs';

const RED = 'rgba(200, 25, 25, 0.93)';

// The banner's colour and text; null when the page has none.
const bannerOf = (page) => page.evaluate(() => {
  const b = document.getElementById('rs-banner');
  return b ? { color: getComputedStyle(b).backgroundColor, text: b.textContent } : null;
});

test('a page loaded during a session shows the red banner, its stop ends the session, and none after it',
     async (t) => {
  const { root, viewer, env } = await supportSetup(t, 'rs-reload');
  const { page, scripts } = await openProgramPage(t, root, env);
  const log = () => readLog(root);
  await waitFor(() => scripts.some((s) => s.includes('setPlayModes(')), 'the first boot');

  // The program waits for the pick: a new page asks again, and its answer is taken.
  await page.keyboard.press('Alt+KeyS');
  await page.locator('#rs-overlay').waitFor({ state: 'visible', timeout: 20000 });
  await loadPageAgain(page, scripts);
  await page.locator('#rs-overlay').waitFor({ state: 'visible' });
  assert.match(await page.locator('#rs-list').innerText(), /^본사 \(기본 연락처\)/);
  await page.locator('#rs-ok').click();
  await waitFor(() => viewer.frames.some((f) => f.type === 1), 'the hello');
  assert.equal(helloOf(viewer.frames.find((f) => f.type === 1).payload).resume, '0');

  viewer.socket.write(frame(0x81));
  await waitFor(async () => (await bannerOf(page))?.color === RED, 'the red banner');
  const shown = await bannerOf(page);

  // Two loads in a row while the session runs: the same banner each time, and no dialog.
  for (let i = 0; i < 2; ++i) {
    await loadPageAgain(page, scripts);
    await waitFor(async () => (await bannerOf(page))?.color === RED, `the red banner after load ${i + 1}`);
    assert.deepEqual(await bannerOf(page), shown);
    assert.equal(await page.locator('#rs-overlay').isVisible(), false);
  }
  assert.ok(!viewer.closed, 'the session runs on');

  const alerts = recordAlerts(page);
  await page.locator('#rs-banner button').click();
  await waitFor(() => alerts.includes('원격지원이 종료되었습니다.'), 'the end alert');
  await waitFor(() => viewer.closed, 'the closed connection');
  await waitFor(async () => (await bannerOf(page)) === null, 'the banner gone');
  assert.equal(fs.existsSync(path.join(root, 'system', 'rs_resume.cfg')), false);

  await loadPageAgain(page, scripts);
  assert.equal(await bannerOf(page), null);
  assert.equal(await page.locator('#rs-overlay').isVisible(), false);
  // A new request is taken again.
  await page.keyboard.press('Alt+KeyS');
  await page.locator('#rs-overlay').waitFor({ state: 'visible', timeout: 20000 });
  await page.locator('#rs-cancel').click();
  await waitFor(() => log().includes('[RS] 사용자가 원격지원을 취소함'), 'the cancel');
});

// A program whose last session is to be rejoined at launch (its resume file written just now).
function startRejoining(t, root, viewer, env) {
  const resumeFile = path.join(root, 'system', 'rs_resume.cfg');
  fs.writeFileSync(resumeFile, `host=127.0.0.1\r\nlan=\r\nport=${viewer.port}\r\nname=본사 (기본 연락처)\r\nslot=\r\n` +
                   `direct=0\r\nrelayhost=\r\nrelayport=0\r\nat=${Math.floor(Date.now() / 1000)}\r\n`);
  const { child, address } = startProgram(root, { ...env, TAVELO_RS_RESUME_DELAY_MS: '1000' });
  t.after(() => stopProgram(child));
  return { address, resumeFile };
}

test('a rejoin at launch whose banner came before the page shows it on the page, and its stop ends it',
     async (t) => {
  const { root, viewer, env: sessionEnv } = await supportSetup(t, 'rs-rejoin-banner');
  const { address, resumeFile } = startRejoining(t, root, viewer, sessionEnv);
  const log = () => readLog(root);

  // The session is rejoined and let in before any page has loaded.
  await waitFor(() => viewer.frames.some((f) => f.type === 1), 'the hello of the rejoin');
  assert.equal(helloOf(viewer.frames.find((f) => f.type === 1).payload).resume, '1');
  viewer.socket.write(frame(0x81));
  await waitFor(() => log().includes('[RS] 원격지원 시작 - 전송해상도 '), 'the session');

  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  const scripts = collectScripts(page);
  await page.goto(await address);
  await waitFor(async () => (await bannerOf(page))?.color === RED, 'the red banner');
  assert.match((await bannerOf(page)).text, /원격지원 연결 중 - \[ 본사 \(기본 연락처\) \] 이\(가\) 이 화면을 보고 있습니다/);

  await page.locator('#rs-banner button').click();
  await waitFor(() => viewer.closed, 'the closed connection');
  await waitFor(async () => (await bannerOf(page)) === null, 'the banner gone');
  await waitFor(() => !fs.existsSync(resumeFile), 'the resume file removed');
  await loadPageAgain(page, scripts);
  assert.equal(await bannerOf(page), null);
});

test('the singers\' page shows the banner of a session that runs, also when it loads again, and none after it',
     async (t) => {
  const { root, viewer, env: sessionEnv } = await supportSetup(t, 'rs-customer-banner');
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'customerMonitor=2\n');
  const { address } = startRejoining(t, root, viewer, { ...sessionEnv, TAVELO_MONITORS: '1920x1080+0+0*@;1280x720+1920+0' });
  const log = () => readLog(root);
  await waitFor(() => viewer.frames.some((f) => f.type === 1), 'the hello of the rejoin');
  viewer.socket.write(frame(0x81));
  await waitFor(() => log().includes('[RS] 원격지원 시작 - 전송해상도 '), 'the session');

  const browser = await openBrowser();
  t.after(() => browser.close());
  const main = await browser.context.newPage();
  await main.goto(await address);
  await waitFor(async () => (await bannerOf(main))?.color === RED, 'the red banner on the main page');
  const shown = await bannerOf(main);

  // The customer window opens after the main page's boot; its page loads twice.
  const urlFile = path.join(root, 'system', 'customer_url.txt');
  await waitFor(() => fs.existsSync(urlFile), 'the customer page\'s address');
  const customer = await browser.context.newPage();
  const ready = () => log().split('[CW] *** 손님 화면 준비 완료 ***').length - 1;
  await customer.goto(fs.readFileSync(urlFile, 'utf8').trim());
  for (let load = 1; load <= 2; ++load) {
    if (load > 1) await customer.reload();
    await waitFor(() => ready() === load, `the customer page ready (load ${load})`);
    await waitFor(async () => (await bannerOf(customer))?.color === RED, `the red banner on the customer page (load ${load})`);
    assert.equal((await bannerOf(customer)).text, shown.text);
  }

  // The session ends: the banner leaves both pages, and a customer page loaded now has none.
  await main.locator('#rs-banner button').click();
  await waitFor(() => viewer.closed, 'the closed connection');
  await waitFor(async () => (await bannerOf(customer)) === null, 'the banner gone from the customer page');
  await customer.reload();
  await waitFor(() => ready() === 3, 'the customer page ready (load 3)');
  assert.equal(await bannerOf(customer), null);
});
