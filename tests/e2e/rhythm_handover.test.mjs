// The song and the rhythm hand over on the demo library and the recording device: a song started
// over the running rhythm, the rhythm stopped with P in bar 3 — the song's own tones come back on
// the rhythm's channels and the song follows its own tempo change; the rhythm started again with 1
// takes the song back to its first tempo; ALT+A ends the song under the rhythm, the run's own
// all-notes-off spread out behind the hand-back's silencing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoTool, openProgramPage, readLog, readRecording, removeRoot, waitFor } from './program.mjs';
import { readMidiFile } from './smf.mjs';

const pageValue = (page, fn, arg) => page.evaluate(fn, arg);

// A demo root with these settings, the program on it, the rhythm started with 1 and the song
// reserved with F1, its number and Enter: the next Enter starts it over the rhythm.
async function reserveOverRhythm(t, settings, song) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-handover-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'),
                   'port1Device=P1\nport2Device=P2\nleadInMode=0\ncvtFixedOn=0\ncvtFixedBpm=120\n' + settings);
  const rec1 = path.join(root, 'p1.rec');
  const midi = readMidiFile(fs.readFileSync(path.join(root, 'system', `P${song}.MID`)));
  const env = { TAVELO_MIDI_OUT: `P1=${rec1};P2=${path.join(root, 'p2.rec')}` };
  const { page, frames, scripts, child } = await openProgramPage(t, root, env);
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');
  await page.keyboard.press('1');
  await waitFor(() => readRecording(rec1).some((l) => l.bytes[0] === 0x99 && l.bytes[2] > 0), 'the rhythm');
  await page.keyboard.press('F1');
  for (const d of String(song)) await page.keyboard.press(d);
  await waitFor(() => pageValue(page, (id) => searchResults.length && searchResults[searchSelIdx].id === id, song), 'the song found');
  await page.keyboard.press('Enter');
  await waitFor(() => pageValue(page, () => !searchPanelOpen && reservedQueue.length === 1), 'reserved');
  return { root, rec1, midi, page, scripts, child };
}

test('P in bar 3 hands the rhythm channels and the tempo back to the song; 1 takes the song back to its first tempo',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const song = 1007;  // 4/4 at 112 bpm, 132 bpm from bar 6; a tone of its own on every rhythm channel
  const { root, rec1, midi, page, scripts } = await reserveOverRhythm(t, '', song);
  const bar = 4 * midi.division;
  assert.deepEqual(midi.tempos.map((x) => [x.tick, Math.round(60e6 / x.us)]), [[0, 112], [6 * bar, 132]]);
  // The song's tones on the rhythm channels: bank MSB, bank LSB, program.
  const songTones = {};
  for (const e of midi.events) {
    const ch = e.status & 0x0F;
    if (e.port !== 0 || !(ch === 6 || (ch >= 8 && ch <= 14))) continue;
    const tone = songTones[ch] ??= {};
    if ((e.status & 0xF0) === 0xB0 && (e.data1 === 0 || e.data1 === 32)) tone[e.data1] = e.data2;
    if ((e.status & 0xF0) === 0xC0) tone.program = e.data1;
  }
  assert.equal(Object.keys(songTones).length, 8);
  // The chords of channel 2 (0-based 1): the recorded ones are the file's, one for one.
  const chordTicks = midi.events.filter((e) => e.status === 0x91 && e.data2 > 0).map((e) => e.tick);

  const start = readRecording(rec1).length;
  await page.keyboard.press('Enter');

  const chords = () => readRecording(rec1).slice(start).filter((l) => l.bytes[0] === 0x91 && l.bytes[2] > 0);
  const reached = (tick) => chords().length > chordTicks.findIndex((x) => x >= tick);
  await waitFor(() => reached(3 * bar), 'bar 3', 30000);
  const stop = readRecording(rec1).length;
  await page.keyboard.press('p');
  await waitFor(() => scripts.some((s) => s.includes('updateCvtBadge(false)')), 'the rhythm stopped');

  // The song's own bank and program on every rhythm channel, after the stop.
  await waitFor(() => {
    const after = readRecording(rec1).slice(stop).map((l) => l.bytes);
    const last = (ch, status, cc) => after.filter((b) => b[0] === (status | ch) && (cc === undefined || b[1] === cc)).at(-1);
    return Object.entries(songTones).every(([ch, tone]) =>
      last(+ch, 0xB0, 0)?.[2] === tone[0] && last(+ch, 0xB0, 32)?.[2] === tone[32] && last(+ch, 0xC0)?.[1] === tone.program);
  }, 'the song tones handed back', 5000);

  // Bar 8: 1 starts the rhythm again (at the song's next bar line).
  await waitFor(() => reached(8 * bar), 'bar 8', 30000);
  await page.keyboard.press('1');
  await waitFor(() => reached(13 * bar), 'bar 13', 40000);

  // The tempo of each stretch from the recorded chords against their ticks.
  const rec = chords().map((l) => l.us / 1000);
  const bpmBetween = (from, to) => {
    const out = [];
    for (let i = 1; i < rec.length; ++i) {
      const a = chordTicks[i - 1], b = chordTicks[i];
      if (a < from || b > to || b - a < midi.division) continue;
      out.push(Math.round(60000 * (b - a) / midi.division / (rec[i] - rec[i - 1])));
    }
    assert.ok(out.length >= 2, `chords between ${from} and ${to}`);
    return out;
  };
  // The middle of each stretch's values: one late message on a loaded machine moves one pair.
  const near = (list, bpm, what) => {
    const middle = [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    assert.ok(Math.abs(middle - bpm) <= 2, `${what}: ${list.join(' ')}`);
  };
  near(bpmBetween(bar, 3 * bar), 112, 'under the rhythm');
  near(bpmBetween(6 * bar, 8 * bar), 132, 'after the stop, the song\'s own tempo change');
  near(bpmBetween(10 * bar, 13 * bar), 112, 'the rhythm again: the song\'s first tempo');
  const log = readLog(root);
  assert.ok(log.includes('[CVT] 사용자가 CVT 를 끔 - 템포 고정 해제(이후 곡의 템포 변화를 다시 따라감)'), 'the release logged');
  assert.ok(log.includes('[CVT] 곡 도중 CVT 켬 - 템포 되돌림 132 -> 112 bpm'), 'the return logged');

  // ALT+A: the song ends, the rhythm plays on. The chords' channel is silenced by the hand-back
  // (all sound off) as soon as the run has ended, and gets the run's own all-notes-off from its
  // worker 15 ms after the run's end. The two come from different threads: on a loaded machine
  // either may come first, so only both are asked for.
  const end = readRecording(rec1).length;
  await page.keyboard.press('Alt+a');
  const cc = (n) => (l) => l.bytes[0] === 0xB1 && l.bytes[1] === n;
  await waitFor(() => readRecording(rec1).slice(end).some(cc(123)), 'the run\'s all notes off');
  await waitFor(() => readRecording(rec1).slice(end).some(cc(120)), 'the hand-back\'s all sound off');
  await waitFor(() => /\[CVT\] 곡 종료 정리 - 실제로 울리던 채널만 \d+\+\d+개 전송/.test(readLog(root)), 'the log line');
});

// A song started over the rhythm at half pattern speed: the page shows the rhythm's tempo against
// the song's, and the song's length at its first tempo (the rhythm holds it). The start leaves its
// stage line in the trace log; a stalled program (stopped for a moment) leaves the
// player's late-clock line with its tail and the monitor's rhythm jitter.
test('half pattern speed under a started song: tempo display, length at the first tempo, stage and stall lines',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const song = 1007;  // 112 bpm, 132 bpm from bar 6
  const { root, midi, page, child } = await reserveOverRhythm(t, 'boxSpeed=50\n', song);
  await page.keyboard.press('Enter');
  await waitFor(() => readLog(root).includes('곡 첫 음 - 실제 재생 시작'), 'the song\'s first note', 30000);
  // The song waits for the rhythm's next downbeat (a long bar at half speed) before its clock runs:
  // a stop during that wait delays no event and leaves no late line.
  await waitFor(() => readLog(root).includes('예약 다운비트 도달 - 곡 진행 시작'), 'the downbeat', 30000);

  // The program stands still for a moment while the song plays: the player's clock is late (or
  // its wait stalled) and says so, with whether the rhythm plays, whether the window still owes
  // the page a tick, and how long since the last tick was posted.
  child.kill('SIGSTOP');
  await new Promise((r) => setTimeout(r, 400));
  child.kill('SIGCONT');
  const late = await waitFor(() => /\[PLAY\] \*\*\* (\d+ms 밀림 - 기준시각 재설정\(음악이 한 번 튐\)|재생 루프 \d+ms 멈춤) \*\*\* 곡tick \d+(.*)/.exec(readLog(root)),
                             'the late clock line');
  assert.match(late[2], /^, CVT 켬, 화면대기 (예|아니오), \d+ms\r?$/);
  const altz = () => {
    try { return fs.readFileSync(path.join(root, 'system', 'altz_log.txt'), 'utf8'); } catch { return ''; }
  };
  // The monitor's jitter column carries the rhythm loop's delay of that moment.
  await waitFor(() => /^\[PRF\] .* jit= *[1-9]\d*\.\dms/m.test(altz()), 'the rhythm jitter in the monitor', 30000);

  // Half of the song's 112 bpm, the song's own and its file's tempo.
  await waitFor(async () => (await pageValue(page, () => document.getElementById('tempo-display').textContent)) === 'L56 (곡 112 / 원 112)',
                'the tempo display at half speed', 10000);
  // The total: the song's length at 112 bpm all through, not over its tempo map.
  const length = await pageValue(page, () => ({
    ticks: songTotalTicks, flat: songTotalMsFlat, map: songTotalMsBase,
    shown: document.getElementById('song-total-time').textContent,
    flatText: formatTotalTime(songTotalMsFlat), mapText: formatTotalTime(songTotalMsBase),
  }));
  assert.ok(Math.abs(length.flat - length.ticks * 60000 / 112 / midi.division) < 50, JSON.stringify(length));
  assert.notEqual(length.flatText, length.mapText, JSON.stringify(length));
  assert.equal(length.shown, length.flatText, JSON.stringify(length));

  // The start's stage line at the downbeat (the pans of a song are the player's own test: the demo
  // songs set none).
  await waitFor(() => /^\[ALTZ\] GO\(downbeat\) - 곡 첫 음  \+ *\d+ ms \(total +\d+ ms\)\r?$/m.test(altz()), 'the downbeat stage line');
  assert.ok(!/^\[GOX\]/m.test(altz()), 'the downbeat wait ran to its end');
});
