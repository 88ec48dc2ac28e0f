// The figures receipt as it must stand on paper, drawn piece by piece in a
// fixed visual order: words whole (they must be shaped), every figure one
// character at a time from left to right, so that no reordering of the
// engine's bidirectional algorithm takes part. The renderer's raster is then
// compared with this one dot by dot.
import { PAPER_DOTS, toMonoBitmap } from '../escpos';
import { fontSize, paperScale, RECEIPT_FONT_FAMILY, rowHeight, SEPARATOR } from '../receipt-render';

/**
 * A piece of a row: words drawn as one right-to-left run, a figure drawn glyph
 * by glyph, or Latin text drawn as one left-to-right run (all its letters and
 * figures then stand in written order in any engine).
 */
export type Piece = { words: string } | { figure: string } | { latin: string };

/** A row as it must look: its pieces from the right edge to the left, the value column's likewise. */
export interface VisualRow {
  size: number;
  bold?: boolean;
  align?: 'center';
  pieces: Piece[];
  right?: Piece[];
}

export type ReferenceRow = VisualRow | 'separator';

const words = (text: string): Piece => ({ words: text });
const figure = (text: string): Piece => ({ figure: text });
const latin = (text: string): Piece => ({ latin: text });

/**
 * The figures receipt (receipt-fixture's figuresInvoice and figuresBusiness,
 * printed on 20 March 2024 at 09:07) as it must read: every figure in the
 * order it is written, left to right; the receipt's own figures in Persian
 * digits, those of free text (the footer) as written.
 */
export const FIGURES_RECEIPT: ReferenceRow[] = [
  { size: 30, bold: true, align: 'center', pieces: [words('رستوران نمونه')] },
  { size: 22, align: 'center', pieces: [figure('۰۹۱۲ ۳۴۵ ۶۷۸۹')] },
  { size: 22, pieces: [words('فاکتور فروش '), figure('۱۴۰۴-۰۰۵۸۷')], right: [figure('۱۴۰۳/۰۱/۰۱ ۰۹:۰۷')] },
  { size: 22, pieces: [words('مشتری: علی رضایی')] },
  'separator',
  { size: 24, bold: true, pieces: [words('چلوکباب کوبیده')] },
  { size: 22, pieces: [figure('۲'), words(' × '), figure('۱٬۲۵۰٬۰۰۰')], right: [figure('۲٬۵۰۰٬۰۰۰')] },
  { size: 24, bold: true, pieces: [words('برگشت نوشابه')] },
  { size: 22, pieces: [figure('۱'), words(' × '), figure('-۷۵۰٬۰۰۰')], right: [figure('-۷۵۰٬۰۰۰')] },
  'separator',
  { size: 32, bold: true, pieces: [words('جمع کل')], right: [figure('۱٬۷۵۰٬۰۰۰')] },
  { size: 22, pieces: [words('پرداختی')], right: [figure('۱٬۷۵۰٬۰۰۰')] },
  // Free text keeps its digits as they were written.
  { size: 22, align: 'center', pieces: [words('تلفن '), figure('021-88776655')] },
];

/**
 * The Latin receipt (receipt-fixture's latinInvoice and latinBusiness, printed
 * on 20 March 2024 at 09:07): every Latin name whole, its figures in place.
 */
export const LATIN_RECEIPT: ReferenceRow[] = [
  { size: 30, bold: true, align: 'center', pieces: [latin('Cafe 21')] },
  { size: 22, pieces: [words('فاکتور فروش '), figure('۱۴۰۴-۰۰۵۸۷')], right: [figure('۱۴۰۳/۰۱/۰۱ ۰۹:۰۷')] },
  'separator',
  { size: 24, bold: true, pieces: [words('گوشی '), latin('iPhone 15 Pro')] },
  { size: 22, pieces: [figure('۱'), words(' × '), figure('۱٬۲۵۰٬۰۰۰')], right: [figure('۱٬۲۵۰٬۰۰۰')] },
  { size: 24, bold: true, pieces: [words('نوشابه '), latin('Coca-Cola 330ml')] },
  { size: 22, pieces: [figure('-۲'), words(' × '), figure('۲۵۰٬۰۰۰')], right: [figure('-۵۰۰٬۰۰۰')] },
  { size: 24, bold: true, pieces: [latin('Pepperoni'), words(' سایز '), latin('L')] },
  { size: 22, pieces: [figure('۱'), words(' × '), figure('۴۵۰٬۰۰۰')], right: [figure('۴۵۰٬۰۰۰')] },
  'separator',
  { size: 32, bold: true, pieces: [words('جمع کل')], right: [figure('۱٬۲۰۰٬۰۰۰')] },
  { size: 22, pieces: [words('پرداختی')], right: [figure('۱٬۲۰۰٬۰۰۰')] },
  { size: 22, align: 'center', pieces: [words('کد '), latin('Model X-200'), words(' آبی')] },
];

/** The reference rows of each example receipt, by its name in the fixture. */
export const REFERENCE_RECEIPTS: Record<string, ReferenceRow[]> = { figures: FIGURES_RECEIPT, latin: LATIN_RECEIPT };

/**
 * The same receipt with the groups of every figure, and the words of every
 * Latin text, in the opposite order, as a reordering engine draws them.
 */
export function swappedGroups(rows: ReferenceRow[]): ReferenceRow[] {
  const swap = (p: Piece): Piece =>
    'figure' in p
      ? { figure: p.figure.split(/([-\s])/).reverse().join('') }
      : 'latin' in p
        ? { latin: p.latin.split(/([-\s])/).reverse().join('') }
        : p;
  return rows.map((row) => (row === 'separator' ? row : { ...row, pieces: row.pieces.map(swap), right: row.right?.map(swap) }));
}

// The receipt's own geometry: what is compared is where each glyph stands.
function heightOf(row: ReferenceRow, scale: number): number {
  return rowHeight(row === 'separator' ? { text: SEPARATOR, size: 0 } : { text: '', size: row.size }, scale);
}

/** Draws pieces leftwards from `right`; the x where they end. */
function drawPieces(ctx: CanvasRenderingContext2D, pieces: Piece[], right: number, baseline: number): number {
  let x = right;
  for (const piece of pieces) {
    if ('words' in piece) {
      ctx.direction = 'rtl';
      ctx.textAlign = 'right';
      ctx.fillText(piece.words, x, baseline);
      x -= ctx.measureText(piece.words).width;
      continue;
    }
    if ('latin' in piece) {
      ctx.direction = 'ltr';
      ctx.textAlign = 'right';
      ctx.fillText(piece.latin, x, baseline);
      x -= ctx.measureText(piece.latin).width;
      continue;
    }
    const chars = [...piece.figure];
    ctx.direction = 'ltr';
    ctx.textAlign = 'left';
    const widths = chars.map((ch) => ctx.measureText(ch).width);
    let left = x - widths.reduce((a, b) => a + b, 0);
    x = left;
    chars.forEach((ch, i) => {
      ctx.fillText(ch, left, baseline);
      left += widths[i];
    });
  }
  return x;
}

function width(ctx: CanvasRenderingContext2D, pieces: Piece[]): number {
  return pieces.reduce(
    (sum, p) =>
      sum +
      ('words' in p
        ? ctx.measureText(p.words).width
        : 'latin' in p
          ? ctx.measureText(p.latin).width
          : [...p.figure].reduce((s, ch) => s + ctx.measureText(ch).width, 0)),
    0,
  );
}

/** The reference's one-bit raster at the receipt's geometry on `paper`. */
export function referenceRaster(rows: ReferenceRow[], paper: string): { bits: Uint8Array; widthBytes: number; height: number } {
  const w = PAPER_DOTS[paper];
  const scale = paperScale(paper);
  const height = rows.reduce((sum, row) => sum + heightOf(row, scale), 20);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, w, height);
  ctx.fillStyle = '#000';
  ctx.textBaseline = 'alphabetic';
  let y = 10;
  for (const row of rows) {
    if (row === 'separator') {
      ctx.fillRect(8, y + 6, w - 16, 2);
      y += heightOf(row, scale);
      continue;
    }
    const f = fontSize({ text: '', size: row.size }, scale);
    ctx.font = `${row.bold ? '700' : '400'} ${f}px ${RECEIPT_FONT_FAMILY}`;
    y += heightOf(row, scale);
    const baseline = y - 0.4 * f;
    if (row.align === 'center') {
      drawPieces(ctx, row.pieces, w / 2 + width(ctx, row.pieces) / 2, baseline);
    } else {
      drawPieces(ctx, row.pieces, w - 8, baseline);
      if (row.right) drawPieces(ctx, row.right, 8 + width(ctx, row.right), baseline);
    }
  }
  const { bits, widthBytes } = toMonoBitmap(ctx.getImageData(0, 0, w, height).data, w, height);
  return { bits, widthBytes, height };
}

export interface Comparison {
  /** Dots of either raster with no dot of the other within one dot's distance. */
  stray: number;
  /** Dots of the reference. */
  ink: number;
  /** Rows of the printed raster and of the reference. */
  heights: [number, number];
}

/**
 * Compares a receipt stream's raster (ESC @, GS v 0 header, bits, …) with a
 * reference raster. A dot counts as matched when the other raster has a dot
 * at most one dot away, so sub-dot placement makes no difference; a glyph in
 * another place or order leaves dozens of stray dots.
 */
export function compareRaster(stream: Uint8Array, reference: { bits: Uint8Array; widthBytes: number; height: number }): Comparison {
  const widthBytes = stream[6] + 256 * stream[7];
  const height = stream[8] + 256 * stream[9];
  const printed = stream.subarray(10, 10 + widthBytes * height);
  const heights: [number, number] = [height, reference.height];
  if (widthBytes !== reference.widthBytes || height !== reference.height) return { stray: Infinity, ink: 0, heights };
  const w = widthBytes * 8;
  const at = (bits: Uint8Array, x: number, y: number) => x >= 0 && y >= 0 && x < w && y < height && ((bits[y * widthBytes + (x >> 3)] >> (7 - (x & 7))) & 1) === 1;
  const near = (bits: Uint8Array, x: number, y: number) => {
    for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if (at(bits, x + dx, y + dy)) return true;
    return false;
  };
  let stray = 0;
  let ink = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < w; x++) {
      if (at(reference.bits, x, y)) {
        ink++;
        if (!near(printed, x, y)) stray++;
      }
      if (at(printed, x, y) && !near(reference.bits, x, y)) stray++;
    }
  }
  return { stray, ink, heights };
}

/** The stream's raster against the reference rows drawn here on `paper`. */
export function compareWithReference(stream: Uint8Array, rows: ReferenceRow[], paper: string): Comparison {
  return compareRaster(stream, referenceRaster(rows, paper));
}
