// Runs front-end modules in real headless Chromium. Pages are served from
// memory under a made-up origin, so nothing reaches any network.
import { readFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { build } from 'esbuild';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const WEB_ROOT = path.resolve(import.meta.dirname, '..');
export const REPO_ROOT = path.resolve(WEB_ROOT, '..');
export const ORIGIN = 'http://tarnel.test';
const CHROMIUM = process.env.TARNEL_CHROMIUM ?? '/usr/bin/chromium';

const require = createRequire(import.meta.url);

/**
 * The time a test that drives the browser has. A fresh page's first canvas
 * drawing alone took over 5 s (Vitest's default for a whole test) while every
 * core was busy; what these tests prove does not depend on how long they take.
 */
export const BROWSER_TEST_TIMEOUT_MS = 60_000;

/** Bundles one entry module (TypeScript, with the "@/" paths) into a browser script. */
export async function bundle(entry: string, extra: { minify?: boolean } = {}): Promise<string> {
  const result = await build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify: extra.minify ?? false,
    tsconfig: path.join(WEB_ROOT, 'tsconfig.json'),
    define: { 'process.env.NEXT_PUBLIC_TARNEL_API_URL': JSON.stringify(ORIGIN) },
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

/** The files every test page has: the font sheet and the bundled face. */
export function brandFontFiles(): Record<string, { body: Buffer | string; type: string }> {
  const vazirmatn = path.dirname(require.resolve('vazirmatn/package.json'));
  return {
    '/brand-fonts/brand-fonts.css': {
      body: readFileSync(path.join(WEB_ROOT, 'public', 'brand-fonts', 'brand-fonts.css')),
      type: 'text/css',
    },
    '/brand-fonts/Vazirmatn-Variable.woff2': {
      body: readFileSync(path.join(vazirmatn, 'fonts', 'webfonts', 'Vazirmatn[wght].woff2')),
      type: 'font/woff2',
    },
  };
}

export function pageHtml(scripts: string[]): string {
  return `<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8">
<link rel="stylesheet" href="/brand-fonts/brand-fonts.css?v=1">
${scripts.map((s) => `<script src="${s}"></script>`).join('\n')}
</head><body></body></html>`;
}

export interface TestBrowser {
  context: BrowserContext;
  /** A fresh page at ORIGIN + "/" with the given files served from memory. */
  open(files: Record<string, { body: Buffer | string; type: string }>): Promise<Page>;
  close(): Promise<void>;
}

export async function launchChromium(): Promise<TestBrowser> {
  const userDataDir = mkdtempSync(path.join(os.tmpdir(), 'tarnel-chromium-'));
  // A persistent context is how playwright takes a fresh user data folder.
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async open(files) {
      const page = await context.newPage();
      await page.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        const file = url.origin === ORIGIN ? files[url.pathname] : undefined;
        if (!file) return route.fulfill({ status: 404, body: '' });
        return route.fulfill({ status: 200, body: file.body, contentType: file.type });
      });
      await page.goto(`${ORIGIN}/`);
      return page;
    },
    async close() {
      await context.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
