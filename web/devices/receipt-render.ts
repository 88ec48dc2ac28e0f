// Draws a sale's receipt right to left on a canvas one pixel per printer dot,
// reduces it to one bit and wraps it as a single ESC/POS raster. Only the
// automatic receipt printing uses this; pages call autoPrintReceipt.
import { formatJalali, formatMoney, toFaDigits } from '@/platform/format';
import { freeTextRun, ltrRun, ownRun } from '@/platform/bidi';
import { INVOICE_TYPE_LABEL, type InvoiceType } from '@/sales/invoice';
import { DEFAULT_THRESHOLD, PAPER_DOTS, rasterStream, toMonoBitmap } from './escpos';

export { encodeReceipt } from './escpos';

export interface ReceiptBusiness {
  name: string;
  phone?: string | null;
  /** The closing row; the thank-you line when absent. */
  footer?: string | null;
}

export interface RenderOptions {
  /** Appends the cash-drawer pulse after the cut. */
  openDrawer?: boolean;
}

/** The fields of an invoice that the receipt reads. */
export interface ReceiptInvoice {
  type: string;
  number: string | number;
  person?: { displayName: string } | null;
  lines: readonly { description: string; qty: string | number; unitPrice: unknown; lineTotal: unknown }[];
  lineDiscount: unknown;
  discount: unknown;
  taxTotal: unknown;
  total: unknown;
  paidAmount: unknown;
}

export interface ReceiptRow {
  text: string;
  /** Nominal text size in pixels on 80 mm paper. */
  size: number;
  bold?: boolean;
  align?: 'center';
  /** The value column, drawn against the left edge. */
  right?: string;
}

export const SEPARATOR = '\u2014';
export const RECEIPT_FONT_FAMILY = '"Vazirmatn Variable", Tahoma, sans-serif';
export const DEFAULT_FOOTER = 'از خرید شما سپاسگزاریم';
const SEPARATOR_HEIGHT = 16;
const MARGIN = 10;

function money(value: unknown, field: string): bigint {
  if (typeof value !== 'string' || !/^-?[0-9]+$/.test(value)) {
    throw new Error(`مبلغ نامعتبر در فاکتور (${field})`);
  }
  return BigInt(value);
}

/** An amount as it is printed: grouped, Persian digits, one left-to-right run. */
function amount(value: bigint): string {
  return ltrRun(formatMoney(value));
}

/** 2.000 → ۲, 1.500 → ۱.۵, 0.250 → ۰.۲۵: the shortest decimal form, the point kept. */
function receiptQty(qty: unknown, field: string): string {
  const decimal = typeof qty === 'string' && /^\s*-?[0-9]+(\.[0-9]+)?\s*$/.test(qty);
  const value = decimal || (typeof qty === 'number' && Number.isFinite(qty)) ? Number(qty) : NaN;
  if (!Number.isFinite(value)) throw new Error(`مقدار نامعتبر در فاکتور (${field})`);
  return toFaDigits(String(value));
}

/** The receipt's rows in print order; fails on a money field that is not integer text. */
export function receiptRows(invoice: ReceiptInvoice, business: ReceiptBusiness, printedAt: Date): ReceiptRow[] {
  const rows: ReceiptRow[] = [{ text: freeTextRun(business.name), size: 30, bold: true, align: 'center' }];
  if (typeof business.phone === 'string' && business.phone !== '') {
    rows.push({ text: ltrRun(toFaDigits(business.phone)), size: 22, align: 'center' });
  }
  const label = INVOICE_TYPE_LABEL[invoice.type as InvoiceType];
  rows.push({
    text: [label, ltrRun(toFaDigits(invoice.number))].filter((part) => part !== undefined && part !== '').join(' '),
    right: ltrRun(formatJalali(printedAt, 'yyyy/MM/dd HH:mm')),
    size: 22,
  });
  if (invoice.person) rows.push({ text: `مشتری: ${ownRun(freeTextRun(invoice.person.displayName))}`, size: 22 });
  rows.push({ text: SEPARATOR, size: 22 });
  invoice.lines.forEach((line, i) => {
    const unitPrice = money(line.unitPrice, `lines[${i}].unitPrice`);
    const lineTotal = money(line.lineTotal, `lines[${i}].lineTotal`);
    const qty = receiptQty(line.qty, `lines[${i}].qty`);
    rows.push({ text: freeTextRun(line.description), size: 24, bold: true });
    rows.push({ text: `${ltrRun(qty)} \u00d7 ${amount(unitPrice)}`, right: amount(lineTotal), size: 22 });
  });
  rows.push({ text: SEPARATOR, size: 22 });
  const discount = money(invoice.lineDiscount, 'lineDiscount') + money(invoice.discount, 'discount');
  if (discount !== 0n) rows.push({ text: 'تخفیف', right: amount(discount), size: 22 });
  const tax = money(invoice.taxTotal, 'taxTotal');
  if (invoice.taxTotal !== '0') rows.push({ text: 'مالیات', right: amount(tax), size: 22 });
  rows.push({ text: 'جمع کل', right: amount(money(invoice.total, 'total')), size: 32, bold: true });
  rows.push({ text: 'پرداختی', right: amount(money(invoice.paidAmount, 'paidAmount')), size: 22 });
  rows.push({ text: freeTextRun(business.footer ?? DEFAULT_FOOTER), size: 22, align: 'center' });
  return rows;
}

/** 1 on 80 mm paper, 0.72 on any other. */
export function paperScale(paper: string): number {
  return paper === '80' ? 1 : 0.72;
}

export function rowHeight(row: ReceiptRow, scale: number): number {
  return row.text === SEPARATOR ? SEPARATOR_HEIGHT : Math.round(row.size * scale * 1.5);
}

export function fontSize(row: ReceiptRow, scale: number): number {
  return Math.round(row.size * scale);
}

type Surface = HTMLCanvasElement | OffscreenCanvas;
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function makeSurface(width: number, height: number): Context2D {
  let surface: Surface | null = null;
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    surface = canvas;
  } else if (typeof OffscreenCanvas !== 'undefined') {
    surface = new OffscreenCanvas(width, height);
  }
  // The pixels are read back once per receipt: kept in memory rather than on
  // the graphics card, that read is several times faster.
  const ctx = surface?.getContext('2d', { willReadFrequently: true }) as Context2D | null | undefined;
  if (!ctx) throw new Error('سطح رسم رسید در دسترس نیست');
  return ctx;
}

const RECEIPT_WEIGHTS = ['400', '700'];
const receiptFace = (weight: string) => `${weight} 22px ${RECEIPT_FONT_FAMILY}`;

/**
 * Waits for the receipt's face in both weights and for the document's fonts.
 * A face that nothing on the page uses yet would otherwise load only after the
 * first drawing, and the first receipt would print in a fallback face.
 */
export async function fontsReady(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return;
  // Once both weights are in, every receipt after the first goes on at once
  // rather than waiting for the engine to settle the loads again.
  if (fonts.status === 'loaded' && typeof fonts.check === 'function' && RECEIPT_WEIGHTS.every((weight) => fonts.check(receiptFace(weight)))) return;
  await Promise.allSettled(RECEIPT_WEIGHTS.map((weight) => fonts.load(receiptFace(weight))));
  await fonts.ready;
}

export interface ReceiptLayout {
  rows: ReceiptRow[];
  width: number;
  height: number;
  scale: number;
}

/** Rows and size of the receipt on the paper; fails on bad money or an unknown paper. */
export function layoutReceipt(invoice: ReceiptInvoice, business: ReceiptBusiness, paper: string, printedAt: Date): ReceiptLayout {
  const width = Object.prototype.hasOwnProperty.call(PAPER_DOTS, paper) ? PAPER_DOTS[paper] : undefined;
  if (width === undefined) throw new Error(`عرض کاغذ نامعتبر است: ${String(paper)}`);
  const scale = paperScale(paper);
  const rows = receiptRows(invoice, business, printedAt);
  const height = rows.reduce((sum, row) => sum + rowHeight(row, scale), 2 * MARGIN);
  // The raster command carries the height in 16 bits; a taller stream would print garbage.
  if (height > 0xffff) throw new Error('رسید برای چاپ بیش از حد بلند است');
  return { rows, width, height, scale };
}

/** A white surface of the receipt's size, black ink, right to left. */
export function prepareSurface(layout: ReceiptLayout): Context2D {
  const ctx = makeSurface(layout.width, layout.height);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, layout.width, layout.height);
  ctx.fillStyle = '#000';
  ctx.direction = 'rtl';
  ctx.textBaseline = 'alphabetic';
  return ctx;
}

export function drawRows(ctx: Context2D, layout: ReceiptLayout): void {
  const { rows, width, scale } = layout;
  let y = MARGIN;
  for (const row of rows) {
    if (row.text === SEPARATOR) {
      ctx.fillRect(8, y + 6, width - 16, 2);
      y += SEPARATOR_HEIGHT;
      continue;
    }
    const f = fontSize(row, scale);
    ctx.font = `${row.bold ? '700' : '400'} ${f}px ${RECEIPT_FONT_FAMILY}`;
    y += rowHeight(row, scale);
    const baseline = y - 0.4 * f;
    if (row.align === 'center') {
      ctx.textAlign = 'center';
      ctx.fillText(row.text, width / 2, baseline);
    } else {
      ctx.textAlign = 'right';
      ctx.fillText(row.text, width - 8, baseline);
      if (row.right !== undefined) {
        ctx.textAlign = 'left';
        ctx.fillText(row.right, 8, baseline);
      }
    }
  }
}

/**
 * Rows read back and converted at a time: a strip's pixels (288 KiB) are
 * still in the processor's cache when they are converted, and no
 * receipt-sized copy of the pixels is made (a ten-item receipt's is 2.4 MB of
 * fresh memory). Each read has a cost of its own besides its pixels: in
 * WebKitGTK, a ten-item receipt read and converted 32 rows at a time took
 * 1.0–1.15 ms, 128 rows at a time 0.63–0.93 ms, and more rows gained nothing.
 */
const STRIP_ROWS = 128;

/** As encodeReceipt, reading the surface's pixels a strip at a time. */
export function encodeSurface(ctx: Context2D, width: number, height: number, openDrawer: boolean): Uint8Array {
  return rasterStream(width, height, openDrawer, (rows) => {
    const widthBytes = Math.ceil(width / 8);
    for (let y = 0; y < height; y += STRIP_ROWS) {
      const strip = Math.min(STRIP_ROWS, height - y);
      const pixels = ctx.getImageData(0, y, width, strip).data;
      toMonoBitmap(pixels, width, strip, DEFAULT_THRESHOLD, rows.subarray(y * widthBytes, (y + strip) * widthBytes));
    }
  });
}

/**
 * Frees the surface's pixels now rather than when the collector finds the
 * canvas: the next receipt's surface then reuses that memory instead of
 * taking fresh pages.
 */
export function releaseSurface(ctx: Context2D): void {
  ctx.canvas.width = 0;
  ctx.canvas.height = 0;
}

/** The receipt as an ESC/POS stream. Fails before drawing on bad money or paper. */
export async function renderReceipt(
  invoice: ReceiptInvoice,
  business: ReceiptBusiness,
  paper: string,
  options: RenderOptions = {},
): Promise<Uint8Array> {
  const layout = layoutReceipt(invoice, business, paper, new Date());
  const ctx = prepareSurface(layout);
  try {
    await fontsReady();
    drawRows(ctx, layout);
    return encodeSurface(ctx, layout.width, layout.height, options.openDrawer === true);
  } finally {
    releaseSurface(ctx);
  }
}
