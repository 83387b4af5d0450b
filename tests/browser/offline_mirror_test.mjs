// Converted mirrors (-k) opened from disk in headless Chromium with every network request
// refused: the fixture site copied by the seed profile and by --web, and a run stopped by Ctrl-C.
//
//   node offline_mirror_test.mjs --sitegrab PATH
//
// The site is served on 127.0.0.1 by this script ({{HOST}} in a file becomes the server's host).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checkMirror, evaluateIn, launchBrowser, pagesOf } from './mirror_check.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const siteDir = path.join(here, 'site');
const args = process.argv.slice(2);
const sitegrab = args[args.indexOf('--sitegrab') + 1];
if (!sitegrab || !fs.existsSync(sitegrab)) {
  console.error('usage: node offline_mirror_test.mjs --sitegrab PATH');
  process.exit(2);
}

const kTypes = {
  '.htm': 'text/html', '.html': 'text/html', '.asp': 'text/html', '.css': 'text/css',
  '.gif': 'image/gif', '.png': 'image/png', '.zip': 'application/zip',
};
const kSlowPages = 40;

// The percent-decoded path as bytes, so a name in any encoding finds its file.
function decodedPath(pathname) {
  const bytes = [];
  for (let i = 0; i < pathname.length; i++) {
    if (pathname[i] === '%' && /^[0-9a-fA-F]{2}$/.test(pathname.slice(i + 1, i + 3))) {
      bytes.push(parseInt(pathname.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(pathname[i], 'latin1'));
    }
  }
  return Buffer.from(bytes).toString('latin1');
}

function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const host = req.headers.host;
    const pathname = req.url.split('?')[0];
    // /slow/pN.htm: a long chain of pages answered slowly, for the stopped run.
    const slow = /^\/slow\/p(\d+)\.htm$/.exec(pathname);
    if (slow) {
      const n = Number(slow[1]);
      const next = [n + 1, n + 2].filter((k) => k < kSlowPages);
      const body = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>p' + n +
        '</title></head><body>' + next.map((k) => `<a href="p${k}.htm">p${k}</a> `).join('') +
        `<a href="/slow/data${n}.zip">data</a> <a href="/slow/p0.htm#top">first</a></body></html>`;
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(body);
      }, 150);
      return;
    }
    // A web font service's stylesheet: no extension, known by its type alone.
    if (pathname === '/fonts/css') {
      res.writeHead(200, { 'Content-Type': 'text/css' });
      res.end('body { color: rgb(4, 5, 6) }');
      return;
    }
    let file = path.join(siteDir, decodedPath(pathname));
    if (!file.startsWith(siteDir)) {
      res.writeHead(403).end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!fs.existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/html' }).end('<html>not found</html>');
      return;
    }
    let body = fs.readFileSync(file);
    const type = kTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
    if (type.startsWith('text/')) {
      body = Buffer.from(body.toString('latin1').replaceAll('{{HOST}}', host), 'latin1');
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port }));
  });
}

function runSitegrab(argv, { stopWhen } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(sitegrab, argv, { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    let timer;
    if (stopWhen) {
      // Bounded: at most 60 s of polling, then the run is stopped whatever it did.
      let polls = 0;
      timer = setInterval(() => {
        if (stopWhen() || ++polls > 600) {
          clearInterval(timer);
          child.kill('SIGINT');
        }
      }, 100);
    }
    const hardLimit = setTimeout(() => child.kill('SIGKILL'), 240000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearInterval(timer);
      clearTimeout(hardLimit);
      resolve({ code, signal, stderr });
    });
  });
}

const failures = [];
async function test(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}\n${error.stack ?? error}`);
  }
}

function expectClean(result, what) {
  const figures = { ...result };
  delete figures.faults;
  const message = `${what}: ${JSON.stringify(figures)}\n  ${result.faults.join('\n  ')}`;
  assert.equal(result.networkRequests, 0, message);
  assert.equal(result.failedResources, 0, message);
  assert.equal(result.brokenImages, 0, message);
  assert.equal(result.brokenLocalLinks, 0, message);
  assert.equal(result.webLinksToStored, 0, message);
  assert.equal(result.notHtml, 0, message);
  assert.equal(result.opened, result.pages, message);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-browser-'));
const { server, port } = await startServer();
const site = `http://127.0.0.1:${port}/`;
const { browser, close } = await launchBrowser();

try {
  for (const [profile, extra] of [['seed', []], ['web', ['--web']]]) {
    const out = path.join(tmp, profile);
    const mirror = path.join(out, '采集网站');
    await test(`${profile}: the converted mirror reads offline`, async () => {
      const run = await runSitegrab([...extra, '-k', '-q', '-o', out, `${site}index.htm`]);
      assert.equal(run.code, 0, run.stderr);
      const result = await checkMirror({ root: mirror, siteUrl: site, browser });
      expectClean(result, profile);
      assert.ok(result.pages >= 7 && result.images >= 6 && result.localLinks >= 20,
                JSON.stringify(result));
    });

    await test(`${profile}: stylesheets apply and images decode`, async () => {
      const seen = await evaluateIn(browser, path.join(mirror, 'index.htm'), () => ({
        color: getComputedStyle(document.body).color,
        widths: [...document.images].map((i) => i.naturalWidth),
      }));
      assert.equal(seen.color, 'rgb(1, 2, 3)');
      assert.deepEqual(seen.widths, [1, 2]);
    });

    await test(`${profile}: a query page and a folder page open as HTML from their links`, async () => {
      const links = await evaluateIn(browser, path.join(mirror, 'index.htm'), () => ({
        query: document.getElementById('query').href,
        folder: document.getElementById('folder').href,
      }));
      assert.match(links.query, /\/news\/list\.asp%3Fpage%3D2\.html$/);
      assert.match(links.folder, /\/docs\/index\.html$/);
      for (const [href, id] of [[links.query, 'q'], [links.folder, 'folder']]) {
        const seen = await evaluateIn(browser, fileURLToPath(href), (i) => ({
          type: document.contentType,
          found: document.getElementById(i) !== null,
        }), id);
        assert.deepEqual(seen, { type: 'text/html', found: true }, href);
      }
    });

    await test(`${profile}: a GBK page stays GBK and its links work`, async () => {
      const stored = fs.readFileSync(path.join(mirror, 'gbk.htm'));
      const original = fs.readFileSync(path.join(siteDir, 'gbk.htm'));
      // The page's own text is the same bytes; only link values changed.
      const text = Buffer.from('这是一个中文网页。', 'utf8');
      assert.ok(!stored.includes(text), 'stored as UTF-8');
      const gbkText = original.subarray(original.indexOf('<p id="text">') + 13,
                                        original.indexOf('</p>'));
      assert.ok(stored.includes(gbkText));
      const seen = await evaluateIn(browser, path.join(mirror, 'gbk.htm'), () => ({
        charset: document.characterSet,
        title: document.title,
        links: [...document.links].map((a) => a.href),
      }));
      assert.equal(seen.charset, 'GBK');
      assert.equal(seen.title, '中文网页');
      assert.equal(seen.links.length, 2);
      for (const href of seen.links) {
        assert.ok(href.startsWith('file:') && fs.existsSync(fileURLToPath(href)), href);
      }
    });
  }

  // Not linked from the home page: the seed's rules read no srcset.
  await test('web: the candidates a browser picks from srcset and picture load from disk', async () => {
    const out = path.join(tmp, 'pictures');
    const mirror = path.join(out, '采集网站');
    const run = await runSitegrab(['--web', '-k', '-q', '-o', out, `${site}pictures.htm`]);
    assert.equal(run.code, 0, run.stderr);
    const page = path.join(mirror, 'pictures.htm');
    expectClean(await checkMirror({ root: mirror, siteUrl: site, pages: [page], browser }),
                'pictures');
    const seen = await evaluateIn(browser, page, () =>
      [...document.images].map((i) => [i.id, i.currentSrc, i.naturalWidth]));
    // Which candidate Chromium takes may depend on its cache: any, so long as it is stored (and
    // no candidate is so dense that its width rounds to 0).
    for (const [id, src, width] of seen) {
      assert.ok(src.startsWith(pathToFileURL(mirror).href) && fs.existsSync(fileURLToPath(src)),
                `${id}: ${src}`);
      assert.ok(width > 0, id);  // decoded (with a w descriptor the width is scaled)
    }
    assert.equal(seen.length, 3);
  });

  // Chromium applies a stylesheet from disk only when its name says it is one: -E gives it ".css".
  await test('web: -E makes a stylesheet named without .css apply offline', async () => {
    const colorOf = async (extra) => {
      const out = path.join(tmp, `extless${extra.length}`);
      const mirror = path.join(out, '采集网站');
      const run = await runSitegrab(['--web', '-k', ...extra, '-q', '-o', out,
                                     `${site}extless.htm`]);
      assert.equal(run.code, 0, run.stderr);
      const page = path.join(mirror, 'extless.htm');
      expectClean(await checkMirror({ root: mirror, siteUrl: site, pages: [page], browser }),
                  `extless ${extra}`);
      return evaluateIn(browser, page, () => ({
        color: getComputedStyle(document.body).color,
        sheet: document.querySelector('link').getAttribute('href'),
      }));
    };
    assert.deepEqual(await colorOf(['-E']),
                     { color: 'rgb(4, 5, 6)', sheet: 'fonts/css%3Ffamily%3DRoboto.css' });
    // Without it the copy holds the sheet, and the browser will not apply it.
    assert.deepEqual(await colorOf([]),
                     { color: 'rgb(0, 0, 0)', sheet: 'fonts/css%3Ffamily%3DRoboto' });
  });

  await test('seed: a run stopped by Ctrl-C leaves a consistent mirror', async () => {
    const out = path.join(tmp, 'stopped');
    const mirror = path.join(out, '采集网站');
    const run = await runSitegrab(['-k', '-q', '-o', out, `${site}slow/p0.htm`], {
      stopWhen: () => fs.existsSync(mirror) && pagesOf(mirror).length >= 5,
    });
    assert.equal(run.code, 130, run.stderr);
    const pages = pagesOf(mirror);
    assert.ok(pages.length >= 5 && pages.length < kSlowPages, `${pages.length} pages`);
    const result = await checkMirror({ root: mirror, siteUrl: site, browser });
    expectClean(result, 'stopped');
    // The pages not reached and the files never downloaded are on the web, not dangling.
    assert.ok(result.webLinks > 0 && result.localLinks > 0, JSON.stringify(result));
    const first = fs.readFileSync(path.join(mirror, 'slow', 'p0.htm'), 'utf8');
    assert.match(first, new RegExp(`href="http://127\\.0\\.0\\.1:${port}/slow/data0\\.zip"`));
  });
} finally {
  await close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
console.log('all passed');
