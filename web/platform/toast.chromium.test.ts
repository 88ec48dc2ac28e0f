// Toasts in real headless Chromium: the shell's error texts keep their order in a right-to-left page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import path from 'node:path';
import { BROWSER_TEST_TIMEOUT_MS, brandFontFiles, bundle, launchChromium, pageHtml, type TestBrowser } from '@/testing/chromium';

let chromium: TestBrowser;
let script: string;

beforeAll(async () => {
  [chromium, script] = await Promise.all([launchChromium(), bundle(path.join(import.meta.dirname, 'testing', 'toast-entry.tsx'))]);
}, BROWSER_TEST_TIMEOUT_MS);

afterAll(async () => {
  await chromium?.close();
});

const reversed = (text: string) => [...text].reverse().join('');

describe('an error toast in a right-to-left page', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
  it.each([
    [
      'اتصال به چاپگر: Connection refused (os error 111)',
      // Right to left: the Persian prefix, its colon, then the shell's text reading left to right.
      `Connection refused (os error 111) :${reversed('اتصال به چاپگر')}`,
    ],
    [
      'چاپ رسید: اتصال به چاپگر: Connection refused (os error 111)',
      `Connection refused (os error 111) :${reversed('اتصال به چاپگر')} :${reversed('چاپ رسید')}`,
    ],
    [
      'پورت ۳: The system cannot find the file specified. (0x80070002)',
      `The system cannot find the file specified. (0x80070002) :۳ ${reversed('پورت')}`,
    ],
    [
      // A system message that ends in a full stop keeps it at its own end.
      'اتصال به چاپگر: No route to host.',
      `No route to host. :${reversed('اتصال به چاپگر')}`,
    ],
    ['Command list_printer not found', 'Command list_printer not found'],
  ])('%s is drawn in the order it reads', async (message, visual) => {
    const page = await chromium.open({
      '/': { body: pageHtml(['/toast.js']), type: 'text/html' },
      '/toast.js': { body: script, type: 'text/javascript' },
      ...brandFontFiles(),
    });
    await page.waitForFunction(() => typeof (window as unknown as { showToast?: unknown }).showToast === 'function');
    await page.evaluate((m) => (window as unknown as { showToast: (m: string, tone: string) => void }).showToast(m, 'error'), message);
    const toast = await page.waitForSelector('[role=alert]');
    await page.evaluate(() => document.fonts.ready);
    expect(await toast.textContent()).toBe(message);
    // Every character of the toast, sorted by where it is drawn, left to right.
    const drawn = await toast.evaluate((el) => {
      const chars: { ch: string; x: number }[] = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
        for (let i = 0; i < n.data.length; i++) {
          const range = document.createRange();
          range.setStart(n, i);
          range.setEnd(n, i + 1);
          const rect = range.getBoundingClientRect();
          chars.push({ ch: n.data[i], x: rect.left + rect.width / 2 });
        }
      }
      return chars.sort((a, b) => a.x - b.x).map((c) => c.ch).join('');
    });
    expect(drawn).toBe(visual);
    await page.close();
  }, 20_000);
});
