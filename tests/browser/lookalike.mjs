// Opens pages of a live site and of one or more copies of it (from file://, every request off
// the disk refused) in headless Chromium at one viewport, screenshots each whole page and counts
// the pixels that differ: what a reader would see change between the site and its copy.
//
//   node lookalike.mjs --site URL --mirror [NAME=]DIR [--mirror NAME=DIR]... [--sample 40]
//       [--pages-file FILE] [--write-pages FILE] [--shots DIR] [--json FILE]
//
// The pages are paths relative to the site's root (and to each mirror): those of --pages-file
// (one a line), or --sample N taken evenly from the first mirror's pages (0: all of them).
// --write-pages saves the list used, so another run compares the very same pages. --shots keeps
// the two screenshots of every page worse than 0.5%. The live page may only ask the site's own host.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { launchBrowser, pagesOf, checkMirror } from './mirror_check.mjs';

const viewport = { width: 1280, height: 800 };
const within = 0.005;

// Decodes the PNGs Chromium writes (8-bit RGB or RGBA, not interlaced) to RGBA pixels.
export function decodePng(buffer) {
  const signature = '89504e470d0a1a0a';
  if (buffer.subarray(0, 8).toString('hex') !== signature) throw new Error('not a PNG');
  let width = 0, height = 0, colorType = 0;
  const idat = [];
  for (let at = 8; at + 8 <= buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const data = buffer.subarray(at + 8, at + 8 + length);
    if (data.length !== length) throw new Error('PNG chunk cut short');
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const depth = data[8];
      colorType = data[9];
      if (depth !== 8 || (colorType !== 2 && colorType !== 6) || data[12] !== 0) {
        throw new Error(`PNG kind not read here (depth ${depth}, colour ${colorType}, interlace ${data[12]})`);
      }
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!width || !height) throw new Error('PNG without IHDR');
  const channels = colorType === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (raw.length < (stride + 1) * height) throw new Error('PNG data cut short');
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const out = y * stride;
    for (let x = 0; x < stride; x += 1) {
      const a = x >= channels ? rows[out + x - channels] : 0;
      const b = y > 0 ? rows[out + x - stride] : 0;
      const c = x >= channels && y > 0 ? rows[out + x - stride - channels] : 0;
      let value = raw[src + x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`PNG filter ${filter}`);
      rows[out + x] = value & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0, j = 0; i < rows.length; i += channels, j += 4) {
    rgba[j] = rows[i];
    rgba[j + 1] = rows[i + 1];
    rgba[j + 2] = rows[i + 2];
    rgba[j + 3] = channels === 4 ? rows[i + 3] : 255;
  }
  return { width, height, rgba };
}

// The share of pixels that differ, over the larger of the two sizes: a part the copy lacks or
// adds (a page longer or shorter) counts as differing.
export function differingShare(a, b) {
  const width = Math.max(a.width, b.width);
  const height = Math.max(a.height, b.height);
  const commonWidth = Math.min(a.width, b.width);
  const commonHeight = Math.min(a.height, b.height);
  let same = 0;
  for (let y = 0; y < commonHeight; y += 1) {
    const ra = y * a.width * 4;
    const rb = y * b.width * 4;
    for (let x = 0; x < commonWidth * 4; x += 4) {
      if (a.rgba.readUInt32LE(ra + x) === b.rgba.readUInt32LE(rb + x)) same += 1;
    }
  }
  const total = width * height;
  return { differing: total - same, total, share: total ? (total - same) / total : 0 };
}

// One page's whole-page screenshot after load and a quiet network, fonts loaded. `allowed`
// says which requests may go out; the others are refused and counted.
async function shoot(browser, url, allowed) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const refused = [];
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (allowed(r.url())) return r.continue();
    refused.push(r.url());
    return r.abort('blockedbyclient');
  });
  try {
    await page.goto(url, { waitUntil: ['load', 'networkidle0'], timeout: 30000 });
    await page.evaluate(async () => {
      await document.fonts.ready;
    });
    const png = await page.screenshot({ type: 'png', fullPage: true });
    return { image: decodePng(Buffer.from(png)), png, refused };
  } finally {
    await page.close();
  }
}

function liveUrlOf(site, rel) {
  return new URL(rel.split(path.sep).map(encodeURIComponent).join('/'), site).href;
}

function sampleOf(pages, n) {
  if (!(n > 0) || pages.length <= n) return pages;
  const step = pages.length / n;
  return Array.from({ length: n }, (_, i) => pages[Math.floor(i * step)]);
}

const percent = (share) => `${(share * 100).toFixed(2)}%`;

// Compares every page of `pages` live and in each mirror; returns one summary per mirror.
export async function compare({ site, mirrors, pages, browser, shots }) {
  const siteHost = new URL(site).host;
  const liveAllowed = (u) => {
    try {
      return new URL(u).host === siteHost;
    } catch {
      return u.startsWith('data:');
    }
  };
  const offlineAllowed = (u) => u.startsWith('file:') || u.startsWith('data:');
  const results = mirrors.map((m) => ({ ...m, rows: [] }));
  for (const rel of pages) {
    let live;
    try {
      live = await shoot(browser, liveUrlOf(site, rel), liveAllowed);
    } catch (error) {
      for (const r of results) r.rows.push({ page: rel, share: null, note: `live not opened: ${error.message}` });
      continue;
    }
    for (const r of results) {
      const file = path.join(r.dir, rel);
      if (!fs.existsSync(file)) {
        r.rows.push({ page: rel, share: 1, note: 'not in the copy' });
        continue;
      }
      let copy;
      try {
        copy = await shoot(browser, pathToFileURL(file).href, offlineAllowed);
      } catch (error) {
        r.rows.push({ page: rel, share: 1, note: `not opened: ${error.message}` });
        continue;
      }
      const { share } = differingShare(live.image, copy.image);
      const row = { page: rel, share, refused: copy.refused.length };
      if (live.image.height !== copy.image.height) row.note = `height ${live.image.height} live, ${copy.image.height} copy`;
      if (copy.refused.length) row.firstRefused = copy.refused[0];
      r.rows.push(row);
      if (shots && share > within) {
        const base = path.join(shots, r.name, rel.replace(/[\\/]/g, '__'));
        fs.mkdirSync(path.dirname(base), { recursive: true });
        fs.writeFileSync(`${base}.live.png`, live.png);
        fs.writeFileSync(`${base}.copy.png`, copy.png);
      }
    }
  }
  for (const r of results) {
    const measured = r.rows.filter((row) => row.share !== null);
    r.compared = measured.length;
    r.identical = measured.filter((row) => row.share === 0).length;
    r.within = measured.filter((row) => row.share > 0 && row.share <= within).length;
    r.worse = measured.filter((row) => row.share > within).sort((x, y) => y.share - x.share);
    const present = pages.map((rel) => path.join(r.dir, rel)).filter((f) => fs.existsSync(f));
    r.check = await checkMirror({ root: r.dir, siteUrl: site, pages: present, browser });
  }
  return results;
}

export function printTable(results) {
  const lines = [
    '| copy | compared | identical | within 0.5% | worse | refused requests | failed files | broken images | links to no file | web links to stored |',
    '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|',
  ];
  for (const r of results) {
    const c = r.check;
    lines.push(`| ${r.name} | ${r.compared} | ${r.identical} | ${r.within} | ${r.worse.length} | ${c.networkRequests} | ${c.failedResources} | ${c.brokenImages} | ${c.brokenLocalLinks} | ${c.webLinksToStored} |`);
  }
  console.log(lines.join('\n'));
  for (const r of results) {
    if (r.worse.length === 0) continue;
    console.log(`\n${r.name}: worst pages`);
    for (const row of r.worse.slice(0, 5)) {
      const extra = [row.note, row.refused ? `${row.refused} refused, first ${row.firstRefused}` : ''].filter(Boolean).join('; ');
      console.log(`  ${percent(row.share)}  ${row.page}${extra ? `  (${extra})` : ''}`);
    }
    for (const fault of r.check.faults.slice(0, 5)) console.log(`  mirror_check: ${fault}`);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const args = process.argv.slice(2);
  const values = (name) => args.flatMap((a, i) => (a === name && i + 1 < args.length ? [args[i + 1]] : []));
  const value = (name) => values(name)[0];
  const site = value('--site');
  const mirrors = values('--mirror').map((m, i) => {
    const eq = m.indexOf('=');
    return eq > 0 ? { name: m.slice(0, eq), dir: m.slice(eq + 1) } : { name: `copy${i + 1}`, dir: m };
  });
  if (!site || mirrors.length === 0 || mirrors.some((m) => !fs.statSync(m.dir, { throwIfNoEntry: false })?.isDirectory())) {
    console.error('usage: node lookalike.mjs --site URL --mirror [NAME=]DIR [--mirror NAME=DIR]... [--sample N] [--pages-file FILE] [--write-pages FILE] [--shots DIR] [--json FILE]');
    process.exit(2);
  }
  const siteUrl = site.endsWith('/') ? site : `${site}/`;
  let pages;
  if (value('--pages-file')) {
    pages = fs.readFileSync(value('--pages-file'), 'utf8').split('\n').filter(Boolean);
  } else {
    const root = mirrors[0].dir;
    pages = sampleOf(pagesOf(root).map((f) => path.relative(root, f)), Number(value('--sample') ?? 40));
  }
  if (value('--write-pages')) fs.writeFileSync(value('--write-pages'), pages.map((p) => `${p}\n`).join(''));
  const { browser, close } = await launchBrowser();
  try {
    const results = await compare({ site: siteUrl, mirrors, pages, browser, shots: value('--shots') });
    printTable(results);
    if (value('--json')) {
      fs.writeFileSync(value('--json'), JSON.stringify(results.map(({ name, dir, compared, identical, within: w, worse, rows, check }) => ({ name, dir, compared, identical, within: w, worse: worse.length, rows, check })), null, 2));
    }
  } finally {
    await close();
  }
}
