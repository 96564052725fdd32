// A page that loads again in the middle of a run (a renderer that died, a lost stream, a reload)
// gets back what the run goes on with: a medley in progress keeps the medley mode, the random mode
// stays on, the playing rhythm engine shows as playing with its tempo and its keys act on it, the
// tempo lock stays on, a running PC check shows its panel and its result, and the network badge
// shows the last probe at once, and an alert the operator had not closed shows again, once. Each
// case then ends its state, and the next load shows it ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, loadPageAgain, openProgramPage, readLog, removeRoot, waitFor } from './program.mjs';
import { refusingPort } from './remote_stand_ins.mjs';

const value = (page, fn) => page.evaluate(fn);
const modes = (page) => value(page, () => [modeRandom, modeMedley,
  getComputedStyle(document.getElementById('mode-r-badge')).backgroundColor,
  getComputedStyle(document.getElementById('mode-md-badge')).backgroundColor]);
const GREEN = 'rgb(46, 204, 113)', YELLOW = 'rgb(241, 196, 15)', NONE = 'rgba(0, 0, 0, 0)';
// The text of the page's alert box, null when none is up.
const alertText = (page) => value(page, () => pageAlertShown() ? document.getElementById('page-alert-text').textContent : null);
const REFUSAL = /^프리셋 5번을 불러오지 못했습니다\. 설정은 그대로입니다\.\n\n.*p5\.cfg\n\n파일이 중간에 끊겼습니다/;
const modeLogged = (root, text) => waitFor(() => readLog(root).includes('연주모드 변경(R:MD) = ' + text), 'mode ' + text);

const cases = [
  {
    name: 'a medley in progress keeps the medley mode',
    async start({ page, root }) {
      await page.evaluate(() => window.chrome.webview.postMessage('MEDLEY_LOAD:데모 메들리'));
      await waitFor(() => value(page, () => medleyList.length === 3), 'the demo medley');
      await page.keyboard.press('Alt+KeyD');
      await page.click('#medley-foot button:has-text("지금 재생")');
      await waitFor(() => /\[메들리\] 재생 시작 - 모두 3곡/.test(readLog(root)), 'the medley');
      await modeLogged(root, '0:1');
    },
    async shown({ page }) {
      await waitFor(async () => (await modes(page))[1], 'the medley mode');
      assert.deepEqual(await modes(page), [false, true, NONE, GREEN]);
    },
    async end({ page, root }) {
      await page.keyboard.press('Backspace');
      await modeLogged(root, '0:0');
    },
    async ended({ page }) {
      assert.deepEqual(await modes(page), [false, false, NONE, NONE]);
    },
  },
  {
    name: 'the random mode stays on',
    async start({ page, root }) {
      await page.keyboard.press('Alt+KeyR');
      await modeLogged(root, '1:0');
    },
    async shown({ page }) {
      await waitFor(async () => (await modes(page))[0], 'the random mode');
      assert.deepEqual(await modes(page), [true, false, YELLOW, NONE]);
    },
    async end({ page, root }) {
      await page.keyboard.press('Alt+KeyR');
      await modeLogged(root, '0:0');
    },
    async ended({ page }) {
      assert.deepEqual(await modes(page), [false, false, NONE, NONE]);
    },
  },
  {
    name: 'the rhythm engine plays on, with its tempo, and its keys act on it',
    settings: 'cvtFixedBpm=240\n',
    async start({ page, scripts }) {
      await page.keyboard.press('Digit1');
      await waitFor(() => scripts.some((s) => s.includes("setRhythmUi('DS1',1,true,false,false,false)")), 'the rhythm');
    },
    async shown({ page }) {
      await waitFor(() => value(page, () => rhyOn && window.__cvtOn && jsCvtBpm === 240), 'the rhythm and its tempo (240 bpm)');
      assert.equal(await value(page, () => document.querySelector('#rhythm-panel .rhy-selected').dataset.key), '1');
      // G switches the second kit's snare: a key the page sends only while it knows the rhythm plays.
      await page.keyboard.press('KeyG');
      await waitFor(() => value(page, () => rhyG && document.querySelectorAll('#rhythm-panel .rhy-lit').length === 1),
                    'the G switch lit');
    },
    async end({ page, scripts }) {
      const sent = scripts.length;  // the answer to this key, not a boot's word
      await page.keyboard.press('KeyP');
      await waitFor(() => scripts.slice(sent).some((s) => s.includes('updateCvtBadge(false)')), 'the rhythm stopped');
    },
    async ended({ page }) {
      assert.deepEqual(await value(page, () => [rhyOn, !!window.__cvtOn, jsCvtBpm]), [false, false, 0]);
    },
  },
  {
    name: 'the tempo lock stays on',
    async start({ page, scripts }) {
      const sent = scripts.length;
      await page.keyboard.press('Pause');
      await waitFor(() => scripts.slice(sent).some((s) => s.includes('setTempoLockDisplay(1)')), 'the lock');
    },
    async shown({ page }) {
      await waitFor(() => value(page, () => tempoLockOn === 1), 'the lock shown');
    },
    async end({ page, scripts }) {
      const sent = scripts.length;  // a boot's setTempoLockDisplay(0) is no answer to this key
      await page.keyboard.press('Pause');
      await waitFor(() => scripts.slice(sent).some((s) => s.includes('setTempoLockDisplay(0)')), 'the lock off');
    },
    async ended({ page }) {
      assert.equal(await value(page, () => tempoLockOn), 0);
    },
  },
  {
    name: 'a running PC check shows its panel and then its result',
    async start({ page }) {
      await page.keyboard.press('Alt+F12');
      await page.locator('#pccheck-overlay').waitFor({ state: 'visible' });
    },
    async shown({ page, root, scripts }) {
      // The check (about ten seconds) still ran when the page loaded: the new page shows the step
      // under way. (Its result is logged before the check counts as ended.)
      const restore = scripts.filter((s) => s.includes('setPlayModes(')).at(-1);
      if (!restore.includes('pcCheckProgress(')) assert.ok(readLog(root).includes('결과는 system/pc_check.txt'), restore);
      await page.locator('#pccheck-overlay').waitFor({ state: 'visible' });
      await waitFor(async () => /^[A-D]$/.test(await page.locator('#pcchk-grade').innerText()), 'the result', 60000);
      assert.equal(await page.locator('#pcchk-body .pcchk-row').count(), 12);
    },
    async ended({ page }) {
      assert.equal(await page.locator('#pccheck-overlay').isVisible(), false);
    },
  },
  {
    name: 'the network badge shows the last probe at once',
    async start({ root }) {
      await waitFor(() => readLog(root).includes('[NET] 인터넷 연결 끊김'), 'the first probe');
    },
    async shown({ page, scripts }) {
      assert.ok(scripts.filter((s) => s.includes('setPlayModes(')).at(-1).includes('setNetStatus(0)'));
      await waitFor(async () => (await page.locator('#net-badge').getAttribute('title')) ===
                    '인터넷 연결이 끊겼습니다 (랜선/공유기 확인)', 'the badge');
    },
  },
  {
    name: 'an alert left open shows again once, and a closed one does not',
    async start({ page, root }) {
      // A refusal: a preset slot that holds a cut file.
      fs.mkdirSync(path.join(root, 'presets'), { recursive: true });
      fs.writeFileSync(path.join(root, 'presets', 'p5.cfg'), '[meta]\nsaved=2024-01-02 03:04\n[app]\nsaxGate=10\n[mixer]\nM 0 0');
      await page.evaluate(() => window.chrome.webview.postMessage('PRESET_INFO'));
      await page.waitForFunction(() => presetHasData(5));
      await page.evaluate(() => presetLoad(5));
      assert.match(await waitFor(() => alertText(page), 'the refusal'), REFUSAL);
    },
    async shown({ page }) {
      assert.match(await waitFor(() => alertText(page), 'the refusal again'), REFUSAL);
      assert.equal(await value(page, () => pageAlertWaiting.length), 0, 'shown once');
    },
    async end(ctx) {
      const { page, root, scripts } = ctx;
      ctx.closedAt = scripts.length;
      await page.keyboard.press('Enter');
      await waitFor(() => readLog(root).includes('[WM] ALERT_CLOSED:'), 'the program told of the close');
      assert.equal(await alertText(page), null);
    },
    async ended({ page, scripts, closedAt }) {
      assert.equal(await alertText(page), null);
      assert.deepEqual(scripts.slice(closedAt).filter((s) => s.includes("try{ alert('")), [], 'no alert sent again');
    },
  },
];

for (const c of cases) {
  test(c.name, { skip: !demoTool && 'no demo library generator' }, async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-run-state-'));
    t.after(() => removeRoot(root));
    execFileSync(demoTool, [root], { stdio: 'ignore' });
    fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                     'port1Device=P1\nport2Device=P2\nleadInMode=0\n' + (c.settings ?? ''));
    const deadPort = await refusingPort();
    const env = { TAVELO_MIDI_OUT: `P1=${path.join(root, 'p1.rec')};P2=${path.join(root, 'p2.rec')}`,
                  TAVELO_WEB_BASE: `127.0.0.1:${deadPort}`, TAVELO_NET_PROBE: `127.0.0.1:${deadPort}` };
    const { page, scripts, frames } = await openProgramPage(t, root, env);
    await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
    await waitFor(() => scripts.some((s) => s.includes('setPlayModes(')), 'the first boot');
    const ctx = { page, root, scripts };

    await c.start(ctx);
    await loadPageAgain(page, scripts);
    await c.shown(ctx);
    if (c.end) await c.end(ctx);
    if (c.ended) {
      await loadPageAgain(page, scripts);
      await c.ended(ctx);
    }
  });
}
