// Runs in the benchmark's page (headless Chromium, or the program's own
// WebKitGTK view): times each step of a receipt and the npm encoder's raster
// encoding of the very same pixels. WebKitGTK's clock ticks in whole
// milliseconds, so every figure is the mean of a batch of runs timed
// together, and the median batch counts. A step that needs the earlier steps'
// result (drawing the text needs a white surface, reading needs a drawn one)
// gets a fresh one per run, made before its batch's clock starts and released
// after it stops, as renderReceipt releases its surface. The encoder flattens
// and thresholds the pixels it is given in place, so each run of either side
// converts a copy of its own of the same pixels, made before the clock starts.
// Beside the receipt (mostly white, text in black), a dense grey image of the
// same size (every pixel a grey level) is converted by both.
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import { conversionPrepared } from '@/devices/escpos';
import { drawRows, encodeReceipt, fontsReady, layoutReceipt, prepareSurface, releaseSurface, renderReceipt } from '@/devices/receipt-render';
import { exampleBusiness, exampleInvoice, withLines } from '@/devices/testing/receipt-fixture';
import type { Context2D, ReceiptInvoice } from '@/devices/receipt-render';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export interface StepTimes {
  rows: number;
  /** Making the white surface and releasing it. */
  surface: number;
  /** Drawing the rows on it. */
  text: number;
  /** Reading the drawn pixels back. */
  read: number;
  /** Converting the pixels to the ESC/POS stream. */
  convert: number;
  total: number;
  /** The whole receipt's fastest batch: the figure least disturbed by other work on the machine. */
  bestTotal: number;
  encoder: number;
  encoderBytes: number;
  ourBytes: number;
  /** Converting a dense grey image of the receipt's size, ours and the encoder's. */
  greyConvert: number;
  greyEncoder: number;
  /** The page's very first conversion, once the page has prepared it ahead (the receipt measured first only; NaN for the others). */
  firstConvert: number;
}

async function batchMeans(runs: number, batches: number, once: () => unknown): Promise<number[]> {
  const means: number[] = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < runs; i++) await once();
    means.push((performance.now() - start) / runs);
  }
  return means;
}

async function batchMean(runs: number, batches: number, once: () => unknown): Promise<number> {
  return median(await batchMeans(runs, batches, once));
}

/** As batchMean, each run given a thing of its own (a surface, a copy of pixels), made before the batch and released after it. */
async function batchMeanOn<T>(runs: number, batches: number, make: () => T, once: (item: T) => unknown, release: (item: T) => void = () => {}): Promise<number> {
  const means: number[] = [];
  for (let b = 0; b < batches; b++) {
    const items = Array.from({ length: runs }, make);
    const start = performance.now();
    for (const item of items) await once(item);
    means.push((performance.now() - start) / runs);
    items.forEach(release);
  }
  return median(means);
}

/** Every pixel a grey level, as a photograph or a shaded logo gives. */
function denseGrey(width: number, height: number): ImageData {
  const pixels = new Uint8ClampedArray(width * height * 4);
  let seed = 12345;
  for (let i = 0; i < pixels.length; i += 4) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    const grey = seed >>> 24;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = grey;
    pixels[i + 3] = 255;
  }
  return new ImageData(pixels, width, height);
}

/**
 * The page's very first conversion of the receipt's pixels, as a cashier's
 * first receipt finds it: after the page has prepared the conversion ahead.
 */
async function firstConversion(image: ImageData): Promise<number> {
  await conversionPrepared;
  const pixels = new Uint8ClampedArray(image.data);
  const start = performance.now();
  encodeReceipt(pixels, image.width, image.height, false);
  return performance.now() - start;
}

/** The first conversion of the one-item receipt in a page where nothing else has been converted yet. */
async function firstInPage(): Promise<number> {
  await fontsReady();
  const layout = layoutReceipt(exampleInvoice, exampleBusiness, '80', new Date());
  const ctx = prepareSurface(layout);
  drawRows(ctx, layout);
  const image = ctx.getImageData(0, 0, layout.width, layout.height);
  releaseSurface(ctx);
  return firstConversion(image);
}

async function measure(invoice: ReceiptInvoice, runs: number, batches: number, warmup: number, measuresFirst = false): Promise<StepTimes> {
  await fontsReady();
  const layout = layoutReceipt(invoice, exampleBusiness, '80', new Date());
  const { width, height } = layout;
  const white = () => prepareSurface(layout);
  const drawn = () => {
    const ctx = white();
    drawRows(ctx, layout);
    return ctx;
  };
  const read = (ctx: Context2D) => ctx.getImageData(0, 0, width, height);
  const first = drawn();
  const image = read(first);
  releaseSurface(first);
  const copyOf = (pixels: ImageData) => () => new ImageData(new Uint8ClampedArray(pixels.data), width, height);
  const ours = (pixels: ImageData) => encodeReceipt(pixels.data, width, height, false);
  const theirs = (pixels: ImageData) =>
    new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster' }).initialize().image(pixels, width, height, 'threshold', 160).encode();
  const grey = denseGrey(width, height);
  const whole = () => renderReceipt(invoice, exampleBusiness, '80');
  const firstConvert = measuresFirst ? await firstConversion(image) : NaN;
  // The whole receipt first, warmed up on its own: the steps below and the
  // encoder make many copies of the receipt's pixels (megabytes each), and
  // the collector would pay for them inside the receipts timed after them,
  // which a till printing receipts never has.
  for (let i = 0; i < warmup; i++) await whole();
  const totals = await batchMeans(runs, batches, whole);
  for (let i = 0; i < warmup; i++) {
    const ctx = drawn();
    read(ctx);
    releaseSurface(ctx);
    ours(copyOf(image)());
    theirs(copyOf(image)());
    ours(copyOf(grey)());
    theirs(copyOf(grey)());
    await whole();
  }
  const surface = await batchMean(runs, batches, () => releaseSurface(white()));
  const text = await batchMeanOn(runs, batches, white, (ctx) => drawRows(ctx, layout), releaseSurface);
  const readBack = await batchMeanOn(runs, batches, drawn, read, releaseSurface);
  const convert = await batchMeanOn(runs, batches, copyOf(image), ours);
  const encoder = await batchMeanOn(runs, batches, copyOf(image), theirs);
  const greyConvert = await batchMeanOn(runs, batches, copyOf(grey), ours);
  const greyEncoder = await batchMeanOn(runs, batches, copyOf(grey), theirs);
  return {
    rows: height,
    surface,
    text,
    read: readBack,
    convert,
    total: median(totals),
    bestTotal: Math.min(...totals),
    encoder,
    encoderBytes: theirs(copyOf(image)()).length,
    ourBytes: ours(copyOf(image)()).length,
    greyConvert,
    greyEncoder,
    firstConvert,
  };
}

Object.assign(window, {
  receiptBench: {
    run: async (runs: number, batches: number, warmup: number) => [
      // The first receipt's first conversion is the page's first.
      await measure(exampleInvoice, runs, batches, warmup, true),
      // Ten item lines.
      await measure(withLines(10), runs, batches, warmup),
      // 66 more lines of 69 dots: 4,999 rows.
      await measure(withLines(67), Math.max(2, Math.floor(runs / 8)), batches, Math.max(2, Math.floor(warmup / 4))),
    ],
    firstInPage,
  },
});
