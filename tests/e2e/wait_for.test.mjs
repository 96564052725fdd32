// The tests' wait: a read that throws because the program has not written its file yet is one
// more try; a wait that runs out says what it waited for and the last error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './program.mjs';

test('a file read inside a wait before the file is there is tried again', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-wait-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'app_settings.cfg');
  setTimeout(() => fs.writeFileSync(file, 'lyricFont=x\n'), 300);
  assert.equal(await waitFor(() => fs.readFileSync(file, 'utf8').includes('lyricFont=x') && 'found', 'the file'), 'found');

  await assert.rejects(waitFor(() => fs.readFileSync(path.join(dir, 'never.cfg'), 'utf8'), 'the other file', 300),
                       /timed out waiting for the other file \(last try: ENOENT/);
});
