// The built-in synthesizer chosen, its saved SoundFont removed by the operator, and a FIFO, a link
// loop and a link to a device named "*.sf2" in the synth folder: the device dialog opens (its
// first request starts the synthesizer), lists the real SoundFont only, and the program answers
// its page after it; a pick of the FIFO (a list from before it was put there) changes no setting
// and the answer says why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, recordAlerts, removeRoot, waitFor } from './program.mjs';

const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const post = (page, text) => page.evaluate((m) => window.chrome.webview.postMessage(m), text);

test('a FIFO SoundFont with the saved one gone: the device dialog opens and the page is answered',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-plain-files-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const synth = path.join(root, 'synth');
  fs.mkdirSync(synth, { recursive: true });
  for (const name of fs.readdirSync(synth)) if (name.endsWith('.sf2')) fs.rmSync(path.join(synth, name));
  execFileSync('mkfifo', [path.join(synth, 'a 파이프.sf2')]);
  fs.symlinkSync(path.join(synth, 'c 고리.sf2'), path.join(synth, 'b 고리.sf2'));
  fs.symlinkSync(path.join(synth, 'b 고리.sf2'), path.join(synth, 'c 고리.sf2'));
  fs.symlinkSync('/dev/zero', path.join(synth, 'd 장치.sf2'));
  fs.symlinkSync(soundFont, path.join(synth, '팀 GM.sf2'));
  const settings = path.join(root, 'system', 'app_settings.cfg');
  fs.writeFileSync(settings, 'builtinSynth=1\nsynthSf2=지워진 폰트.sf2\nleadInMode=0\n');

  const { page, frames } = await openProgramPage(t, root, { TAVELO_SYNTH_FILE: path.join(root, 'render.raw') });
  const alerts = recordAlerts(page);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');

  // CTRL+I: the dialog lists the real SoundFont only.
  await page.keyboard.press('Control+KeyI');
  await page.locator('#midi-dev-overlay').waitFor();
  const fonts = await page.locator('#midi-dev-sf option').evaluateAll((options) => options.map((o) => o.value));
  assert.deepEqual(fonts, ['팀 GM.sf2']);
  await page.keyboard.press('Escape');

  // A pick of the FIFO: nothing is stored, and the answer says why beside what was set.
  await post(page, 'SELECT_MIDI_DEVICES:내장음원(FluidSynth)|내장음원(FluidSynth)|a 파이프.sf2');
  await waitFor(() => alerts.length >= 1, 'the answer of the pick');
  assert.ok(alerts[0].includes('내장음원(FluidSynth)으로 설정했습니다'), alerts[0]);
  assert.ok(alerts[0].includes('사운드폰트는 바꾸지 않았습니다 (설정은 그대로): 고른 것이 보통 파일이 아닙니다'), alerts[0]);
  assert.ok(alerts[0].includes('선택: a 파이프.sf2'), alerts[0]);
  assert.match(fs.readFileSync(settings, 'utf8'), /^synthSf2=지워진 폰트\.sf2$/m);

  // The program still answers its page.
  const statusAnswers = () => frames.filter((f) => f.name === 'setMidiOpenStatus' || f.text?.includes('setMidiOpenStatus(')).length;
  const before = statusAnswers();
  await post(page, 'MIDI_STATUS');
  await waitFor(() => statusAnswers() > before, 'the answer of MIDI_STATUS');
  assert.ok(readLog(root).includes('내장음원(FluidSynth) 가동 - 사운드폰트: '), 'the synthesizer plays');
});

// SoundFonts from an old Windows archive: names not in UTF-8 (code page 949, or bytes of no
// encoding). The dialog lists them, and picking one by what the dialog shows plays on it.
test('a SoundFont whose name is not UTF-8 is chosen from the device dialog and plays',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-sf2-names-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const synth = path.join(root, 'synth');
  fs.mkdirSync(synth, { recursive: true });
  for (const name of fs.readdirSync(synth)) if (name.endsWith('.sf2')) fs.rmSync(path.join(synth, name));
  fs.symlinkSync(soundFont, path.join(synth, '팀 GM.sf2'));
  const oddNames = [Buffer.from('x\xff\xfey.sf2', 'latin1'), Buffer.from('\xb3\xeb\xb7\xa1 \xc6\xf9\xc6\xae.sf2', 'latin1')];
  for (const name of oddNames) fs.symlinkSync(soundFont, Buffer.concat([Buffer.from(synth + '/'), name]));
  const settings = path.join(root, 'system', 'app_settings.cfg');
  fs.writeFileSync(settings, 'builtinSynth=1\nsynthSf2=팀 GM.sf2\nleadInMode=0\n');

  const { page } = await openProgramPage(t, root, { TAVELO_SYNTH_FILE: path.join(root, 'render.raw') });
  const alerts = recordAlerts(page);
  await waitFor(() => readLog(root).includes('메인 화면 준비 끝'), 'the page boot');

  for (const shown of ['x\uFFFD\uFFFDy.sf2', '노래 폰트.sf2']) {
    await page.keyboard.press('Control+KeyI');
    await page.locator('#midi-dev-overlay').waitFor();
    const fonts = await page.locator('#midi-dev-sf option').evaluateAll((options) => options.map((o) => o.value));
    const listed = fonts.find((f) => f.startsWith(shown[0]) && f.endsWith(shown.slice(-6)));
    assert.ok(listed, `${shown} in ${fonts.join(', ')}`);
    await page.locator('#midi-dev-sf').selectOption(listed);
    const answered = alerts.length;
    await page.locator('#midi-dev-apply').click();
    await waitFor(() => alerts.length > answered, 'the answer of the pick');
    const answer = alerts[alerts.length - 1];
    assert.ok(!answer.includes('사운드폰트는 바꾸지 않았습니다'), answer);
    await waitFor(() => readLog(root).includes('내장음원: 사운드폰트 교체 완료 - ' + listed), `${listed} loaded`);
    assert.ok(fs.readFileSync(settings, 'utf8').split('\n').includes('synthSf2=' + listed), 'the setting keeps the shown name');
  }
});
