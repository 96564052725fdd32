// The preset dialogs of the page against the real program: slot info, the base-save confirmation,
// the slot chooser, loading, and the files they write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openProgramPage, recordAlerts, removeRoot, waitFor } from './program.mjs';

test('preset dialogs: an empty slot, then saving the base and loading it back', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-preset-'));
  t.after(() => removeRoot(root));
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'saxGate=93\nport1Device=Here\n');

  const { page, scripts } = await openProgramPage(t, root);
  await waitFor(() => scripts.some((s) => s.startsWith('try{ initMonitorList(')), 'the end of the boot');

  // Slot info from the program: all six empty.
  await page.evaluate(() => window.chrome.webview.postMessage('PRESET_INFO'));
  await page.waitForFunction(() => Array.isArray(presetInfo) && presetInfo.length === 6);
  assert.equal(await page.evaluate(() => presetHasData(1)), false);

  // Loading an empty slot shows the "empty" result at once and sends nothing.
  await page.evaluate(() => presetLoad(3));
  const result = page.locator('#preset-result-overlay');
  await result.locator('text=저장된 설정이 없습니다').waitFor();
  assert.equal(await result.locator('.preset-result-slot').textContent(), '3번');
  await page.keyboard.press('Escape');
  await result.waitFor({ state: 'hidden' });

  // Base save: confirmation, Y, then the program's result dialog and the preset file.
  await page.evaluate(() => presetSaveBase());
  const dialog = page.locator('#preset-dialog-overlay');
  await dialog.locator('text=기본 설정 덮어쓰기').waitFor();
  await page.keyboard.press('y');
  await dialog.waitFor({ state: 'hidden' });
  await result.locator('text=기본 설정을 갱신했습니다').waitFor();
  assert.equal(await result.locator('.preset-result-slot').textContent(), '1번 (기본)');
  assert.match(await result.locator('.preset-result-when').textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  await page.keyboard.press('Enter');
  await result.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => presetHasData(1)), true);
  const base = fs.readFileSync(path.join(root, 'presets', 'p1.cfg'), 'utf8');
  assert.match(base, /\n\[app\]\n[^[]*saxGate=93\n/);
  assert.doesNotMatch(base, /port1Device=/);

  // The slot chooser writes slot 4; loading it shows "load" and the program answers with the info.
  await page.evaluate(() => presetSaveHist());
  await dialog.locator('text=현재설정 저장').waitFor();
  await page.keyboard.press('4');
  await result.locator('text=현재 설정을 저장했습니다').waitFor();
  await page.keyboard.press('Enter');
  assert.ok(fs.existsSync(path.join(root, 'presets', 'p4.cfg')));
  await page.waitForFunction(() => presetHasData(4));
  await page.evaluate(() => presetLoad(4));
  await result.locator('text=설정을 불러왔습니다').waitFor();
  await waitFor(() => scripts.some((s) => s.startsWith('try{ initAppSettings(')), 'the settings replay');
  const app = fs.readFileSync(path.join(root, 'system', 'app_settings.cfg'), 'utf8');
  assert.match(app, /saxGate=93\n/);
  assert.match(app, /port1Device=Here\nport2Device=\n$/);  // this computer's devices kept, at the end
  await page.keyboard.press('Enter');
  await result.waitFor({ state: 'hidden' });

  // A slot cut inside its mixer line is refused whole: the page's "loaded" goes, the alert says
  // why, and no working file changes.
  const alerts = recordAlerts(page);
  const system = () => ['app_settings.cfg', 'mixer.cfg', 'eq.cfg', 'soundsel.cfg', 'env_settings.cfg']
    .map((f) => { try { return fs.readFileSync(path.join(root, 'system', f), 'utf8'); } catch { return null; } });
  const had = system();
  fs.writeFileSync(path.join(root, 'presets', 'p5.cfg'), '[meta]\nsaved=2024-01-02 03:04\n[app]\nsaxGate=10\n[mixer]\nM 0 0');
  await page.evaluate(() => window.chrome.webview.postMessage('PRESET_INFO'));
  await page.waitForFunction(() => presetHasData(5));
  await page.evaluate(() => presetLoad(5));
  await waitFor(() => alerts.some((a) => a.startsWith('프리셋 5번을 불러오지 못했습니다. 설정은 그대로입니다.') &&
                                       a.includes('파일이 중간에 끊겼습니다 (마지막 줄이 줄 끝 없이 끝납니다).')), 'the refusal');
  await result.waitFor({ state: 'hidden' });
  assert.deepEqual(system(), had);

  // Slot 4 as the program saved it, cut just before its end line, is refused as cut.
  const saved = fs.readFileSync(path.join(root, 'presets', 'p4.cfg'), 'utf8');
  const p6 = path.join(root, 'presets', 'p6.cfg');
  fs.writeFileSync(p6, saved.slice(0, saved.lastIndexOf('[end]\n')));
  await page.evaluate(() => window.chrome.webview.postMessage('PRESET_INFO'));
  await page.waitForFunction(() => presetHasData(6));
  await page.evaluate(() => presetLoad(6));
  await waitFor(() => alerts.some((a) => a.startsWith('프리셋 6번을 불러오지 못했습니다. 설정은 그대로입니다.') &&
                                       a.endsWith('파일이 중간에 끊겼습니다 (마지막 [sound] 구역 뒤의 끝 줄 [end] 가 없습니다).')), 'the cut slot refused');
  await result.waitFor({ state: 'hidden' });
  assert.deepEqual(system(), had);

  // The same slot whole, as a text editor saves it (a byte-order mark, CR LF line ends), loads as
  // the program's own: the operator's settings come back and nothing is refused.
  fs.writeFileSync(p6, '\uFEFF' + saved.replace(/\n/g, '\r\n'));
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'saxGate=50\nport1Device=Here\n');
  const refusals = alerts.length;
  const infos = scripts.filter((s) => s.startsWith('try{ setPresetInfo(')).length;
  await page.evaluate(() => presetLoad(6));
  await result.locator('text=설정을 불러왔습니다').waitFor();
  await waitFor(() => scripts.filter((s) => s.startsWith('try{ setPresetInfo(')).length > infos, 'the answer to the load');
  assert.match(fs.readFileSync(path.join(root, 'system', 'app_settings.cfg'), 'utf8'), /saxGate=93\n/);
  assert.equal(await page.evaluate(() => pageAlertShown()), false);
  assert.equal(alerts.length, refusals);
});
