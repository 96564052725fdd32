// The stand-in web board of the end-to-end tests (tests/online/board/server.py) on a folder of its
// own: its posts, its data room, and a certificate for the program to trust (TAVELO_WEB_CA).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sourceDir, waitFor } from './program.mjs';

// Starts the board with `posts` ({ id, date, bytes }); it ends with test `t`. `setPosts` replaces
// the posts, `listening()` resolves with the port, and data room files go in `<dir>/dataroom`.
export function startBoard(t, posts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelo-e2e-board-'));
  fs.mkdirSync(path.join(dir, 'dataroom'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const setPosts = (list) => {
    for (const p of list) fs.writeFileSync(path.join(dir, `post_${p.id}.bin`), p.bytes ?? '');
    const json = { pageSize: 3, posts: list.map((p) => ({ id: p.id, date: p.date, title: `post ${p.id}`,
      file: `post_${p.id}.bin`, answer: 'file' })) };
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
  return { dir, setPosts, listening };
}
