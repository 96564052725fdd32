// Real-sized files for the tests and benchmarks of pictures and fonts: the system's CJK font and a
// phone-sized JPEG photo.
import fs from 'node:fs';
import http from 'node:http';

// The font a Korean operator copies into the fonts folder first (fonts-noto-cjk, 19.5 MB).
export const cjkFont = ['/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc',
                        '/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc'].find((p) => fs.existsSync(p));

// Writes a JPEG of random noise (noise does not compress, so a few megapixels make a file the
// size of a 48-megapixel phone's photo), encoded by the browser of `context`; about 2.9 bytes a
// pixel at the best quality. Resolves with the picture's width and height.
export async function writeNoiseJpeg(context, file, width = 3000, height = 2400) {
  let body = null;
  const server = http.createServer((req, res) => {
    if (req.method !== 'POST') {
      res.setHeader('content-type', 'text/html');
      res.end('<!doctype html><title>jpeg</title>');
      return;
    }
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => { body = Buffer.concat(parts); res.end('ok'); });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(async ([w, h]) => {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext('2d');
      const image = g.createImageData(w, h);
      const pixels = new Uint32Array(image.data.buffer);
      let x = 2463534242;
      for (let i = 0; i < pixels.length; i++) {
        x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
        pixels[i] = (x | 0xff000000) >>> 0;
      }
      g.putImageData(image, 0, 0);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 1 });
      await fetch('/jpeg', { method: 'POST', body: blob });
    }, [width, height]);
  } finally {
    await page.close();
    server.close();
  }
  fs.writeFileSync(file, body);
  return { width, height, size: body.length };
}

// A plain page on an origin of its own, for comparison with the program's page: the same browser
// loading the same font and picture by address as a page without the program would, a FontFace
// that draws a line of lyrics and a CSS background, when `plainLoad()` is called; `plainIn()` is true once the font draws and
// the picture has been fetched. Like the program's page, it opens and closes a panel with F2
// (`f2PanelOpen`). The files are sent as the program's page host sends its media (no-cache).
export async function servePlainPage(fontFile, pictureFile) {
  const font = fs.readFileSync(fontFile);
  const picture = fs.readFileSync(pictureFile);
  const page = `<!doctype html><html><body style="margin:0"><div id="bg" style="width:100vw;height:100vh"></div>
<div id="panel" style="display:none">panel</div>
<div style="position:fixed;top:40%;width:100%;text-align:center;font:64px PlainFont,sans-serif">노래 가사 歌詞 Lyrics</div><script>
var f2PanelOpen = false, fontIn = false, pictureUrl = '';
document.addEventListener('keydown', function (e) {
  if (e.key !== 'F2') return;
  f2PanelOpen = !f2PanelOpen;
  document.getElementById('panel').style.display = f2PanelOpen ? 'block' : 'none';
});
function plainLoad() {
  var v = Math.random();
  pictureUrl = '/picture?v=' + v;
  new FontFace('PlainFont', "url('/font?v=" + v + "')").load().then(function (f) { document.fonts.add(f); fontIn = true; });
  document.getElementById('bg').style.background = "url('" + pictureUrl + "') center / cover no-repeat";
}
function plainIn() {
  return fontIn && document.fonts.check('20px PlainFont', '\\uAC00') &&
         performance.getEntriesByName(new URL(pictureUrl, location.href).href).length > 0;
}
</script></body></html>`;
  const server = http.createServer((req, res) => {
    res.setHeader('cache-control', 'no-cache');
    if (req.url.startsWith('/font?')) {
      res.setHeader('content-type', 'font/collection');
      res.end(font);
    } else if (req.url.startsWith('/picture?')) {
      res.setHeader('content-type', 'image/jpeg');
      res.end(picture);
    } else if (req.url === '/') {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end(page);
    } else {
      res.statusCode = 204;  // the browser's icon
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Another site than the program's page (127.0.0.1), so the browser gives it a process of its own.
  return { address: `http://localhost:${server.address().port}/`, close: () => server.close() };
}

// Presses F2 on the page over and over, from now until `done()` holds (at most `ms`), and gives
// the time each press took to be answered (the panel opened or closed), in milliseconds.
export async function keyAnswersUntil(page, done, ms = 60000) {
  const answers = [];
  const deadline = Date.now() + ms;
  do {
    const open = await page.evaluate(() => f2PanelOpen);
    const start = performance.now();
    await page.keyboard.press('F2');
    while (await page.evaluate(() => f2PanelOpen) === open) {
      if (performance.now() - start > 30000) throw new Error('F2 was not answered');
    }
    answers.push(performance.now() - start);
  } while (!(await done()) && Date.now() < deadline);
  return answers;
}

// In a page: watches its main thread with back-to-back tasks from now on; `window.__stall()` ends
// the watch and gives the longest gap between them in milliseconds.
export function watchMainThread() {
  let last = performance.now();
  let worst = 0;
  let on = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
    if (on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  window.__stall = () => { on = false; return worst; };
}
