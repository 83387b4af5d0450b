// Opens the pages of a mirror from file:// in headless Chromium with every network request
// refused, and reports what a reader offline would meet: requests that tried to leave the disk,
// resources that failed, images that did not decode, local links to files that are not there,
// and links that go to the web although the mirror holds their target.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL, fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export function findChromium() {
  if (process.env.SITEGRAB_CHROMIUM) return process.env.SITEGRAB_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH: try the next name
    }
  }
  throw new Error('no chromium on PATH (install Debian\'s chromium, or set SITEGRAB_CHROMIUM)');
}

export async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sitegrab-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`,
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Every .html/.htm file below root (and query pages stored with .html), sorted.
export function pagesOf(root) {
  const pages = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.html?$/i.test(entry.name)) pages.push(full);
    }
  };
  walk(root);
  return pages.sort();
}

// The mirror files an http URL of the site may be stored as, by the layouts both sitegrab and
// wget -nH -E use: the decoded path, a folder's index.html, a page with .html added.
function storedCandidates(root, siteUrl, href) {
  let url;
  try {
    url = new URL(href);
  } catch {
    return [];
  }
  const site = new URL(siteUrl);
  if (url.host !== site.host) return [];
  let rel;
  try {
    rel = decodeURIComponent(url.pathname);
  } catch {
    rel = url.pathname;
  }
  const base = path.join(root, rel) + url.search;
  const candidates = [base + '.html'];
  if (rel.endsWith('/')) candidates.push(path.join(base, 'index.html'));
  else candidates.push(base);
  return candidates;
}

function fileExists(href) {
  try {
    const file = fileURLToPath(href.split('#')[0]);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Checks the pages (all of root's, or those given); returns figures and the first few faults.
export async function checkMirror({ root, siteUrl, pages, browser, maxFaults = 20 }) {
  const list = pages ?? pagesOf(root);
  const result = {
    pages: list.length, opened: 0, notHtml: 0, networkRequests: 0, failedResources: 0,
    images: 0, brokenImages: 0, stylesheets: 0, localLinks: 0, brokenLocalLinks: 0,
    webLinks: 0, webLinksToStored: 0, faults: [],
  };
  const fault = (text) => {
    if (result.faults.length < maxFaults) result.faults.push(text);
  };
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  let current = '';
  page.on('request', (request) => {
    if (request.url().startsWith('file:')) {
      request.continue();
    } else {
      result.networkRequests += 1;
      fault(`${current}: request left the disk: ${request.url()}`);
      request.abort('blockedbyclient');
    }
  });
  page.on('requestfailed', (request) => {
    if (!request.url().startsWith('file:')) return;
    // A load the page's scripts start late is cut off by the next page's navigation: only a
    // file that is not there counts.
    if (fileExists(request.url())) return;
    result.failedResources += 1;
    fault(`${current}: failed: ${request.url()}`);
  });
  for (const file of list) {
    current = path.relative(root, file);
    try {
      await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 30000 });
    } catch (error) {
      fault(`${current}: not opened: ${error.message}`);
      continue;
    }
    result.opened += 1;
    const seen = await page.evaluate(() => {
      const hrefs = [];
      for (const a of document.querySelectorAll('a[href], area[href]')) hrefs.push(a.href);
      for (const l of document.querySelectorAll('link[href]')) hrefs.push(l.href);
      const images = [...document.images].map((img) => ({
        src: img.currentSrc || img.src,
        ok: img.complete && img.naturalWidth > 0,
      }));
      return {
        contentType: document.contentType,
        hrefs,
        images,
        sheets: document.styleSheets.length,
      };
    });
    if (seen.contentType !== 'text/html') {
      result.notHtml += 1;
      fault(`${current}: opened as ${seen.contentType}`);
    }
    result.stylesheets += seen.sheets;
    for (const image of seen.images) {
      result.images += 1;
      if (!image.ok) {
        result.brokenImages += 1;
        fault(`${current}: image did not decode: ${image.src}`);
      }
    }
    for (const href of [...seen.hrefs, ...seen.images.map((i) => i.src)]) {
      if (href.startsWith('file:')) {
        result.localLinks += 1;
        if (!fileExists(href)) {
          result.brokenLocalLinks += 1;
          fault(`${current}: local link to no file: ${href}`);
        }
      } else if (/^https?:/i.test(href)) {
        result.webLinks += 1;
        if (siteUrl && storedCandidates(root, siteUrl, href).some((f) => fs.existsSync(f))) {
          result.webLinksToStored += 1;
          fault(`${current}: web link to a stored target: ${href}`);
        }
      }
    }
  }
  await page.close();
  return result;
}

// The page as it shows once loaded (by waitUntil), its fonts too; offline, every request off the
// disk refused and named in leftDisk.
export async function screenshot(browser, url, offline, { height = 600, waitUntil = 'load' } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height });
  const leftDisk = [];
  if (offline) {
    await page.setRequestInterception(true);
    page.on('request', (r) => {
      if (r.url().startsWith('file:')) return r.continue();
      leftDisk.push(r.url());
      return r.abort('blockedbyclient');
    });
  }
  try {
    await page.goto(url, { waitUntil, timeout: 30000 });
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((f) => `${f.family} ${f.status}`);
    });
    return { png: await page.screenshot({ type: 'png' }), fonts, leftDisk };
  } finally {
    await page.close();
  }
}

// Opens one page and returns what the script computes in it (for single checks in tests).
export async function evaluateIn(browser, file, fn, ...args) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (r) => (r.url().startsWith('file:') ? r.continue() : r.abort('blockedbyclient')));
  try {
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 30000 });
    return await page.evaluate(fn, ...args);
  } finally {
    await page.close();
  }
}

// Command line: node mirror_check.mjs --mirror DIR [--site URL] [--sample N]
if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const root = value('--mirror');
  if (!root) {
    console.error('usage: node mirror_check.mjs --mirror DIR [--site URL] [--sample N]');
    process.exit(2);
  }
  let pages = pagesOf(root);
  const sample = Number(value('--sample') ?? 0);
  if (sample > 0 && pages.length > sample) {
    // Evenly spread, the same pages every run.
    const step = pages.length / sample;
    pages = Array.from({ length: sample }, (_, i) => pages[Math.floor(i * step)]);
  }
  const { browser, close } = await launchBrowser();
  try {
    const result = await checkMirror({ root, siteUrl: value('--site'), pages, browser });
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await close();
  }
}
