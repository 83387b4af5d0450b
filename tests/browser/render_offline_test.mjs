// --render -k copies tests/data/render-site (lazy pictures, a notice written by script, a
// single-page app whose routes all serve one shell and fill it from JSON; a stylesheet and a web
// font on 127.0.0.2): every page of the copy opened from disk in headless Chromium with every
// network request refused looks as the live page does, pixel for pixel, and every route of the
// app is in the copy.
//
//   node render_offline_test.mjs --sitegrab PATH
//
// The site and its other host are served by this script ({{CDN}} in a page becomes the other
// host; a missing file below a folder with _shell.html is answered with that page).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser, screenshot } from './mirror_check.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const data = path.join(here, '..', 'data');
const args = process.argv.slice(2);
const sitegrab = args[args.indexOf('--sitegrab') + 1];
if (!sitegrab || !fs.existsSync(sitegrab)) {
  console.error('usage: node render_offline_test.mjs --sitegrab PATH');
  process.exit(2);
}
// Debian's fonts-dejavu-core as the web font, so the copy shows it or visibly not.
const kFont = '/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf';
const kTypes = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript',
  '.json': 'application/json', '.png': 'image/png', '.woff2': 'font/ttf',
};

function listen(address, root, cdnHost) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const pathname = decodeURIComponent(req.url.split('?')[0]);
    let file = path.join(root, pathname);
    if (pathname.endsWith('/')) file = path.join(file, 'index.html');
    if (!fs.existsSync(file)) {
      // A single-page app's routes: the nearest _shell.html above answers them.
      for (let dir = path.dirname(file); dir.startsWith(root); dir = path.dirname(dir)) {
        if (fs.existsSync(path.join(dir, '_shell.html'))) {
          file = path.join(dir, '_shell.html');
          break;
        }
      }
    }
    if (!file.startsWith(root) || !fs.existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/html' }).end('<p>not found</p>');
      return;
    }
    let body = file.endsWith('.woff2') ? fs.readFileSync(kFont) : fs.readFileSync(file);
    const type = kTypes[path.extname(file)] ?? 'application/octet-stream';
    if (type.startsWith('text/html')) body = Buffer.from(body.toString().replaceAll('{{CDN}}', cdnHost()));
    // A web font of another origin is loaded only where its host allows it, as font hosts do.
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length,
                         'Access-Control-Allow-Origin': '*' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, address, () => resolve({ server, requests,
      url: `http://${address}:${server.address().port}` }));
  });
}

function runSitegrab(argv) {
  return new Promise((resolve, reject) => {
    const child = spawn(sitegrab, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const hardLimit = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(hardLimit);
      resolve({ code, stdout, stderr });
    });
  });
}

let cdn;
const site = await listen('127.0.0.1', path.join(data, 'render-site'), () => cdn.url.slice(7));
cdn = await listen('127.0.0.2', path.join(data, 'render-cdn'), () => cdn.url.slice(7));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-render-'));
const { browser, close } = await launchBrowser();
let failed = false;
try {
  const out = path.join(tmp, 'copy');
  const mirror = path.join(out, '采集网站');
  const run = await runSitegrab(['--web', '--render', '-k', '-X', '/private', '-o', out,
                                 `${site.url}/`]);
  assert.equal(run.code, 0, run.stderr + run.stdout);
  assert.ok(!site.requests.includes('/private/track.json'), 'an out-of-scope request was fetched');

  // Each route of the app is a page of the copy.
  for (const n of [1, 2, 3]) {
    assert.ok(fs.existsSync(path.join(mirror, 'app', 'item', `${n}.html`)), `route ${n} missing`);
  }
  const pages = [
    ['/', 'index.html'], ['/lazy.html', 'lazy.html'], ['/notice.html', 'notice.html'],
    ['/app/', 'app/index.html'], ['/app/item/1', 'app/item/1.html'],
    ['/app/item/2', 'app/item/2.html'], ['/app/item/3', 'app/item/3.html'],
  ];
  for (const [live, stored] of pages) {
    const idle = { waitUntil: 'networkidle0' };
    const shown = await screenshot(browser, `${site.url}${live}`, false, idle);
    const copy = await screenshot(browser, pathToFileURL(path.join(mirror, stored)).href, true, idle);
    assert.deepEqual(copy.leftDisk, [], `${stored}: requests left the disk`);
    assert.deepEqual(copy.fonts, shown.fonts, `${stored}: the copy's fonts`);
    if (live !== '/app/' && !live.startsWith('/app/item/')) {
      assert.deepEqual(shown.fonts, ['Site loaded'], `${stored}: the live page's font`);
    }
    if (!copy.png.equals(shown.png)) {
      const name = stored.replaceAll('/', '_');
      fs.writeFileSync(path.join(os.tmpdir(), `sitegrab-render-live-${name}.png`), shown.png);
      fs.writeFileSync(path.join(os.tmpdir(), `sitegrab-render-copy-${name}.png`), copy.png);
      assert.fail(`${stored}: the copy does not look as the live page (both in ${os.tmpdir()})`);
    }
    console.log(`ok   ${stored}: the copy from disk looks as the live page`);
  }
} catch (error) {
  failed = true;
  console.log(`FAIL ${error.stack ?? error}`);
} finally {
  await close();
  site.server.close();
  cdn.server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
if (failed) process.exit(1);
console.log('all passed');
