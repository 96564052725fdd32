// Songs that play silent on a machine without MIDI devices, because the built-in synthesizer cannot
// sound: no audio device or sound server (its audio output made to fail), or no SoundFont it can
// read (the synth folder's and the system's damaged). At the first song the operator is told so
// once, with the cause and what to do, and not advised about port 2, which would not sound either;
// a second song tells nothing more. The device line of ALT+0 and of CTRL+I shows it too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoSongNumbers, demoTool, openProgramPage, readLog, recordAlerts, removeRoot, waitFor } from './program.mjs';

const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const post = (page, text) => page.evaluate((m) => window.chrome.webview.postMessage(m), text);
const firstNotes = (root) => readLog(root).split('곡 첫 음 - 실제 재생 시작').length - 1;
// Bytes no SoundFont reader takes: a RIFF header that names another form.
const damaged = Buffer.concat([Buffer.from('RIFF\x10\x00\x00\x00WAVEfmt '), Buffer.alloc(4096, 0x5a)]);

const cases = [
  {
    what: 'no audio output',
    // The synthesizer chosen and its SoundFont in place, but nothing to play on.
    prepare(root) {
      fs.symlinkSync(soundFont, path.join(root, 'synth', 'TimGM6mb.sf2'));
      fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'builtinSynth=1\nleadInMode=0\n');
      return { TAVELO_SYNTH_AUDIO: 'none' };
    },
    told: () => ['오디오 출력 장치나 사운드 서버(PipeWire/PulseAudio/ALSA)를 열지 못했습니다',
                 '스피커나 헤드폰을 연결하거나 사운드 서버를 켠 뒤 CTRL+I 에서 내장음원을 다시 고르세요'],
    log: () => ['내장음원: 오디오 드라이버(pipewire/pulseaudio/alsa) 열기 실패'],
  },
  {
    what: 'no readable SoundFont',
    // The settings as a new install leaves them: the synthesizer plays for want of a device, but
    // the synth folder's SoundFont and the system's are damaged.
    prepare(root, system) {
      fs.writeFileSync(path.join(root, 'synth', 'broken.sf2'), damaged);
      fs.writeFileSync(path.join(system, 'default-GM.sf2'), damaged);
      fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'leadInMode=0\n');
      return { TAVELO_SYSTEM_SOUNDFONTS: system };
    },
    told: (root, system) => ['소리가 나지 않습니다 - 사운드폰트 로드 실패 - ',
                             fs.realpathSync(path.join(root, 'synth', 'broken.sf2')),
                             path.join(system, 'default-GM.sf2'),
                             'timgm6mb-soundfont 또는 fluid-soundfont-gm 패키지를 설치해주세요'],
    log: (root) => ['내장음원: 사운드폰트를 읽지 못함 - ' + fs.realpathSync(path.join(root, 'synth', 'broken.sf2'))],
  },
];

for (const c of cases) {
  test(`${c.what}: the songs are told silent once, with the cause, and no port-2 advice`,
       { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
       async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-no-audio-'));
    t.after(() => removeRoot(root));
    execFileSync(demoTool, [root], { stdio: 'ignore' });
    fs.mkdirSync(path.join(root, 'synth'), { recursive: true });
    fs.rmSync(path.join(root, 'synth', 'TimGM6mb.sf2'), { force: true });
    const system = path.join(root, 'system-soundfonts');
    fs.mkdirSync(system);
    // The test machine has no MIDI devices.
    const { page, frames } = await openProgramPage(t, root, c.prepare(root, system));
    const alerts = recordAlerts(page);
    await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
    const told = c.told(root, system);

    // Two songs, each of which has port-2 parts: the first tells it, the second no more.
    const songs = demoSongNumbers(root).slice(0, 2);
    for (const [i, song] of songs.entries()) {
      const started = firstNotes(root);
      await post(page, 'RESET_HOME');
      await post(page, `START_SONG_ID:${song}`);
      await waitFor(() => firstNotes(root) > started, `song ${song} playing`);
      if (i === 0) await waitFor(() => alerts.length >= 1, 'the box at the first song');
    }
    // The page's last script is answered after every box the program posted before it.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    await post(page, 'RESET_HOME');
    await waitFor(() => readLog(root).includes('RESET_HOME'), 'the stop');

    assert.equal(alerts.length, 1, 'one box: ' + JSON.stringify(alerts));
    for (const part of told) assert.ok(alerts[0].includes(part), `the box names ${part}: ${alerts[0]}`);
    assert.ok(!alerts.some((a) => a.includes('2포트')), 'no port-2 advice: ' + JSON.stringify(alerts));
    for (const line of c.log(root)) assert.ok(readLog(root).includes(line), 'the log: ' + line);

    // ALT+0: the settings panel's device line.
    await page.keyboard.press('Alt+Digit0');
    await page.locator('#settings-overlay').waitFor();
    await page.waitForFunction((p) => document.getElementById('settings-overlay').textContent.includes(p), told[0]);
    await page.keyboard.press('Escape');
    await page.locator('#settings-overlay').waitFor({ state: 'hidden' });

    // CTRL+I: the device dialog shows the same line.
    await page.keyboard.press('Control+KeyI');
    await page.locator('#midi-dev-status').waitFor();
    const line = await page.locator('#midi-dev-status').textContent();
    for (const part of told) assert.ok(line.includes(part), `the device line names ${part}: ${line}`);
    assert.equal(alerts.length, 1, 'still one box: ' + JSON.stringify(alerts));
  });
}
