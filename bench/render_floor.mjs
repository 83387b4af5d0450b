// The floor of a browser-driven copy: a plain puppeteer-core script that loads each page of a
// list in headless Chromium, JOBS at a time, waits as --render does for the load and a quiet
// network (puppeteer's networkidle0: no request for 500 ms), and saves the page's outer HTML. It
// does not scroll, where --render scrolls each page to its end before its quiet wait.
//
//   node bench/render_floor.mjs --list FILE --out DIR [--jobs 4]
//
// FILE holds one URL a line. puppeteer-core is the one the browser tests pin (tests/browser).

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const puppeteer = require('puppeteer-core');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const urls = fs.readFileSync(option('--list'), 'utf8').split('\n').filter(Boolean);
const out = option('--out');
const jobs = Number(option('--jobs', '4'));

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-floor-'));
const launchArgs = [`--user-data-dir=${userDataDir}`, '--no-first-run', '--disable-gpu'];
if (process.getuid?.() === 0) launchArgs.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true, args: launchArgs,
});
let next = 0;
let failed = 0;
async function worker() {
  while (next < urls.length) {
    const url = urls[next++];
    const page = await browser.newPage();
    try {
      await page.goto(url, { waitUntil: 'networkidle0', timeout: 10000 });
      const html = await page.evaluate(() => document.documentElement.outerHTML);
      const file = path.join(out, new URL(url).pathname);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file.endsWith('/') ? path.join(file, 'index.html') : file, html);
    } catch (error) {
      failed += 1;
      console.error(`${url}: ${error.message}`);
    } finally {
      await page.close();
    }
  }
}
await Promise.all(Array.from({ length: jobs }, worker));
await browser.close();
fs.rmSync(userDataDir, { recursive: true, force: true });
console.log(`${urls.length} pages, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
