// The print page in real headless Chromium, under print media: what reaches paper and how wide.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { brandFontFiles, bundle, launchChromium, pageHtml, type TestBrowser } from '@/testing/chromium';

let chromium: TestBrowser;
let script: string;

beforeAll(async () => {
  [chromium, script] = await Promise.all([launchChromium(), bundle(path.join(import.meta.dirname, 'testing', 'print-invoice-entry.tsx'))]);
}, 60_000);

afterAll(async () => {
  await chromium?.close();
});

const json = (value: unknown) => ({ body: JSON.stringify(value), type: 'application/json' });

const invoice = {
  id: 'inv1',
  type: 'sale',
  number: '77',
  date: '2024-03-20',
  person: { displayName: 'علی رضایی', address: 'شیراز، خیابان زند، کوچه ۱۲', postalCode: '7134567890' },
  lines: Array.from({ length: 4 }, (_, i) => ({
    id: `l${i}`,
    row: i + 1,
    description: 'چلوکباب کوبیده مخصوص با برنج ایرانی و گوجه کبابی',
    item: { taxId: '2720000000017' },
    qty: '2.500',
    unitName: 'پرس',
    unitPrice: '12500000',
    discount: '250000',
    taxAmount: '1125000',
    lineTotal: '123456789012',
  })),
  subtotal: '493827156048',
  lineDiscount: '1000000',
  discount: '0',
  taxTotal: '4500000',
  total: '493830656048',
  paidAmount: '0',
  notes: '',
};

/** Opens /print/invoice with the query, signed in, with the display font scale given. */
async function open(search: string, fontScale = 1): Promise<Page> {
  const html = pageHtml(['/entry.js']).replace('</head>', `<style>${readFileSync(path.join(import.meta.dirname, 'print.css'), 'utf8')}</style></head>`);
  const page = await chromium.open({
    '/': { body: html, type: 'text/html' },
    '/entry.js': { body: script, type: 'text/javascript' },
    '/api/v1/tenant': json({ tenant: { id: 'b1', name: 'رستوران نمونه', settings: { contact: { phone: '02188776655' } } } }),
    '/api/v1/invoices/inv1': json(invoice),
    '/api/v1/print-templates': json([]),
    ...brandFontFiles(),
  });
  await page.evaluate(
    ({ search, fontScale }) => {
      localStorage.setItem('tarnel.session', JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
      localStorage.setItem('tarnel.business', 'b1');
      document.documentElement.style.fontSize = `${16 * fontScale}px`;
      history.replaceState(null, '', `/print/invoice/${search}`);
      (window as unknown as { mountPrintPage: () => void }).mountPrintPage();
    },
    { search, fontScale },
  );
  await page.waitForSelector('[data-layout]');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const MM = 96 / 25.4;

describe('printed invoice', () => {
  it.each([
    ['80', 72],
    ['58', 48],
  ])('a %s mm receipt is %i mm wide on paper whatever the display scale, its text at 12 px', async (size, mm) => {
    const page = await open(`?id=inv1&size=${size}`, 1.25);
    await page.emulateMedia({ media: 'print' });
    const box = await page.$eval('[data-layout]', (el) => {
      const style = getComputedStyle(el);
      return { width: el.getBoundingClientRect().width, font: style.fontSize, padding: style.paddingTop, overflow: el.scrollWidth - el.clientWidth };
    });
    expect(box.width).toBeCloseTo(mm * MM, 1);
    expect(box.font).toBe('12px');
    // Spacing follows the display scale: 0.5 rem of a 20 px root.
    expect(box.padding).toBe('10px');
    expect(box.overflow).toBeLessThanOrEqual(0);
    await page.close();
  });

  it('leaves the toolbar out of print only', async () => {
    const page = await open('?id=inv1&size=80');
    const shown = () => page.$eval('.tarnel-print-toolbar', (el) => getComputedStyle(el).display);
    expect(await shown()).toBe('flex');
    await page.emulateMedia({ media: 'print' });
    expect(await shown()).toBe('none');
    await page.close();
  });

  it('an A4 invoice keeps to 200 mm and fits the 190 mm that an A4 sheet prints within its margins', async () => {
    const page = await open('?id=inv1');
    await page.emulateMedia({ media: 'print' });
    await page.setViewportSize({ width: 1400, height: 900 });
    expect(await page.$eval('[data-layout]', (el) => el.getBoundingClientRect().width)).toBeCloseTo(200 * MM, 1);
    await page.setViewportSize({ width: Math.floor(190 * MM), height: 900 });
    const fit = await page.$eval('[data-layout]', (el) => ({
      width: el.getBoundingClientRect().width,
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      table: el.querySelector('[data-lines]')!.getBoundingClientRect().width,
    }));
    expect(fit.page).toBeLessThanOrEqual(0);
    expect(fit.table).toBeLessThanOrEqual(fit.width);
    const pdf = await page.pdf({ format: 'A4', margin: { top: '10mm', bottom: '10mm', left: '10mm', right: '10mm' } });
    // One sheet: a four-line invoice must not spill onto a second page.
    expect(pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g)).toHaveLength(1);
    await page.close();
  });
});
