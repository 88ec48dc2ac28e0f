// Receipt speed in both engines, run by hand under a display with the
// program built: bash scripts/with-display.sh node web/bench/receipt.bench.mjs
// The same page script runs in headless Chromium and in WebKitGTK inside the
// program (driven through WebKitWebDriver, its own start page and fonts).
// Prints, per engine and receipt height, the time of making the white surface,
// drawing the rows' text on it, reading the pixels back, converting them to
// the ESC/POS raster (these two for the whole picture at once, as the encoder
// is given it; renderReceipt reads and converts a strip of rows at a time),
// and the whole renderReceipt (median and fastest batch);
// beside it the @point-of-sale/receipt-printer-encoder package encoding the
// same pixels as a raster image in the same page, and the ratio between the
// two; each side converts a copy of its own of the pixels (the encoder
// changes the pixels it is given). Beside the receipt, the same for a dense
// grey image of the receipt's size. Receipts: the example (one item line),
// the same with ten item lines, and a tall one. Figures are medians of batch
// means (WebKitGTK's clock ticks in whole milliseconds). Also the page's very
// first conversion, timed alone before any warm-up (once the page has made
// its preparations for it ahead, as a cashier's first receipt finds it), in
// FIRST_PAGES fresh pages (the median counts), against the warm ones.
// Other work on the machine slows every step, so the load average is printed
// with them; the goals are judged on the median.
// Goals: conversion at least 20 times faster than the encoder's on the
// receipt, at least 10 times on the dense grey image; the whole one-item
// receipt under 2 ms and the ten-item receipt at most 3 ms warm in WebKitGTK;
// the first conversion in a page costs no more than later ones (within one
// tick of WebKitGTK's clock).
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const web = path.resolve(import.meta.dirname, '..');
const require = createRequire(import.meta.url);
const runs = Number(process.env.RUNS ?? 40);
const batches = Number(process.env.BATCHES ?? 7);
const warmup = Number(process.env.WARMUP ?? 15);
// Pages whose first conversion is timed: one sample each, on a clock that in
// WebKitGTK ticks in whole milliseconds, so the median of several counts.
const firstPages = Number(process.env.FIRST_PAGES ?? 7);

const script = (
  await build({
    entryPoints: [path.join(web, 'bench', 'receipt-bench-page.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify: true,
    tsconfig: path.join(web, 'tsconfig.json'),
    define: { 'process.env.NEXT_PUBLIC_TARNEL_API_URL': '""' },
    logLevel: 'error',
  })
).outputFiles[0].text;

const vazirmatn = path.dirname(require.resolve('vazirmatn/package.json'));
const files = {
  '/': { body: '<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8"><link rel="stylesheet" href="/brand-fonts/brand-fonts.css"><script src="/bench.js"></script></head><body></body></html>', type: 'text/html' },
  '/bench.js': { body: script, type: 'text/javascript' },
  '/brand-fonts/brand-fonts.css': { body: readFileSync(path.join(web, 'public', 'brand-fonts', 'brand-fonts.css')), type: 'text/css' },
  '/brand-fonts/Vazirmatn-Variable.woff2': { body: readFileSync(path.join(vazirmatn, 'fonts', 'webfonts', 'Vazirmatn[wght].woff2')), type: 'font/woff2' },
};

const ms = (v) => v.toFixed(2).padStart(8);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function report(engine, results) {
  console.log(`receipt in ${engine}: medians of ${batches} batches of ${runs} runs after ${warmup} warm-up runs (one item, ten items; the tall receipt: an eighth of the runs)`);
  console.log('rows surface ms  text ms  read ms  conv ms total ms  best ms  encoder ms  encoder/conv  our bytes  encoder bytes  grey conv ms  grey encoder ms  encoder/conv');
  for (const r of results) {
    console.log(
      `${String(r.rows).padStart(4)}   ${ms(r.surface)} ${ms(r.text)} ${ms(r.read)} ${ms(r.convert)} ${ms(r.total)} ${ms(r.bestTotal)} ${ms(r.encoder).padStart(11)} ${(r.encoder / r.convert).toFixed(1).padStart(12)}x  ${String(r.ourBytes).padStart(9)}  ${String(r.encoderBytes).padStart(13)}  ${ms(r.greyConvert).padStart(12)}  ${ms(r.greyEncoder).padStart(15)}  ${(r.greyEncoder / r.greyConvert).toFixed(1).padStart(11)}x`,
    );
  }
}

async function inChromium() {
  const userDataDir = mkdtempSync(path.join(os.tmpdir(), 'tarnel-bench-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.TARNEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      const file = url.origin === 'http://tarnel.test' ? files[url.pathname] : undefined;
      return file ? route.fulfill({ status: 200, body: file.body, contentType: file.type }) : route.fulfill({ status: 404, body: '' });
    });
    await page.goto('http://tarnel.test/');
    const results = await page.evaluate(({ runs, batches, warmup }) => window.receiptBench.run(runs, batches, warmup), { runs, batches, warmup });
    const firsts = [results[0].firstConvert];
    for (let i = 1; i < firstPages; i++) {
      await page.reload();
      firsts.push(await page.evaluate(() => window.receiptBench.firstInPage()));
    }
    return Object.assign(results, { firsts });
  } finally {
    await context.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }
}

async function inWebKitGtk() {
  const { startSession } = await import('../../e2e/lib/webdriver.mjs');
  const session = await startSession();
  try {
    await session.setTimeouts({ script: 600000 });
    await session.navigate('tarnel://localhost/index.html');
    await session.executeSync(`${script}; return true;`);
    const results = await session.executeAsync(
      `const [runs, batches, warmup] = arguments;
      const done = arguments[arguments.length - 1];
      window.receiptBench.run(runs, batches, warmup).then(done, (e) => done({ error: String(e) }));`,
      runs,
      batches,
      warmup,
    );
    if (results.error) throw new Error(results.error);
    const firsts = [results[0].firstConvert];
    for (let i = 1; i < firstPages; i++) {
      await session.navigate('tarnel://localhost/index.html');
      await session.executeSync(`${script}; return true;`);
      const first = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
        window.receiptBench.firstInPage().then(done, (e) => done({ error: String(e) }));`,
      );
      if (first.error) throw new Error(first.error);
      firsts.push(first);
    }
    return Object.assign(results, { firsts });
  } finally {
    await session.close();
  }
}

console.log(`load average at the start: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.availableParallelism()} cores`);
const chromiumResults = await inChromium();
report('headless Chromium', chromiumResults);
let webkitResults = null;
try {
  webkitResults = await inWebKitGtk();
  report('WebKitGTK (the program)', webkitResults);
} catch (e) {
  console.log(`receipt in WebKitGTK: not measured (${e.message}); run under scripts/with-display.sh with the program built`);
}
for (const [engine, results] of [['Chromium', chromiumResults], ['WebKitGTK', webkitResults]]) {
  if (!results) continue;
  const small = results[0];
  const ratio = small.encoder / small.convert;
  const greyRatio = small.greyEncoder / small.greyConvert;
  console.log(
    `${engine}: conversion ${ratio.toFixed(1)}x faster than the encoder on the receipt (goal ≥ 20x): ${ratio >= 20 ? 'met' : 'NOT met'}; ` +
      `${greyRatio.toFixed(1)}x on a dense grey image of its size (goal ≥ 10x): ${greyRatio >= 10 ? 'met' : 'NOT met'}; ${small.rows}-row receipt ${small.total.toFixed(2)} ms warm`,
  );
}
for (const [engine, results] of [['Chromium', chromiumResults], ['WebKitGTK', webkitResults]]) {
  if (!results) continue;
  const [one] = results;
  const tick = engine === 'WebKitGTK' ? 1 : 0.1;
  const first = median(results.firsts);
  console.log(
    `${engine}: the first conversion in a page (prepared ahead), median of ${results.firsts.length} pages ${first.toFixed(2)} ms ` +
      `(each: ${results.firsts.map((v) => v.toFixed(2)).join(' ')}), warm ${one.convert.toFixed(2)} ms ` +
      `(goal: no more than later ones, within ${tick} ms of clock): ${first <= one.convert + tick ? 'met' : 'NOT met'}`,
  );
}
if (webkitResults) {
  const [one, ten] = webkitResults;
  console.log(`${one.rows}-row receipt (one item) in WebKitGTK ${one.total.toFixed(2)} ms warm, fastest batch ${one.bestTotal.toFixed(2)} ms (goal < 2 ms): ${one.total < 2 ? 'met' : 'NOT met'}`);
  console.log(`${ten.rows}-row receipt (ten items) in WebKitGTK ${ten.total.toFixed(2)} ms warm, fastest batch ${ten.bestTotal.toFixed(2)} ms (goal ≤ 3 ms): ${ten.total <= 3 ? 'met' : 'NOT met'}`);
} else {
  console.log('one-item and ten-item receipts in WebKitGTK (goals < 2 ms and ≤ 3 ms): not measured');
}
console.log(`load average at the end: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
