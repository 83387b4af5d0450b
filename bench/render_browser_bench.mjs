// The same pages as render_browser_bench, through a plain puppeteer-core script: J pages at a
// time, each in a new tab of the one browser, every request answered from memory by request
// interception, networkidle0 (no request for 500 ms) after the load, then the outer HTML.
//
//   node bench/render_browser_bench.mjs [--pages N] [--tabs J]

import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const puppeteer = require('puppeteer-core');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const pages = option('--pages', 200);
const tabs = option('--tabs', 4);
const site = 'http://127.0.0.1:9/';
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64');

function pageBody(i) {
  return `<!DOCTYPE html><html><head><title>Page ${i}</title><link rel="stylesheet" href="/site.css"></head>` +
    `<body><h1>Page ${i}</h1><img src="/logo.png" alt="logo"><ul id="items"></ul>` +
    "<script>document.body.insertAdjacentHTML('afterbegin','<p class=notice>Written by script</p>');" +
    "fetch('/items.json').then(r=>r.json()).then(items=>{for(const i of items){const li=document.createElement('li');" +
    "li.textContent=i.name;document.getElementById('items').append(li);}});</script></body></html>";
}

function answer(request) {
  const url = request.url();
  const p = url.startsWith(site) ? url.slice(site.length - 1) : '';
  if (p.startsWith('/p/')) return { status: 200, contentType: 'text/html; charset=utf-8', body: pageBody(parseInt(p.slice(3), 10)) };
  if (p === '/site.css') return { status: 200, contentType: 'text/css', body: 'body{font-family:sans-serif}.notice{color:#a00}' };
  if (p === '/logo.png') return { status: 200, contentType: 'image/png', body: png };
  if (p === '/items.json') return { status: 200, contentType: 'application/json', body: '[{"name":"Apple"},{"name":"Pear"},{"name":"Plum"}]' };
  return null;
}

const started = performance.now();
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-floor-'));
const launchArgs = [`--user-data-dir=${userDataDir}`, '--no-first-run', '--disable-gpu'];
if (process.getuid?.() === 0) launchArgs.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, pipe: true, args: launchArgs });
const ready = performance.now();
let next = 0;
let failed = 0;
let bytes = 0;
async function worker() {
  while (next < pages) {
    const i = next++;
    const page = await browser.newPage();
    try {
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        const a = answer(request);
        if (a) request.respond(a); else request.abort('blockedbyclient');
      });
      await page.goto(`${site}p/${i}.html`, { waitUntil: 'networkidle0', timeout: 10000 });
      const html = await page.evaluate(() => document.documentElement.outerHTML);
      if (!html.includes('Written by script') || !html.includes('<li>Plum</li>')) failed += 1;
      bytes += html.length;
    } catch (error) {
      failed += 1;
      console.error(`page ${i}: ${error.message}`);
    } finally {
      await page.close();
    }
  }
}
await Promise.all(Array.from({ length: tabs }, worker));
const rendered = performance.now();
await browser.close();
fs.rmSync(userDataDir, { recursive: true, force: true });
const ended = performance.now();
const s = (ms) => (ms / 1000).toFixed(2);
console.log(`puppeteer: pages ${pages} tabs ${tabs} quiet 500 ms: wall ${s(ended - started)} s (start ${s(ready - started)}, ` +
  `renders ${s(rendered - ready)}, end ${s(ended - rendered)}), ${((rendered - ready) / pages).toFixed(1)} ms a page, ` +
  `${bytes} html bytes, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
