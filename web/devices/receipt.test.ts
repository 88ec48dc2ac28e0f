import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEVICE_SETTINGS_KEY } from './settings';
import { autoPrintReceipt } from './receipt';
import { fontsReady, paperScale, receiptRows, renderReceipt, rowHeight, type ReceiptRow } from './receipt-render';
import { bareInvoice, exampleBusiness, exampleInvoice, figuresBusiness, figuresInvoice, withLines } from './testing/receipt-fixture';

const printedAt = new Date(2024, 2, 20, 9, 7);
// Figures stand in left-to-right embeddings between right-to-left marks (a
// canvas in WebKitGTK ignores isolates), right-to-left names in right-to-left embeddings.
const ltr = (text: string) => `\u200f\u202a${text}\u202c\u200f`;
const own = (text: string) => `\u202b${text}\u202c`;
const height = (rows: ReceiptRow[], paper: string) => rows.reduce((sum, row) => sum + rowHeight(row, paperScale(paper)), 20);

describe('receipt rows', () => {
  it('lays out the example receipt in print order', () => {
    expect(receiptRows(exampleInvoice, exampleBusiness, printedAt)).toEqual([
      { text: 'رستوران نمونه', size: 30, bold: true, align: 'center' },
      { text: ltr('۰۲۱-۸۸۷۷۶۶۵۵'), size: 22, align: 'center' },
      { text: `فاکتور فروش ${ltr('۱۰۲۴')}`, right: ltr('۱۴۰۳/۰۱/۰۱ ۰۹:۰۷'), size: 22 },
      { text: `مشتری: ${own('علی رضایی')}`, size: 22 },
      { text: '—', size: 22 },
      { text: 'چلوکباب کوبیده', size: 24, bold: true },
      { text: `${ltr('۲')} × ${ltr('۱٬۲۵۰٬۰۰۰')}`, right: ltr('۲٬۵۰۰٬۰۰۰'), size: 22 },
      { text: '—', size: 22 },
      { text: 'تخفیف', right: ltr('۱۰۰٬۰۰۰'), size: 22 },
      { text: 'مالیات', right: ltr('۲۱۶٬۰۰۰'), size: 22 },
      { text: 'جمع کل', right: ltr('۲٬۶۱۶٬۰۰۰'), size: 32, bold: true },
      { text: 'پرداختی', right: ltr('۲٬۶۱۶٬۰۰۰'), size: 22 },
      { text: 'از خرید شما سپاسگزاریم', size: 22, align: 'center' },
    ]);
  });

  it('draws free text with its digits as written, each figure, and each Latin text with its figures, a run of its own', () => {
    const rows = receiptRows(
      { ...figuresInvoice, person: { displayName: 'Table 12 / میز ٣' }, lines: [{ ...figuresInvoice.lines[0], description: 'پیتزا ۳۰ سانتی' }] },
      { ...figuresBusiness, name: 'کافه 110' },
      printedAt,
    );
    expect(rows.map((r) => r.text)).toEqual([
      `کافه ${ltr('110')}`,
      // The phone, the document number and the amounts are the receipt's own figures: Persian digits.
      ltr('۰۹۱۲ ۳۴۵ ۶۷۸۹'),
      `فاکتور فروش ${ltr('۱۴۰۴-۰۰۵۸۷')}`,
      // A name that begins with a Latin letter stands left to right inside the
      // line; its Latin words keep their figure with them.
      `مشتری: ${ltr(`${ltr('Table 12')} / میز ${ltr('٣')}`)}`,
      '—',
      `پیتزا ${ltr('۳۰')} سانتی`,
      `${ltr('۲')} × ${ltr('۱٬۲۵۰٬۰۰۰')}`,
      '—',
      'جمع کل',
      'پرداختی',
      `تلفن ${ltr('021-88776655')}`,
    ]);
  });

  it.each([
    ['80', exampleInvoice, exampleBusiness, 445],
    ['58', exampleInvoice, exampleBusiness, 337],
    ['80', bareInvoice, { name: 'رستوران نمونه' }, 244],
    ['80', withLines(2), exampleBusiness, 445 + 69],
    ['58', withLines(2), exampleBusiness, 337 + 50],
    ['80', bareInvoice, { name: 'x', footer: '' }, 244],
  ])('on %s mm paper the receipt is %#: %i dots tall', (paper, invoice, business, h) => {
    expect(height(receiptRows(invoice, business, printedAt), paper)).toBe(h);
  });

  it('prints a discount row only for a non-zero sum of line and invoice discounts', () => {
    const rows = (lineDiscount: string, discount: string) =>
      receiptRows({ ...bareInvoice, lineDiscount, discount }, exampleBusiness, printedAt).filter((r) => r.text === 'تخفیف');
    expect(rows('0', '0')).toEqual([]);
    expect(rows('1000', '0')).toEqual([{ text: 'تخفیف', right: ltr('۱٬۰۰۰'), size: 22 }]);
    expect(rows('500', '-500')).toEqual([]);
    expect(rows('0', '-2500')).toEqual([{ text: 'تخفیف', right: ltr('-۲٬۵۰۰'), size: 22 }]);
  });

  it('prints the tax row unless the tax text is "0"', () => {
    const tax = (taxTotal: string) => receiptRows({ ...bareInvoice, taxTotal }, exampleBusiness, printedAt).some((r) => r.text === 'مالیات');
    expect(tax('0')).toBe(false);
    expect(tax('1')).toBe(true);
  });

  it.each([
    ['2.000', '۲'],
    ['0.250', '۰.۲۵'],
    ['1.500', '۱.۵'],
  ])('writes a quantity of %s as %s', (qty, shown) => {
    const rows = receiptRows({ ...bareInvoice, lines: [{ description: 'x', qty, unitPrice: '1234567', lineTotal: '-5' }] }, exampleBusiness, printedAt);
    const priced = rows.find((r) => r.text.includes('×'))!;
    expect(priced.text).toBe(`${ltr(shown)} × ${ltr('۱٬۲۳۴٬۵۶۷')}`);
    expect(priced.right).toBe(ltr('-۵'));
  });

  it('leaves out the phone and customer rows when there are none', () => {
    for (const phone of [undefined, null, '']) {
      const rows = receiptRows({ ...exampleInvoice, person: null }, { name: 'n', phone }, printedAt);
      expect(rows.map((r) => r.text)).not.toContain('');
      expect(rows.some((r) => r.text.startsWith('مشتری'))).toBe(false);
      expect(rows[1].text.startsWith('فاکتور فروش')).toBe(true);
    }
  });

  it('draws an empty footer as an empty row and an absent one as the thank-you line', () => {
    expect(receiptRows(bareInvoice, { name: 'n', footer: '' }, printedAt).at(-1)).toEqual({ text: '', size: 22, align: 'center' });
    expect(receiptRows(bareInvoice, { name: 'n' }, printedAt).at(-1)?.text).toBe('از خرید شما سپاسگزاریم');
  });

  it('turns a line described "—" into a separator 16 dots high', () => {
    const rows = receiptRows({ ...bareInvoice, lines: [{ description: '—', qty: '1', unitPrice: '0', lineTotal: '0' }] }, { name: 'n' }, printedAt);
    const bar = rows.find((r) => r.size === 24)!;
    expect(bar.text).toBe('—');
    expect(rowHeight(bar, 1)).toBe(16);
    expect(rowHeight(bar, 0.72)).toBe(16);
    expect(height(rows, '80')).toBe(244 + 16 + 33);
  });

  it.each([
    ['total', { total: undefined }],
    ['paidAmount', { paidAmount: '12.5' }],
    ['taxTotal', { taxTotal: 0 }],
    ['discount', { discount: '' }],
    ['lines[0].unitPrice', { lines: [{ ...exampleInvoice.lines[0], unitPrice: '1e6' }] }],
  ])('fails on a money field (%s) that is missing or not integer text', (field, change) => {
    expect(() => receiptRows({ ...exampleInvoice, ...change } as never, exampleBusiness, printedAt)).toThrow(field);
  });

  it.each([[''], ['abc'], ['2.5.1'], ['1e3'], [null], [undefined], [Number.NaN], [Infinity]])(
    'fails on a quantity of %j with a Persian text, never printing NaN',
    (qty) => {
      const invoice = { ...exampleInvoice, lines: [{ ...exampleInvoice.lines[0], qty }] };
      expect(() => receiptRows(invoice as never, exampleBusiness, printedAt)).toThrow(new Error('مقدار نامعتبر در فاکتور (lines[0].qty)'));
    },
  );

  it('takes a quantity given as a number', () => {
    const rows = receiptRows({ ...bareInvoice, lines: [{ description: 'x', qty: 1.5, unitPrice: '10', lineTotal: '15' }] }, exampleBusiness, printedAt);
    expect(rows.find((r) => r.text.includes('×'))!.text).toBe(`${ltr('۱.۵')} × ${ltr('۱۰')}`);
  });
});

describe('autoPrintReceipt', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function setUp(settings: unknown) {
    const storage = new Map<string, string>();
    if (settings !== undefined) storage.set(DEVICE_SETTINGS_KEY, JSON.stringify(settings));
    vi.stubGlobal('localStorage', { getItem: (k: string) => storage.get(k) ?? null, setItem: () => {} });
    const invoke = vi.fn(async () => null);
    vi.stubGlobal('CommandBridge', { invoke });
    const createElement = vi.fn(() => { throw new Error('no drawing expected'); });
    vi.stubGlobal('document', { createElement });
    return { invoke, createElement };
  }

  it.each([
    ['no settings', undefined],
    ['no printer', { autoPrint: true, openDrawerOnCash: true }],
    ['automatic printing off', { printer: { kind: 'network', address: '127.0.0.1', paper: '80' }, autoPrint: false }],
    ['automatic printing missing', { printer: { kind: 'network', address: '127.0.0.1', paper: '80' } }],
  ])('with %s completes with false, draws nothing and calls no device', async (_, settings) => {
    const { invoke, createElement } = setUp(settings);
    await expect(autoPrintReceipt(exampleInvoice as never, exampleBusiness, true)).resolves.toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(createElement).not.toHaveBeenCalled();
  });

  it('fails with the drawing failure and sends nothing', async () => {
    const { invoke } = setUp({ printer: { kind: 'network', address: '127.0.0.1', paper: '80' }, autoPrint: true });
    await expect(autoPrintReceipt({ ...exampleInvoice, total: 'abc' } as never, exampleBusiness, false)).rejects.toThrow('total');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('fails on an invalid quantity and sends nothing', async () => {
    const { invoke } = setUp({ printer: { kind: 'network', address: '127.0.0.1', paper: '80' }, autoPrint: true });
    const invoice = { ...exampleInvoice, lines: [{ ...exampleInvoice.lines[0], qty: 'abc' }] };
    await expect(autoPrintReceipt(invoice as never, exampleBusiness, false)).rejects.toThrow('مقدار نامعتبر');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('fails on a paper width it has no dots for', async () => {
    setUp({ printer: { kind: 'network', address: '127.0.0.1', paper: '112' }, autoPrint: true });
    await expect(autoPrintReceipt(exampleInvoice as never, exampleBusiness, false)).rejects.toThrow('112');
  });
});

describe('renderReceipt', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('fails when no drawing surface can be had', async () => {
    await expect(renderReceipt(exampleInvoice, exampleBusiness, '80')).rejects.toThrow('سطح رسم');
  });

  // Its pixels are read back once per receipt: a surface kept for the graphics
  // card would make that read the slowest step.
  it.each(['document', 'OffscreenCanvas'])('asks the %s surface for a context made for frequent reads', async (kind) => {
    const getContext = vi.fn(() => null);
    if (kind === 'document') {
      vi.stubGlobal('document', { createElement: () => ({ getContext }) });
    } else {
      vi.stubGlobal('OffscreenCanvas', class { getContext = getContext; });
    }
    await expect(renderReceipt(exampleInvoice, exampleBusiness, '80')).rejects.toThrow('سطح رسم');
    expect(getContext.mock.calls).toEqual([['2d', { willReadFrequently: true }]]);
  });

  /** A canvas of white pixels, kept by the document stub; notes its size at each read, and the rows read. */
  function fakeCanvas() {
    const canvas = { width: 0, height: 0, getContext: () => ctx, readAtSize: [] as number[][], rowsRead: [] as number[] };
    const ctx = {
      canvas,
      fillRect: () => {},
      fillText: () => {},
      getImageData: (x: number, y: number, w: number, h: number) => {
        canvas.readAtSize.push([canvas.width, canvas.height]);
        if (x === 0 && w === canvas.width) for (let row = y; row < y + h; row++) canvas.rowsRead.push(row);
        return { data: new Uint8ClampedArray(w * h * 4).fill(255) };
      },
    };
    vi.stubGlobal('document', { createElement: () => canvas });
    return canvas;
  }

  it.each([
    ['after reading it', false],
    ['when drawing fails', true],
  ])('frees the surface %s', async (_, fails) => {
    const canvas = fakeCanvas();
    const drawn = renderReceipt(exampleInvoice, exampleBusiness, '80');
    expect([canvas.width, canvas.height]).toEqual([576, 445]);
    if (fails) {
      (canvas.getContext() as { fillText: () => void }).fillText = () => {
        throw new Error('no text');
      };
      await expect(drawn).rejects.toThrow('no text');
    } else {
      expect((await drawn).length).toBe(32_057);
      // Every row read whole, once, before the surface is freed.
      expect(new Set(canvas.readAtSize.map(String))).toEqual(new Set(['576,445']));
      expect(canvas.rowsRead).toEqual(Array.from({ length: 445 }, (_, row) => row));
    }
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
  });
});

describe('fontsReady', () => {
  afterEach(() => vi.unstubAllGlobals());

  // The receipt's face must be in, in both weights, before the first drawing;
  // once it is, a receipt goes on without waiting on the loads again.
  it.each([
    ['a face still loading', 'loading', false, true],
    ['the document loaded, the face not yet', 'loaded', false, true],
    ['the face loaded, another font loading', 'loading', true, true],
    ['everything loaded', 'loaded', true, false],
  ])('%s (fonts %s, face in: %s): loads both weights: %s', async (_, status, faceIn, loads) => {
    const load = vi.fn(async (_font: string) => []);
    const check = vi.fn((_font: string) => faceIn);
    vi.stubGlobal('document', { fonts: { status, check, load, ready: Promise.resolve() } });
    await fontsReady();
    expect(load.mock.calls.map(([font]) => String(font).split(' ')[0])).toEqual(loads ? ['400', '700'] : []);
    if (!loads) expect(check.mock.calls.map(([font]) => String(font).split(' ')[0])).toEqual(['400', '700']);
  });
});
