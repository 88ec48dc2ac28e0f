// Runs in the benchmark's page (headless Chromium, or the program's own
// WebKitGTK view): times each step of a receipt and the npm encoder's raster
// encoding of the very same pixels. WebKitGTK's clock ticks in whole
// milliseconds, so every figure is the mean of a batch of runs timed
// together, and the median batch counts. A step that needs the earlier steps'
// result (drawing the text needs a white surface, reading needs a drawn one)
// gets a fresh one per run, made before its batch's clock starts and released
// after it stops, as renderReceipt releases its surface.
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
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

/** As batchMean, each run timed on a surface of its own, made before the batch and released after it. */
async function batchMeanOn(runs: number, batches: number, make: () => Context2D, once: (ctx: Context2D) => unknown): Promise<number> {
  const means: number[] = [];
  for (let b = 0; b < batches; b++) {
    const surfaces = Array.from({ length: runs }, make);
    const start = performance.now();
    for (const ctx of surfaces) await once(ctx);
    means.push((performance.now() - start) / runs);
    surfaces.forEach(releaseSurface);
  }
  return median(means);
}

async function measure(invoice: ReceiptInvoice, runs: number, batches: number, warmup: number): Promise<StepTimes> {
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
  const ours = () => encodeReceipt(image.data, width, height, false);
  const theirs = () =>
    new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster' }).initialize().image(image, width, height, 'threshold', 160).encode();
  const whole = () => renderReceipt(invoice, exampleBusiness, '80');
  for (let i = 0; i < warmup; i++) {
    const ctx = drawn();
    read(ctx);
    releaseSurface(ctx);
    ours();
    theirs();
    await whole();
  }
  const surface = await batchMean(runs, batches, () => releaseSurface(white()));
  const text = await batchMeanOn(runs, batches, white, (ctx) => drawRows(ctx, layout));
  const readBack = await batchMeanOn(runs, batches, drawn, read);
  const convert = await batchMean(runs, batches, ours);
  const encoder = await batchMean(runs, batches, theirs);
  const totals = await batchMeans(runs, batches, whole);
  return {
    rows: height,
    surface,
    text,
    read: readBack,
    convert,
    total: median(totals),
    bestTotal: Math.min(...totals),
    encoder,
    encoderBytes: theirs().length,
    ourBytes: ours().length,
  };
}

Object.assign(window, {
  receiptBench: {
    run: async (runs: number, batches: number, warmup: number) => [
      await measure(exampleInvoice, runs, batches, warmup),
      // 66 more lines of 69 dots: 4,999 rows.
      await measure(withLines(67), Math.max(2, Math.floor(runs / 8)), batches, Math.max(2, Math.floor(warmup / 4))),
    ],
  },
});
