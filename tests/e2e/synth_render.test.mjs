// A whole demo song through the built-in synthesizer: FluidSynth's "file" driver renders what the
// player sends, and the sounding part of the audio lasts as long as the song's notes do. A
// SoundFont picked while a song plays waits for the song's end, and the sound never drops out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoSongNumbers, demoTool, openProgramPage, readLog, recordAlerts, removeRoot, stopProgram, waitFor } from './program.mjs';
import { readMidiFile, tempoMapMs } from './smf.mjs';

const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const kRate = 44100;

// Milliseconds from the song's first note-on to its last note-off on the sound ports.
function noteSpanMs(midi) {
  const notes = midi.events.filter((e) => (e.status & 0xE0) === 0x80);
  const ms = tempoMapMs(midi);
  return ms(notes[notes.length - 1].tick) - ms(notes[0].tick);
}

// The shortest demo song, which keeps a test short: its number and its notes' span.
function shortestSong(root) {
  return demoSongNumbers(root).map((n) => {
    const midi = readMidiFile(fs.readFileSync(path.join(root, 'system', `P${n}.MID`)));
    return { n, span: noteSpanMs(midi) };
  }).sort((a, b) => a.span - b.span)[0];
}

// The times of day (ms) of the log lines that match `text`, in order.
function logTimes(root, text) {
  return [...readLog(root).matchAll(new RegExp('\\[(\\d+):(\\d+):(\\d+)\\.(\\d+)\\] [^\\n]*' + text, 'g'))]
    .map((m) => ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]));
}

// The time of the first log line that matches `text`, null when there is none.
function at(root, text) {
  return logTimes(root, text)[0] ?? null;
}

// The first audio frame from `fromMs` on louder than `level`, in milliseconds (null for none).
function firstLoudFromMs(raw, fromMs, level) {
  for (let f = Math.max(0, Math.floor(fromMs * kRate / 1000)); f < Math.floor(raw.length / 4); ++f)
    if (Math.abs(raw.readInt16LE(f * 4)) > level || Math.abs(raw.readInt16LE(f * 4 + 2)) > level) return f * 1000 / kRate;
  return null;
}

// The longest run of digital silence (every sample within ±1) between two times, in milliseconds.
function longestSilenceMs(raw, fromMs, toMs) {
  const from = Math.max(0, Math.floor(fromMs * kRate / 1000)), to = Math.min(Math.floor(raw.length / 4), Math.floor(toMs * kRate / 1000));
  let longest = 0, run = 0;
  for (let f = from; f < to; ++f) {
    const quiet = Math.abs(raw.readInt16LE(f * 4)) <= 1 && Math.abs(raw.readInt16LE(f * 4 + 2)) <= 1;
    run = quiet ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  return longest * 1000 / kRate;
}

// The level of the audio between two times: the RMS of both channels in dBFS (digital silence is
// -96 dBFS and below).
function levelDb(raw, fromMs, toMs) {
  const from = Math.max(0, Math.floor(fromMs * kRate / 1000)), to = Math.min(Math.floor(raw.length / 4), Math.floor(toMs * kRate / 1000));
  let sum = 0;
  for (let f = from; f < to; ++f) sum += raw.readInt16LE(f * 4) ** 2 + raw.readInt16LE(f * 4 + 2) ** 2;
  const rms = Math.sqrt(sum / Math.max(1, 2 * (to - from)));
  return 20 * Math.log10(Math.max(rms, 1e-3) / 32768);
}

// The song's ringing notes after its last note-off: 300 ms from when that note-off sounds (the
// synthesizer's look-ahead after it was sent). The first test leaves what the song rings without a
// change of SoundFont, for the second to compare with.
const tailMs = (songEnd) => [songEnd + 50, songEnd + 350];
let unchangedTailDb = null;

// First and last audio frame (stereo 16-bit) louder than `level`, in milliseconds.
function soundingSpanMs(raw, level) {
  const frames = Math.floor(raw.length / 4);
  const loud = (f) => Math.abs(raw.readInt16LE(f * 4)) > level || Math.abs(raw.readInt16LE(f * 4 + 2)) > level;
  let first = 0, last = frames - 1;
  while (first < frames && !loud(first)) ++first;
  while (last > first && !loud(last)) --last;
  return { first: first * 1000 / kRate, last: last * 1000 / kRate, frames };
}

test('a whole demo song renders through the built-in synthesizer for as long as the song lasts',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-synth-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.mkdirSync(path.join(root, 'synth'));
  fs.symlinkSync(soundFont, path.join(root, 'synth', 'TimGM6mb.sf2'));
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'builtinSynth=1\nleadInMode=0\n');
  const render = path.join(root, 'render.raw');

  const song = shortestSong(root);

  const { child, page, scripts, frames } = await openProgramPage(t, root, { TAVELO_SYNTH_FILE: render });
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  await page.evaluate((m) => window.chrome.webview.postMessage(m), `START_SONG_ID:${song.n}`);
  await waitFor(() => scripts.some((s) => s.includes('handleSongNaturalEnd()')), 'the natural end',
                song.span + 60000);
  await new Promise((r) => setTimeout(r, 1500));  // the last notes' release
  await stopProgram(child);

  const raw = fs.readFileSync(render);
  // Loud enough to leave out the reverb's fading tail, soft enough to catch a single note.
  const span = soundingSpanMs(raw, 600);
  assert.ok(span.frames > kRate, 'audio was rendered');
  assert.ok(span.last > span.first, 'the audio is not silent');
  const sounding = span.last - span.first;
  assert.ok(Math.abs(sounding - song.span) < 1000,
            `sounding ${(sounding / 1000).toFixed(2)} s for a song of ${(song.span / 1000).toFixed(2)} s`);

  // The song's first note, the count-in click of tick 0 right after its resets settle, sounds: the
  // audio (on the wall clock from the synthesizer's start) begins within the song's first beat.
  const synthStart = at(root, '내장음원\\(FluidSynth\\) 가동'), firstNote = at(root, '곡 첫 음 - 실제 재생 시작');
  assert.ok(synthStart !== null && firstNote !== null, 'the log times');
  const late = span.first - (firstNote - synthStart);
  console.log(`first sound ${late.toFixed(1)} ms after the song's first note`);
  assert.ok(late > -100 && late < 300, `the first sound ${late.toFixed(1)} ms after the song's first note`);

  // The song's last notes ring on after their note-off.
  unchangedTailDb = levelDb(raw, ...tailMs(firstNote - synthStart + song.span));
  console.log(`the tail after the last note-off at ${unchangedTailDb.toFixed(1)} dBFS`);
  assert.ok(unchangedTailDb > -60, `the tail after the last note-off at ${unchangedTailDb.toFixed(1)} dBFS`);
  const tailSilence = longestSilenceMs(raw, ...tailMs(firstNote - synthStart + song.span));
  assert.ok(tailSilence < 10, `${tailSilence.toFixed(1)} ms of digital silence in the tail after the last note-off`);
});

test('a SoundFont picked mid-song takes over when the song ends: the sound never drops out, the song\'s last notes ring out, and the next song sounds from its first note',
     { skip: (!demoTool && 'no demo library generator') || (!fs.existsSync(soundFont) && 'no SoundFont') },
     async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-synth-swap-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  const other = '두번째 폰트.sf2';
  fs.mkdirSync(path.join(root, 'synth'));
  fs.symlinkSync(soundFont, path.join(root, 'synth', 'TimGM6mb.sf2'));
  fs.copyFileSync(soundFont, path.join(root, 'synth', other));
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'builtinSynth=1\nleadInMode=0\nsynthSf2=TimGM6mb.sf2\n');
  const render = path.join(root, 'render.raw');

  // The shortest demo song (half a minute) leaves time enough to pick while it plays.
  const song = shortestSong(root);

  const { child, page, scripts, frames } = await openProgramPage(t, root, { TAVELO_SYNTH_FILE: render });
  const alerts = recordAlerts(page);
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  await page.evaluate((m) => window.chrome.webview.postMessage(m), `START_SONG_ID:${song.n}`);
  await waitFor(() => at(root, '곡 첫 음 - 실제 재생 시작') !== null, "the song's first note", 60000);

  // The operator opens the device dialog and picks the other SoundFont while the song plays.
  const pickFont = async (name) => {
    await page.keyboard.press('Control+i');
    await page.waitForSelector('#midi-dev-sf', { state: 'visible' });
    if (name) {
      await page.selectOption('#midi-dev-sf', name);
      await page.click('#midi-dev-apply');
    }
  };
  await pickFont(other);
  const answer = await waitFor(() => alerts.find((a) => a.includes('내장음원(FluidSynth)으로 설정했습니다')),
                               'the answer to the pick', 60000);
  const ended = () => scripts.some((s) => s.includes('handleSongNaturalEnd()'));
  assert.ok(!ended(), 'the pick was answered while the song played');
  assert.ok(answer.includes('정지 후 다음 곡부터 적용'), `the answer says the change comes after the song: ${answer}`);

  await waitFor(ended, 'the natural end', song.span + 60000);
  const takeover = await waitFor(() => at(root, `사운드폰트 교체 완료 - ${other}`), 'the new SoundFont taking over', 60000);
  const firstNote = at(root, '곡 첫 음 - 실제 재생 시작');
  assert.ok(takeover >= firstNote + song.span - 250,
            `the new SoundFont took over ${((firstNote + song.span - takeover) / 1000).toFixed(2)} s before the song's last note`);
  // The dialog now shows the SoundFont that plays.
  await pickFont(null);
  assert.equal(await page.inputValue('#midi-dev-sf'), other);
  await page.keyboard.press('Escape');

  // The next song plays on the new SoundFont from its first note; a second of it is enough.
  await page.evaluate((m) => window.chrome.webview.postMessage(m), `START_SONG_ID:${song.n}`);
  const nextFirstNote = await waitFor(() => logTimes(root, '곡 첫 음 - 실제 재생 시작')[1], "the next song's first note", 60000);
  const synthStart = at(root, '내장음원\\(FluidSynth\\) 가동');
  const audioMs = () => fs.statSync(render).size / 4 / kRate * 1000;
  await waitFor(() => audioMs() > nextFirstNote - synthStart + 1000, "a second of the next song's audio", 60000);
  await stopProgram(child);

  // Audio times are on the wall clock from the synthesizer's start.
  const raw = fs.readFileSync(render);
  const first = firstLoudFromMs(raw, 0, 600), songEnd = firstNote - synthStart + song.span;
  assert.ok(first !== null && first < songEnd, 'the song sounds');
  const silence = longestSilenceMs(raw, first, songEnd);
  const nextLate = firstLoudFromMs(raw, nextFirstNote - synthStart - 100, 600) - (nextFirstNote - synthStart);
  // The change does not cut the song's last notes: they ring as they do without one.
  const tail = levelDb(raw, ...tailMs(songEnd));
  console.log(`longest digital silence ${silence.toFixed(1)} ms; the change ${((takeover - firstNote - song.span) / 1000).toFixed(2)} s ` +
              `after the song's last note; the tail after its last note-off at ${tail.toFixed(1)} dBFS` +
              `${unchangedTailDb === null ? '' : ` (${unchangedTailDb.toFixed(1)} dBFS without the change)`}; ` +
              `the next song's first sound ${nextLate.toFixed(1)} ms after its first note`);
  assert.ok(silence < 50, `${silence.toFixed(1)} ms of digital silence within the song`);
  assert.ok(tail > -60, `the tail after the last note-off at ${tail.toFixed(1)} dBFS`);
  const tailSilence = longestSilenceMs(raw, ...tailMs(songEnd));
  assert.ok(tailSilence < 10, `${tailSilence.toFixed(1)} ms of digital silence in the tail after the last note-off`);
  if (unchangedTailDb !== null)
    assert.ok(tail > unchangedTailDb - 6, `the tail at ${tail.toFixed(1)} dBFS, ${unchangedTailDb.toFixed(1)} dBFS without the change`);
  assert.ok(nextLate > -100 && nextLate < 300, `the next song's first sound ${nextLate.toFixed(1)} ms after its first note`);
});
