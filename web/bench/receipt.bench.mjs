// Receipt speed in headless Chromium, run by hand: node bench/receipt.bench.mjs
// Prints, per receipt height, the median time of drawing, reading the pixels,
// converting them to the ESC/POS raster, and the whole renderReceipt; beside it
// the @point-of-sale/receipt-printer-encoder package encoding the same pixels as
// a raster image in the same page, and the ratios between the two.
// Goals: conversion at least 10 times faster than the encoder's; the whole
// 445-row receipt under 10 ms after warm-up.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const web = path.resolve(import.meta.dirname, '..');
const require = createRequire(import.meta.url);
const iterations = Number(process.env.ITERATIONS ?? 60);
const warmup = Number(process.env.WARMUP ?? 15);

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
  const results = await page.evaluate(({ iterations, warmup }) => window.receiptBench.run(iterations, warmup), { iterations, warmup });
  const ms = (v) => v.toFixed(2).padStart(8);
  console.log(`receipt in headless Chromium, medians of ${iterations} runs after ${warmup} warm-up runs (taller receipt: a quarter of that)`);
  console.log('rows   draw ms  read ms  conv ms total ms  encoder ms  encoder/conv  total/10ms  our bytes  encoder bytes');
  for (const r of results) {
    console.log(
      `${String(r.rows).padStart(4)} ${ms(r.draw)} ${ms(r.read)} ${ms(r.convert)} ${ms(r.total)} ${ms(r.encoder).padStart(11)} ${(r.encoder / r.convert).toFixed(1).padStart(12)}x ${(r.total / 10).toFixed(2).padStart(10)}  ${String(r.ourBytes).padStart(9)}  ${String(r.encoderBytes).padStart(13)}`,
    );
  }
  const small = results[0];
  console.log(`conversion ${(small.encoder / small.convert).toFixed(1)}x faster than the encoder (goal ≥ 10x): ${small.encoder / small.convert >= 10 ? 'met' : 'NOT met'}`);
  console.log(`445-row receipt in ${small.total.toFixed(2)} ms (goal < 10 ms): ${small.total < 10 ? 'met' : 'NOT met'}`);
} finally {
  await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
