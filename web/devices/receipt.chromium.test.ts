// The receipt drawn, reduced and wrapped in real headless Chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { BROWSER_TEST_TIMEOUT_MS, REPO_ROOT, brandFontFiles, bundle, launchChromium, pageHtml, type TestBrowser } from '@/testing/chromium';
import type { DrawCall } from './testing/receipt-page';

let chromium: TestBrowser;
let script: string;

beforeAll(async () => {
  [chromium, script] = await Promise.all([launchChromium(), bundle(path.join(import.meta.dirname, 'testing', 'receipt-page.ts'))]);
}, BROWSER_TEST_TIMEOUT_MS);

afterAll(async () => {
  await chromium?.close();
});

const PRINTED_AT = new Date(2024, 2, 20, 9, 7);

async function openPage(): Promise<Page> {
  const page = await chromium.open({
    '/': { body: pageHtml(['/receipt-page.js']), type: 'text/html' },
    '/receipt-page.js': { body: script, type: 'text/javascript' },
    ...brandFontFiles(),
  });
  await page.clock.setFixedTime(PRINTED_AT);
  return page;
}

type Fixture = 'example' | 'bare' | `lines:${number}`;

/** Renders a fixture receipt in the page; the stream's bytes. */
async function render(page: Page, fixture: Fixture, paper: string, openDrawer = false): Promise<Uint8Array> {
  const bytes = await page.evaluate(
    async ({ fixture, paper, openDrawer }) => {
      const t = (window as any).receiptTest;
      const f = t.fixture;
      const invoice = fixture === 'example' ? f.exampleInvoice : fixture === 'bare' ? f.bareInvoice : f.withLines(Number(fixture.slice(6)));
      const business = fixture === 'bare' ? { name: f.exampleBusiness.name } : f.exampleBusiness;
      return Array.from(await t.renderReceipt(invoice, business, paper, openDrawer ? { openDrawer: true } : {})) as number[];
    },
    { fixture, paper, openDrawer },
  );
  return Uint8Array.from(bytes);
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
const rasterHeight = (bytes: Uint8Array) => bytes[8] + 256 * bytes[9];

/** The raster's dot at (x, y). */
function dot(bytes: Uint8Array, x: number, y: number): boolean {
  const widthBytes = bytes[6] + 256 * bytes[7];
  return ((bytes[10 + y * widthBytes + (x >> 3)] >> (7 - (x & 7))) & 1) === 1;
}

/** Columns with ink between rows top (inclusive) and bottom (exclusive). */
function inkColumns(bytes: Uint8Array, top: number, bottom: number): number[] {
  const width = (bytes[6] + 256 * bytes[7]) * 8;
  const cols: number[] = [];
  for (let x = 0; x < width; x++) {
    for (let y = top; y < bottom; y++) {
      if (dot(bytes, x, y)) {
        cols.push(x);
        break;
      }
    }
  }
  return cols;
}

async function savePng(page: Page, bytes: Uint8Array, name: string): Promise<void> {
  const url: string = await page.evaluate((b) => (window as any).receiptTest.rasterToPng(Uint8Array.from(b)), Array.from(bytes));
  const dir = path.join(REPO_ROOT, 'artifacts');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, name), Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
}

describe('renderReceipt in Chromium', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
  it('makes the 80 mm example receipt: 445 rows, one raster, feed, partial cut', async () => {
    const page = await openPage();
    const plain = await render(page, 'example', '80');
    expect(plain.length).toBe(32_057);
    expect(hex(plain.subarray(0, 10))).toBe('1B 40 1D 76 30 00 48 00 BD 01');
    expect(hex(plain.subarray(-7))).toBe('1B 64 04 1D 56 42 00');
    const drawer = await render(page, 'example', '80', true);
    expect(drawer.length).toBe(32_062);
    expect(hex(drawer.subarray(-12))).toBe('1B 64 04 1D 56 42 00 1B 70 00 19 FA');
    expect(drawer.subarray(0, plain.length)).toEqual(plain);
    await savePng(page, plain, 'receipt-80.png');
    await page.close();
  });

  it('makes the 58 mm example receipt: 337 rows of 48 bytes', async () => {
    const page = await openPage();
    const bytes = await render(page, 'example', '58');
    expect(bytes.length).toBe(16_193);
    expect(hex(bytes.subarray(0, 10))).toBe('1B 40 1D 76 30 00 30 00 51 01');
    expect(hex(bytes.subarray(-7))).toBe('1B 64 04 1D 56 42 00');
    await savePng(page, bytes, 'receipt-58.png');
    await page.close();
  });

  it('grows by 69 dots per invoice line on 80 mm and 50 on 58 mm; a bare receipt is 244 tall', async () => {
    const page = await openPage();
    for (const [paper, step] of [['80', 69], ['58', 50]] as const) {
      const heights = [];
      for (const n of [1, 2, 5]) heights.push(rasterHeight(await render(page, `lines:${n}`, paper)));
      expect(heights[1] - heights[0]).toBe(step);
      expect(heights[2] - heights[0]).toBe(4 * step);
    }
    expect(rasterHeight(await render(page, 'bare', '80'))).toBe(244);
    await page.close();
  });

  it('draws right to left in the receipt face, loaded before the first row, at the set geometry', async () => {
    const page = await openPage();
    const calls: DrawCall[] = await page.evaluate(async () => {
      const t = (window as any).receiptTest;
      const calls = t.recordDrawing();
      await t.renderReceipt(t.fixture.exampleInvoice, t.fixture.exampleBusiness, '80');
      return calls;
    });
    const [background, ...rest] = calls;
    expect(background).toMatchObject({ op: 'fillRect', x: 0, y: 0, w: 576, h: 445, fill: '#ffffff' });
    const texts = rest.filter((c) => c.op === 'fillText');
    expect(texts[0]).toMatchObject({
      text: 'رستوران نمونه', x: 288, y: 43, align: 'center', direction: 'rtl', fill: '#000000',
      // The canvas writes weight 700 back as "bold" and drops weight 400.
      font: 'bold 30px "Vazirmatn Variable", Tahoma, sans-serif', faceLoaded: true,
    });
    // The document row: label against the right edge, time of printing against the left, one baseline.
    expect(texts[2]).toMatchObject({ text: 'فاکتور فروش \u200f\u202a۱۰۲۴\u202c\u200f', x: 568, y: 121 - 0.4 * 22, align: 'right', font: '22px "Vazirmatn Variable", Tahoma, sans-serif' });
    expect(texts[3]).toMatchObject({ text: '\u200f\u202a۱۴۰۳/۰۱/۰۱ ۰۹:۰۷\u202c\u200f', x: 8, y: texts[2].y, align: 'left' });
    const bars = rest.filter((c) => c.op === 'fillRect');
    expect(bars.map((b) => [b.x, b.y, b.w, b.h])).toEqual([[8, 160, 560, 2], [8, 245, 560, 2]]);
    const total = texts.find((c) => c.text === 'جمع کل')!;
    expect(total.font).toBe('bold 32px "Vazirmatn Variable", Tahoma, sans-serif');
    await page.close();
  });

  it('prints the rows where they belong: bars across, name centred, label right, value left', async () => {
    const page = await openPage();
    const bytes = await render(page, 'example', '80');
    // Separator bars: two full rows of dots from x = 8 to 567 at y = 160 and 161.
    for (const y of [160, 161, 245, 246]) {
      expect(inkColumns(bytes, y, y + 1)).toEqual(Array.from({ length: 560 }, (_, i) => 8 + i));
    }
    expect(inkColumns(bytes, 158, 160)).toEqual([]);
    // Business name, rows 10–55: centred on x = 288.
    const name = inkColumns(bytes, 10, 55);
    expect(name.length).toBeGreaterThan(50);
    expect(Math.abs((name[0] + name.at(-1)!) / 2 - 288)).toBeLessThanOrEqual(3);
    // Document row, rows 88–121: the label ends at the right margin, the date starts at the left one.
    const doc = inkColumns(bytes, 88, 121);
    expect(doc.at(-1)!).toBeGreaterThanOrEqual(560);
    expect(doc.at(-1)!).toBeLessThan(568);
    expect(doc[0]).toBeGreaterThanOrEqual(8);
    expect(doc[0]).toBeLessThan(14);
    // Nothing is printed in the top margin.
    expect(inkColumns(bytes, 0, 10)).toEqual([]);
    await page.close();
  });
});

describe('figures on the canvas receipt', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
  // Each example receipt against its reference (testing/receipt-reference):
  // "figures" holds a phone and a document number with their groups, the date
  // before the time, negative amounts with the minus in front, Latin digits of
  // free text left as written; "latin" holds Latin names whose figures belong
  // to them (Cafe 21, iPhone 15 Pro, Coca-Cola 330ml, Model X-200), every one
  // in the order it is written.
  it.each([
    ['figures', '80'],
    ['figures', '58'],
    ['latin', '80'],
    ['latin', '58'],
  ])('the %s receipt on %s mm prints every figure in its written order', async (example, paper) => {
    const page = await openPage();
    const result = await page.evaluate(
      async ({ example, paper }) => {
        const t = (window as any).receiptTest;
        const bytes: Uint8Array = await t.renderReceipt(t.fixture[`${example}Invoice`], t.fixture[`${example}Business`], paper);
        return {
          bytes: Array.from(bytes),
          written: t.compareFigures(bytes, paper, false, example),
          swapped: t.compareFigures(bytes, paper, true, example),
        };
      },
      { example, paper },
    );
    expect(result.written.heights[0]).toBe(result.written.heights[1]);
    expect(result.written.ink).toBeGreaterThan(2000);
    expect(result.written.stray).toBe(0);
    // The comparison tells the orders apart.
    expect(result.swapped.stray).toBeGreaterThan(200);
    await savePng(page, Uint8Array.from(result.bytes), `receipt-${example}-${paper}.png`);
    await page.close();
  });
});

describe('autoPrintReceipt in Chromium with a desktop bridge', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
  async function printWith(page: Page, reject: string | null, paidCash: boolean, settings: object, pulse = false) {
    return page.evaluate(
      async ({ reject, paidCash, settings, pulse }) => {
        const t = (window as any).receiptTest;
        const sent: { command: string; args: any }[] = [];
        (window as any).CommandBridge = {
          invoke: (command: string, args: any) => {
            sent.push({ command, args });
            return reject === null ? Promise.resolve(null) : Promise.reject(reject);
          },
        };
        localStorage.setItem('tarnel.device', JSON.stringify(settings));
        const expected = Array.from(await t.renderReceipt(t.fixture.exampleInvoice, t.fixture.exampleBusiness, '80', { openDrawer: pulse }));
        let result: unknown;
        let failure: string | null = null;
        try {
          result = await t.autoPrintReceipt(t.fixture.exampleInvoice, t.fixture.exampleBusiness, paidCash);
        } catch (e) {
          failure = e instanceof Error ? e.message : `not an Error: ${String(e)}`;
        }
        delete (window as any).CommandBridge;
        return { result, failure, sent, expected };
      },
      { reject, paidCash, settings, pulse },
    );
  }

  const printer = { kind: 'network', address: '127.0.0.1:9100', paper: '80' };

  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])('paid cash %s, drawer setting %s: sends the rendered stream, drawer pulse %s', async (paidCash, drawerSetting, pulse) => {
    const page = await openPage();
    const { result, failure, sent, expected } = await printWith(page, null, paidCash, { printer, autoPrint: true, openDrawerOnCash: drawerSetting }, pulse);
    expect(failure).toBeNull();
    expect(result).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0].command).toBe('print_raw');
    expect(sent[0].args.kind).toBe('network');
    expect(sent[0].args.address).toBe('127.0.0.1:9100');
    // The stream goes to the bridge as the bytes themselves.
    expect(sent[0].args.data).toBeInstanceOf(Uint8Array);
    const data = Array.from(sent[0].args.data as Uint8Array);
    expect(data.length).toBe(pulse ? 32_062 : 32_057);
    expect(hex(Uint8Array.from(data.slice(-5)))).toBe(pulse ? '1B 70 00 19 FA' : '04 1D 56 42 00');
    expect(data).toEqual(expected);
    await page.close();
  });

  it('fails with the shell\'s own text when the printer cannot be reached', async () => {
    const page = await openPage();
    const text = 'اتصال به چاپگر: Connection refused (os error 111)';
    const { result, failure, sent } = await printWith(page, text, false, { printer, autoPrint: true });
    expect(result).toBeUndefined();
    expect(failure).toBe(text);
    expect(sent).toHaveLength(1);
    await page.close();
  });
});
