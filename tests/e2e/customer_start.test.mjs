// A customer browser that ends before its page connected is a failed start: the failure badge,
// the two retries, and the monitor setting kept. One that had shown its page and then went away
// without the program's close opens again on its monitor: only the program closes that window.
// The main window's browser is a stand-in that hands its address to a test page; the customer
// window's browser ends at once while the test's marker file exists, else it is headless Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openBrowser, readLog, removeRoot, startProgram, stopProgram, waitFor } from './program.mjs';
import { browserStandIn, chromiumPath } from './customer_browser.mjs';

const count = (text, part) => text.split(part).length - 1;

test('a customer browser that fails to start is retried and keeps the setting; one that goes away later opens again',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(chromiumPath) && 'no Chromium') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-cw-start-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const settingsFile = path.join(root, 'system', 'app_settings.cfg');
  fs.writeFileSync(settingsFile, 'pcScore=90\nliteMode=0\n');
  const failMarker = path.join(root, 'customer-fails');
  const pidFile = path.join(root, 'customer.pid');
  fs.writeFileSync(failMarker, '');
  const customer = `if [ -e '${failMarker}' ]; then echo 'stand-in: the customer browser fails to start' >&2; exit 1; fi
    echo $$ > '${pidFile}'`;
  const { child, address } = startProgram(root, { TAVELO_BROWSER: browserStandIn(root, { customer }),
                                                  TAVELO_MONITORS: '1920x1080+0+0*@;1280x720+1920+0' });
  t.after(() => stopProgram(child));
  const browser = await openBrowser();
  t.after(() => browser.close());
  const main = await browser.context.newPage();
  const scripts = [];
  main.on('websocket', (ws) => ws.on('framereceived', (f) => {
    const d = String(f.payload);
    if (d.startsWith('S')) scripts.push(d.substring(d.indexOf(' ') + 1));
  }));
  await main.goto(await address);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the main page boot');
  const post = (m) => main.evaluate((text) => window.chrome.webview.postMessage(text), m);
  const failure = '손님 화면: 웹뷰 생성 실패 0x80004005';
  const badges = () => scripts.filter((s) => s.includes(failure)).length;

  // The browser ends at once, three times: the first failure retries 300 ms later, the second
  // shows the badge and retries 2 s later, the third only shows the badge.
  await post('SET_CUSTOMER_MONITOR:2');
  await waitFor(() => badges() === 2, 'two failure badges', 60000);
  const log = readLog(root);
  assert.equal(count(log, '[CW] OpenCustomerWindow(2)'), 3, log);
  assert.equal(count(log, '[CW] 컨트롤러 콜백 hr=0x80004005 c=0 hwnd=1'), 3, log);
  assert.equal(count(log, '[CW] 모니터별 DPI 를 끄고 곧바로 다시 시도합니다 (hr=0x80004005)'), 1, log);
  assert.equal(count(log, '[CW] 2초 뒤 한 번 다시 시도합니다'), 1, log);
  assert.ok(!log.includes('[CW] 손님 화면 브라우저가 닫혔습니다'), log);
  // The badge shows on the page; the setting stays for the next start.
  await waitFor(() => main.evaluate((text) => document.getElementById('test-audio-badge').innerText === text, failure),
                'the failure badge on the page');
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=2$/m);
  await post('REFRESH_MONITORS');
  await waitFor(() => scripts.some((s) => s.startsWith('try{ initMonitorList([[1,1920,1080,1],[2,1280,720,0]],2,')),
                'the monitor list with monitor 2 still chosen');

  // A browser that shows the page and then goes away: the window opens again on its monitor.
  fs.rmSync(failMarker);
  await post('SET_CUSTOMER_MONITOR:2');
  await waitFor(() => readLog(root).includes('[CW] *** 손님 화면 준비 완료 ***'), 'the customer page', 240000);
  const pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
  assert.ok(pid > 0);
  process.kill(-pid, 'SIGTERM');
  await waitFor(() => count(readLog(root), '[CW] *** 손님 화면 준비 완료 ***') === 2, 'the customer page again', 240000);
  const after = readLog(root);
  assert.equal(count(after, '[CW] 손님 화면 브라우저가 닫혔습니다 - 같은 모니터에 다시 엽니다'), 1, after);
  assert.equal(count(after, '[CW] OpenCustomerWindow(2)'), 5, after);
  assert.equal(badges(), 2);
  assert.match(fs.readFileSync(settingsFile, 'utf8'), /^customerMonitor=2$/m);
  assert.equal(child.exitCode, null);
});
