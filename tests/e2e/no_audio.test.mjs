// The built-in synthesizer chosen on a machine without an audio device or sound server (its audio
// output made to fail) and without MIDI devices: nothing can sound. Over two songs the operator is
// told so once, with the cause and what to do, and not advised to choose the built-in synthesizer
// for port 2, which both ports already use; the device line of ALT+0 and of CTRL+I shows it too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoSongNumbers, demoTool, openProgramPage, readLog, recordAlerts, removeRoot, waitFor } from './program.mjs';

const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const post = (page, text) => page.evaluate((m) => window.chrome.webview.postMessage(m), text);
const cause = '오디오 출력 장치나 사운드 서버(PipeWire/PulseAudio/ALSA)를 열지 못했습니다';
const remedy = '스피커나 헤드폰을 연결하거나 사운드 서버를 켠 뒤 CTRL+I 에서 내장음원을 다시 고르세요';
const firstNotes = (root) => readLog(root).split('곡 첫 음 - 실제 재생 시작').length - 1;

test('no audio output: the real cause is told once, and no port-2 advice',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-no-audio-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.mkdirSync(path.join(root, 'synth'), { recursive: true });
  fs.rmSync(path.join(root, 'synth', 'TimGM6mb.sf2'), { force: true });
  fs.symlinkSync(soundFont, path.join(root, 'synth', 'TimGM6mb.sf2'));
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'builtinSynth=1\nleadInMode=0\n');

  // No audio output for the synthesizer (the test machine has no MIDI devices either).
  const { page, frames } = await openProgramPage(t, root, { TAVELO_SYNTH_AUDIO: 'none' });
  const alerts = recordAlerts(page);
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');

  // Two songs, each of which has port-2 parts.
  const songs = demoSongNumbers(root).slice(0, 2);
  for (const song of songs) {
    const started = firstNotes(root);
    await post(page, 'RESET_HOME');
    await post(page, `START_SONG_ID:${song}`);
    await waitFor(() => firstNotes(root) > started, `song ${song} playing`);
  }
  await waitFor(() => alerts.length >= 1, 'the box');
  // The page's last script is answered after every box the program posted before it.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  await post(page, 'RESET_HOME');
  await waitFor(() => readLog(root).includes('RESET_HOME'), 'the stop');

  assert.equal(alerts.length, 1, 'one box: ' + JSON.stringify(alerts));
  assert.ok(alerts[0].includes(cause) && alerts[0].includes(remedy), alerts[0]);
  assert.ok(!alerts.some((a) => a.includes('2포트')), 'no port-2 advice: ' + JSON.stringify(alerts));
  assert.ok(readLog(root).includes('내장음원: 오디오 드라이버(pipewire/pulseaudio/alsa) 열기 실패'), 'the log');

  // ALT+0: the settings panel's device line.
  await page.keyboard.press('Alt+Digit0');
  await page.locator('#settings-overlay').waitFor();
  await page.waitForFunction((c) => document.getElementById('settings-overlay').textContent.includes(c), cause);
  await page.keyboard.press('Escape');
  await page.locator('#settings-overlay').waitFor({ state: 'hidden' });

  // CTRL+I: the device dialog shows the same line.
  await page.keyboard.press('Control+KeyI');
  await page.locator('#midi-dev-status').waitFor();
  const line = await page.locator('#midi-dev-status').textContent();
  assert.ok(line.includes(cause) && line.includes(remedy), line);
  assert.equal(alerts.length, 1, 'still one box: ' + JSON.stringify(alerts));
});
