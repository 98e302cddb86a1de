// Serves the page from 127.0.0.1 (a file:// page may not fetch and gives silent video in Web Audio)
// and makes the test media with ffmpeg. Tests find both through the environment.
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wav': 'audio/wav', '.mp3': 'audio/mpeg', '.ogg': 'audio/ogg', '.m4a': 'audio/mp4',
  '.webm': 'video/webm', '.mp4': 'video/mp4',
};

// name -> ffmpeg arguments after the inputs' flags; all short so a run stays quick.
const SINE = (freq, sec) => ['-f', 'lavfi', '-i', `sine=frequency=${freq}:sample_rate=44100:duration=${sec}`];
const VIDEO = (sec) => ['-f', 'lavfi', '-i', `testsrc=size=160x120:rate=25:duration=${sec}`,
  '-f', 'lavfi', '-i', `sine=frequency=330:sample_rate=48000:duration=${sec}`];
const MEDIA = {
  'sine3.wav': [...SINE(440, 3), '-c:a', 'pcm_s16le', '-ac', '1'],
  'sine3.mp3': [...SINE(440, 3), '-c:a', 'libmp3lame', '-b:a', '96k', '-ac', '1'],
  'sine12.wav': [...SINE(523, 12), '-ar', '22050', '-c:a', 'pcm_s16le', '-ac', '1'],
  'clip3.webm': [...VIDEO(3), '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest'],
  'clip3.mp4': [...VIDEO(3), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-preset', 'ultrafast',
    '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart', '-shortest'],
};

function makeMedia(dir) {
  for (const [name, args] of Object.entries(MEDIA)) {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args, path.join(dir, name)]);
  }
}

function serve(pageDir, mediaDir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    let base = pageDir;
    if (rel.startsWith('/media/')) { base = mediaDir; rel = rel.slice('/media'.length); }
    if (rel === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(base, '.' + rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

module.exports = async function globalSetup() {
  const pageDir = path.resolve(process.env.ZRA_PAGE_DIR || path.join(root, 'dist'));
  if (!fs.existsSync(path.join(pageDir, 'index.html'))) throw new Error(`no page at ${pageDir}/index.html`);
  const mediaDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zra-page-media-'));
  makeMedia(mediaDir);
  const server = await serve(pageDir, mediaDir);
  process.env.ZRA_PAGE_URL = `http://127.0.0.1:${server.address().port}/`;
  process.env.ZRA_MEDIA_DIR = mediaDir;
  return async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(mediaDir, { recursive: true, force: true });
  };
};
