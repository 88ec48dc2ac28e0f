// The print page in real headless Chromium, under print media: what reaches paper and how wide.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { BROWSER_TEST_TIMEOUT_MS, brandFontFiles, bundle, launchChromium, pageHtml, type TestBrowser } from '@/testing/chromium';

let chromium: TestBrowser;
let script: string;

beforeAll(async () => {
  [chromium, script] = await Promise.all([launchChromium(), bundle(path.join(import.meta.dirname, 'testing', 'print-invoice-entry.tsx'))]);
}, BROWSER_TEST_TIMEOUT_MS);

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

const tenant = { tenant: { id: 'b1', name: 'رستوران نمونه', settings: { contact: { phone: '02188776655' } } } };

/** Opens /print/invoice with the query, signed in, with the display font scale given. */
async function open(search: string, fontScale = 1, data: { invoice: unknown; tenant: unknown } = { invoice, tenant }): Promise<Page> {
  const html = pageHtml(['/entry.js']).replace('</head>', `<style>${readFileSync(path.join(import.meta.dirname, 'print.css'), 'utf8')}</style></head>`);
  const page = await chromium.open({
    '/': { body: html, type: 'text/html' },
    '/entry.js': { body: script, type: 'text/javascript' },
    '/api/v1/tenant': json(data.tenant),
    '/api/v1/invoices/inv1': json(data.invoice),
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

describe('printed invoice', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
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

// Figures with groups: a right-to-left line must not swap their groups.
const figures = {
  phone: ['071-32345678', '۰۷۱-۳۲۳۴۵۶۷۸'],
  number: ['1404-00587', '۱۴۰۴-۰۰۵۸۷'],
  economicCode: ['411-1234-5678', '۴۱۱-۱۲۳۴-۵۶۷۸'],
  nationalId: ['1010-2233', '۱۰۱۰-۲۲۳۳'],
  postalCode: ['71345-67890', '۷۱۳۴۵-۶۷۸۹۰'],
  taxId: ['27-200-17', '۲۷-۲۰۰-۱۷'],
} as const;

const groupedInvoice = {
  ...invoice,
  number: figures.number[0],
  person: { displayName: 'علی رضایی', nationalId: figures.nationalId[0], address: 'شیراز، خیابان زند، پلاک 12', postalCode: figures.postalCode[0] },
  lines: [{ ...invoice.lines[0], item: { taxId: figures.taxId[0] } }],
  lineDiscount: '-2500',
};
const groupedTenant = {
  tenant: { id: 'b1', name: 'رستوران نمونه', economicCode: figures.economicCode[0], settings: { contact: { phone: figures.phone[0], address: 'شیراز' } } },
};

interface FigurePlacement {
  /** The figure's characters sorted by where they are drawn, left to right. */
  visual: string;
  /** Whether the text in front of it on its line (its label) is drawn to its right, as right-to-left reading puts it. */
  labelOnTheRight: boolean;
}

/** Where each occurrence of `figure` inside the layout is drawn, read from the rendered text runs. */
function placements(page: Page, figure: string): Promise<FigurePlacement[]> {
  return page.$eval(
    '[data-layout]',
    (root, figure) => {
      const nodes: Text[] = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
      const rectOf = (node: Text, i: number) => {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        return range.getBoundingClientRect();
      };
      // The last visible character before (node, index) in document order.
      const before = (nodeIndex: number, index: number): DOMRect | null => {
        for (let n = nodeIndex; n >= 0; n--) {
          const text = nodes[n].data;
          for (let i = (n === nodeIndex ? index : text.length) - 1; i >= 0; i--) {
            if (text[i].trim() !== '') return rectOf(nodes[n], i);
          }
        }
        return null;
      };
      const found: FigurePlacement[] = [];
      nodes.forEach((node, n) => {
        for (let at = node.data.indexOf(figure); at >= 0; at = node.data.indexOf(figure, at + 1)) {
          const chars = [...figure].map((ch, i) => ({ ch, rect: rectOf(node, at + i) }));
          const previous = before(n, at);
          const right = Math.max(...chars.map((c) => c.rect.right));
          const { top, bottom } = chars[0].rect;
          // Only text on the same line labels the figure.
          const label = previous && previous.top < bottom && previous.bottom > top ? previous : null;
          found.push({
            visual: chars.sort((a, b) => a.rect.left - b.rect.left).map((c) => c.ch).join(''),
            labelOnTheRight: label === null || label.left >= right - 0.5,
          });
        }
      });
      return found;
    },
    figure,
  );
}

describe('figures in right-to-left print', { timeout: BROWSER_TEST_TIMEOUT_MS }, () => {
  it.each([
    ['a4', ['phone', 'number', 'economicCode', 'nationalId', 'postalCode', 'taxId'] as const],
    ['80', ['phone', 'number'] as const],
    ['58', ['phone', 'number'] as const],
  ])('on %s every phone, number, code and identifier reads left to right after its label', async (size, keys) => {
    const page = await open(`?id=inv1&size=${size}`, 1, { invoice: groupedInvoice, tenant: groupedTenant });
    await page.emulateMedia({ media: 'print' });
    for (const key of keys) {
      const shown = figures[key][1];
      const found = await placements(page, shown);
      expect(found, key).not.toHaveLength(0);
      for (const place of found) expect(place, key).toEqual({ visual: shown, labelOnTheRight: true });
    }
    // A negative amount keeps its sign in front of its digits.
    if (size !== 'a4') {
      for (const place of await placements(page, '-۲٬۵۰۰')) expect(place.visual).toBe('-۲٬۵۰۰');
    }
    await page.close();
  });
});
