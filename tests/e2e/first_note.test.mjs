// The first note of every demo song, started from the page on a recording device with no port-2
// device: the song's count-in click of tick 0 is sent, the reset meant for port 2 never reaches
// port 1, and the first click lies on the beat grid of the count-in clicks after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demoSongNumbers, demoTool, openProgramPage, readLog, readRecording, removeRoot, waitFor } from './program.mjs';
import { readMidiFile } from './smf.mjs';

const post = (page, text) => page.evaluate((m) => window.chrome.webview.postMessage(m), text);
const isGsReset = (l) => l.bytes.slice(0, 9).join(' ') === [0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00].join(' ');
const isClick = (l) => l.bytes[0] === 0x99 && l.bytes[1] === 37 && l.bytes[2] > 0;
const firstNotes = (root) => readLog(root).split('곡 첫 음 - 실제 재생 시작').length - 1;

test('every demo song: its first click sounds, no port-2 reset on port 1, the first two clicks a beat apart',
     { skip: !demoTool && 'no demo library generator' }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-first-note-'));
  t.after(() => removeRoot(root));
  execFileSync(demoTool, [root], { stdio: 'ignore' });
  fs.writeFileSync(path.join(root, 'system', 'app_settings.cfg'), 'port1Device=P1\nport2Device=\nleadInMode=0\n');
  const rec = path.join(root, 'p1.rec');
  const { page, frames, scripts } = await openProgramPage(t, root, { TAVELO_MIDI_OUT: `P1=${rec}` });
  await waitFor(() => frames.find((f) => f.kind === 'T' && f.name === 'initSongDb'), 'initSongDb');

  const songs = demoSongNumbers(root);
  assert.ok(songs.length >= 10);
  const report = [];
  for (const song of songs) {
    const midi = readMidiFile(fs.readFileSync(path.join(root, 'system', `P${song}.MID`)));
    // One beat at the tempo in force at tick 0 (the demo songs' clicks lie in bar 0).
    const tempo = midi.tempos.filter((x) => x.tick === 0).at(-1)?.us ?? 500000;
    const beatMs = tempo / 1000;
    for (let attempt = 0; ; ++attempt) {
      // The song before ends first, so that none of its clicks comes after the mark.
      const homes = scripts.filter((x) => x.includes('resetToHomeScreen')).length;
      await post(page, 'RESET_HOME');
      await waitFor(() => scripts.filter((x) => x.includes('resetToHomeScreen')).length > homes, 'the stop');
      const mark = readRecording(rec).length;
      const started = firstNotes(root);
      await post(page, `START_SONG_ID:${song}`);
      await waitFor(() => firstNotes(root) > started, `song ${song} playing`);
      // Every count-in has three clicks or more (3/4 and 4/4).
      await waitFor(() => readRecording(rec).slice(mark).filter(isClick).length >= 3, `three clicks of song ${song}`);
      const lines = readRecording(rec).slice(mark);
      const clicks = lines.filter(isClick);
      const firstClick = lines.indexOf(clicks[0]);
      // The run's start-up ends with the bass program (its module set-up, with a reset of its own,
      // comes before); then tick 0 opens with the song's reset of port 1, and no other reset follows
      // up to the second click: the reset of the port-2 track stays off port 1.
      const startUp = lines.slice(0, firstClick).map((l, i) => (l.bytes[0] === 0xC8 ? i : -1)).filter((i) => i >= 0).at(-1);
      const secondClick = lines.indexOf(clicks[1]);
      const songResets = lines.map((l, i) => (isGsReset(l) && i > startUp && i < secondClick ? i : -1)).filter((i) => i >= 0);
      assert.ok(startUp !== undefined, `song ${song}: the start-up's bass program`);
      assert.equal(songResets.length, 1, `song ${song}: resets of the song on port 1\n` +
                   lines.slice(startUp, secondClick + 1).map((l) => l.us + ' ' + l.bytes.map((b) => b.toString(16)).join(' ')).join('\n'));
      assert.ok(songResets[0] < firstClick, `song ${song}: its reset before the first click`);
      assert.equal(clicks[0].bytes[2], 100, `song ${song}: the first click is the accented one of tick 0`);
      // How far the second and third clicks lie from the first click's beat grid. A grid shifted
      // after the first click (a reset's 50 ms settle wait, another tempo) moves both alike by tens
      // of milliseconds; a late wake-up of the player on a loaded machine moves one click (CI saw a
      // second click 18 ms late). A late first click moves both others alike too, so a song whose
      // clicks miss is started once more: a shifted grid misses on every start. The player's timing
      // itself is measured by bench_player_timing.
      const off = [1, 2].map((k) => (clicks[k].us - clicks[0].us) / 1000 - k * beatMs);
      const shown = off.map((x) => x.toFixed(3)).join(' and ');
      report.push(`${song}: ${shown} ms off (beat ${beatMs.toFixed(3)})`);
      if (Math.min(...off.map(Math.abs)) <= 10) break;
      // The player's own word on a stall or a moved clock base, for a miss to be read.
      const stalls = readLog(root).split('\n').filter((l) => l.includes('[PLAY] ***')).slice(-4).join('\n');
      assert.ok(attempt < 1, `song ${song}: on two starts the second and third clicks lay off the first click's beat of ${beatMs.toFixed(3)} ms (${shown} ms the last time)\n${stalls}`);
      console.log(`song ${song}: the second and third clicks ${shown} ms off the first click's beat; started again\n${stalls}`);
    }
  }
  console.log('second and third clicks off the first one\'s grid: ' + report.join(', '));
});
