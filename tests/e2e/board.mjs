// The stand-in web board of the end-to-end tests (tests/online/board/server.py) on a folder of its
// own: its posts, its data room, and a certificate for the program to trust (TAVELO_WEB_CA).
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sourceDir, waitFor } from './program.mjs';

// Starts the board with `posts` ({ id, date, bytes, answer: 'held' for a download held until the
// file "release" appears in `dir` }); it ends with test `t`. `setPosts` replaces the posts (and
// sets the board's other settings given, such as `form: false` for a login page without its
// form), `listening()` resolves with the port, `stop()` ends the board, and data room files go in
// `<dir>/dataroom`.
export function startBoard(t, posts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-board-'));
  fs.mkdirSync(path.join(dir, 'dataroom'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const setPosts = (list, more = {}) => {
    for (const p of list) fs.writeFileSync(path.join(dir, `post_${p.id}.bin`), p.bytes ?? '');
    const json = { pageSize: 3, posts: list.map((p) => ({ id: p.id, date: p.date, title: `post ${p.id}`,
      file: `post_${p.id}.bin`, answer: p.answer ?? 'file' })), ...more };
    fs.writeFileSync(path.join(dir, 'board.tmp'), JSON.stringify(json));
    fs.renameSync(path.join(dir, 'board.tmp'), path.join(dir, 'board.json'));
  };
  setPosts(posts);
  const server = spawn('python3', [path.join(sourceDir, 'tests/online/board/server.py'), dir], { stdio: 'ignore' });
  let ended = false;
  server.on('exit', () => { ended = true; });
  t.after(() => {
    server.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  // The port, once the server listens (it writes the port then), however long a busy machine takes
  // to start Python; the limit only keeps a hung start from outliving the test's own time-out.
  const listening = async () => {
    const portFile = path.join(dir, 'port');
    await waitFor(() => ended || fs.existsSync(portFile), 'the stand-in board', 280000);
    if (!fs.existsSync(portFile)) throw new Error('the stand-in board ended before it listened');
    return fs.readFileSync(portFile, 'utf8');
  };
  // Ends the board, and resolves once it has ended: the program's next request to it is refused.
  const stop = async () => {
    server.kill();
    await waitFor(() => ended, 'the stand-in board ending', 60000);
  };
  return { dir, setPosts, listening, stop };
}

// The package key and vector the program decrypts song packages with.
const KEY = Buffer.from('54a7e1c9035b8f269d13c6f04a2e7b582f8b5d19e6c0734ab16e3a0d5c97f284', 'hex');
const IV = Buffer.from('3c5e7a9b1d2f40688a6c4e2019b3d5f7', 'hex');

// A song post's attachment: the stored (uncompressed) ZIP of `entries` ([name, data] pairs),
// encrypted as the board serves it.
export function songPackage(entries) {
  const parts = [];
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const d = Buffer.from(data);
    const h = Buffer.alloc(30);
    h.writeUInt32LE(0x04034b50, 0);
    h.writeUInt16LE(20, 4);
    h.writeUInt32LE(d.length, 18);
    h.writeUInt32LE(d.length, 22);
    h.writeUInt16LE(n.length, 26);
    parts.push(h, n, d);
  }
  const cipher = crypto.createCipheriv('aes-256-cbc', KEY, IV);
  return Buffer.concat([cipher.update(Buffer.concat(parts)), cipher.final()]);
}

// The base package in the board's data room: Tavelo.zip of the files `names` (paths inside the
// package) taken from the folder `stage`, signed with the tests' release key.
export function putBasePackage(board, stage, names) {
  const zip = path.join(board.dir, 'dataroom', 'Tavelo.zip');
  execFileSync('python3', ['-c', `import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[3:]:
        z.write(os.path.join(sys.argv[2], name), name)`, zip, stage, ...names]);
  execFileSync(path.join(sourceDir, 'tools', 'sign-release'), [process.env.TAVELO_TEST_RELEASE_KEY, zip], { stdio: 'ignore' });
}
