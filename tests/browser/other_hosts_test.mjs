// A site whose pages take their stylesheets, images and frame from a CDN, and a web font from a
// font service's stylesheet naming its files on a fourth host, copied with --web -k: each page
// opened from disk in headless Chromium with every network request refused looks as the live
// page does, pixel for pixel, and the site it links to on a fifth host is never asked anything.
//
//   node other_hosts_test.mjs --sitegrab PATH
//
// The five hosts are 127.0.0.1 (the site) to 127.0.0.5, served by this script.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { checkMirror, launchBrowser, screenshot } from './mirror_check.mjs';

const args = process.argv.slice(2);
const sitegrab = args[args.indexOf('--sitegrab') + 1];
if (!sitegrab || !fs.existsSync(sitegrab)) {
  console.error('usage: node other_hosts_test.mjs --sitegrab PATH');
  process.exit(2);
}
// Debian's fonts-dejavu-core: a real font, so the copy shows the web font or visibly not.
const kFont = '/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf';

const svg = (w, h, fill) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">` +
  `<rect width="${w}" height="${h}" fill="${fill}"/><circle cx="${w / 2}" cy="${h / 2}" ` +
  `r="${Math.min(w, h) / 3}" fill="white"/></svg>`;

// Each host's files: path -> [type, body], the body made once every host's URL is known.
function filesOf(u) {
  const page = (title, body) => '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<title>${title}</title><link rel="stylesheet" href="${u.cdn}/css/site.css">` +
    `<link rel="stylesheet" href="${u.fontSheet}/css/web-serif.css">` +
    `<link rel="icon" href="${u.cdn}/favicon.svg"></head><body>${body}</body></html>`;
  const html = 'text/html; charset=utf-8';
  const image = 'image/svg+xml';
  return {
    site: {
      '/index.html': [html, page('home',
        '<h1>Home of the site</h1><p class="lead">Set in the web font, served elsewhere.</p>' +
        `<img src="${u.cdn}/img/logo.svg" width="120" height="40"> ` +
        `<img srcset="${u.cdn}/img/hero-1x.svg 1x, ${u.cdn}/img/hero-2x.svg 2x" ` +
        `src="${u.cdn}/img/hero-1x.svg" width="80" height="40"> ` +
        `<picture><source srcset="${u.cdn}/img/pic.svg" type="image/svg+xml">` +
        '<img src="img/fallback.svg" width="40" height="40"></picture>' +
        '<div class="banner"></div>' +
        `<iframe src="${u.cdn}/frame.html" width="220" height="70"></iframe>` +
        `<p><a href="about.html">About</a> <a href="${u.other}/">Another site</a></p>`)],
      '/about.html': [html, page('about',
        '<h1>About</h1><p class="lead">The second page, with an image of the CDN.</p>' +
        `<img src="${u.cdn}/img/logo.svg" width="60" height="20"><p><a href="index.html">Home</a></p>`)],
      '/img/fallback.svg': [image, svg(40, 40, '#888')],
    },
    cdn: {
      '/css/site.css': ['text/css', '@import "theme.css";\n' +
        'body { margin: 8px; background: #fafafa url(../img/bg.svg) repeat-x; }\n' +
        '.banner { width: 100px; height: 20px; background: url(/img/banner.svg); }\n'],
      '/css/theme.css': ['text/css', 'h1 { color: rgb(200, 30, 30); }\n'],
      '/favicon.svg': [image, svg(16, 16, '#0a0')],
      '/img/logo.svg': [image, svg(120, 40, '#2050c0')],
      '/img/hero-1x.svg': [image, svg(80, 40, '#c08020')],
      '/img/hero-2x.svg': [image, svg(160, 80, '#c08020')],
      '/img/pic.svg': [image, svg(40, 40, '#20a0a0')],
      '/img/bg.svg': [image, svg(10, 30, '#e0e0ff')],
      '/img/banner.svg': [image, svg(100, 20, '#a02080')],
      '/img/frame.svg': [image, svg(50, 50, '#60c060')],
      '/frame.html': [html, '<!DOCTYPE html><html><body style="margin:0;background:#ffe">' +
        '<img src="img/frame.svg" width="50" height="50"> <a href="page.html">a page</a></body></html>'],
      '/page.html': [html, '<p>a page of the CDN, not copied</p>'],
    },
    // Named .css: a stylesheet stored under another name (css?family=...) is not applied from
    // file://, where Chromium takes the type from the name.
    fontSheet: {
      '/css/web-serif.css': ['text/css', '@font-face { font-family: "Web Serif"; ' +
        `src: url(${u.fontFiles}/f/serif.ttf) format("truetype"); }\n` +
        'h1, .lead { font-family: "Web Serif", monospace; }\n'],
    },
    fontFiles: { '/f/serif.ttf': ['font/ttf', fs.readFileSync(kFont)] },
    other: { '/': [html, '<p>another site, never to be copied</p>'] },
  };
}

const kAddresses = {
  site: '127.0.0.1', cdn: '127.0.0.2', fontSheet: '127.0.0.3', fontFiles: '127.0.0.4',
  other: '127.0.0.5',
};

function listen(address, files) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const found = files.current?.[req.url.split('?')[0]];
    if (!found) {
      res.writeHead(404, { 'Content-Type': 'text/html' }).end('<p>not found</p>');
      return;
    }
    const body = Buffer.from(found[1]);
    // A web font of another origin is loaded only where its host allows it, as font hosts do.
    res.writeHead(200, { 'Content-Type': found[0], 'Content-Length': body.length,
                         'Access-Control-Allow-Origin': '*' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, address, () => resolve({ server, requests, files,
      url: `http://${address}:${server.address().port}` }));
  });
}

function runSitegrab(argv) {
  return new Promise((resolve, reject) => {
    const child = spawn(sitegrab, argv, { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const hardLimit = setTimeout(() => child.kill('SIGKILL'), 120000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(hardLimit);
      resolve({ code, stderr });
    });
  });
}

const hosts = {};
for (const [name, address] of Object.entries(kAddresses)) {
  hosts[name] = await listen(address, {});
}
const urls = Object.fromEntries(Object.entries(hosts).map(([name, h]) => [name, h.url]));
for (const [name, files] of Object.entries(filesOf(urls))) hosts[name].files.current = files;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-hosts-'));
const { browser, close } = await launchBrowser();
let failed = false;
try {
  const out = path.join(tmp, 'copy');
  const mirror = path.join(out, '采集网站');
  const run = await runSitegrab(['--web', '-k', '-q', '-o', out, `${urls.site}/index.html`]);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(hosts.other.requests, [], 'the linked site was asked for something');
  assert.ok(!hosts.cdn.requests.includes('/page.html'), 'the frame\'s page link was followed');

  const result = await checkMirror({ root: mirror, siteUrl: `${urls.site}/`, browser });
  const figures = JSON.stringify({ ...result, faults: undefined });
  assert.equal(result.networkRequests, 0, `${figures}\n${result.faults.join('\n')}`);
  assert.equal(result.failedResources, 0, `${figures}\n${result.faults.join('\n')}`);
  assert.equal(result.brokenImages, 0, `${figures}\n${result.faults.join('\n')}`);

  for (const name of ['index.html', 'about.html']) {
    const short = { height: 500 };
    const live = await screenshot(browser, `${urls.site}/${name}`, false, short);
    const copy = await screenshot(browser, pathToFileURL(path.join(mirror, name)).href, true, short);
    assert.deepEqual(copy.leftDisk, [], `${name}: requests left the disk`);
    assert.deepEqual(live.fonts, ['Web Serif loaded'], `${name}: the live page's font`);
    assert.deepEqual(copy.fonts, live.fonts, `${name}: the copy's font`);
    if (!copy.png.equals(live.png)) {
      fs.writeFileSync(path.join(os.tmpdir(), `sitegrab-hosts-live-${name}.png`), live.png);
      fs.writeFileSync(path.join(os.tmpdir(), `sitegrab-hosts-copy-${name}.png`), copy.png);
      assert.fail(`${name}: the copy does not look as the live page (both written to ${os.tmpdir()})`);
    }
    console.log(`ok   ${name}: the copy from disk looks as the live page`);
  }
  assert.deepEqual(hosts.other.requests, [], 'the linked site was asked for something');
} catch (error) {
  failed = true;
  console.log(`FAIL ${error.stack ?? error}`);
} finally {
  await close();
  for (const h of Object.values(hosts)) h.server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
if (failed) process.exit(1);
console.log('all passed');
