// Runs in the benchmark's page (headless Chromium, or the program's own
// WebKitGTK view): times each step of a receipt and the npm encoder's raster
// encoding of the very same pixels. WebKitGTK's clock ticks in whole
// milliseconds, so every figure is the mean of a batch of runs timed
// together, and the median batch counts. Reading the pixels is timed as
// drawing and reading together, less drawing alone.
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import { drawRows, encodeReceipt, fontsReady, layoutReceipt, prepareSurface, renderReceipt } from '@/devices/receipt-render';
import { exampleBusiness, exampleInvoice, withLines } from '@/devices/testing/receipt-fixture';
import type { ReceiptInvoice } from '@/devices/receipt-render';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export interface StepTimes {
  rows: number;
  draw: number;
  read: number;
  convert: number;
  total: number;
  encoder: number;
  encoderBytes: number;
  ourBytes: number;
}

async function batchMean(runs: number, batches: number, once: () => unknown): Promise<number> {
  const means: number[] = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < runs; i++) await once();
    means.push((performance.now() - start) / runs);
  }
  return median(means);
}

async function measure(invoice: ReceiptInvoice, runs: number, batches: number, warmup: number): Promise<StepTimes> {
  await fontsReady();
  const layout = layoutReceipt(invoice, exampleBusiness, '80', new Date());
  const { width, height } = layout;
  const drawn = () => {
    const ctx = prepareSurface(layout);
    drawRows(ctx, layout);
    return ctx;
  };
  const image = drawn().getImageData(0, 0, width, height);
  const ours = () => encodeReceipt(image.data, width, height, false);
  const theirs = () =>
    new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster' }).initialize().image(image, width, height, 'threshold', 160).encode();
  const whole = () => renderReceipt(invoice, exampleBusiness, '80');
  for (let i = 0; i < warmup; i++) {
    drawn().getImageData(0, 0, width, height);
    ours();
    theirs();
    await whole();
  }
  const draw = await batchMean(runs, batches, drawn);
  const drawAndRead = await batchMean(runs, batches, () => drawn().getImageData(0, 0, width, height));
  const convert = await batchMean(runs, batches, ours);
  const encoder = await batchMean(runs, batches, theirs);
  const total = await batchMean(runs, batches, whole);
  return {
    rows: height,
    draw,
    read: Math.max(0, drawAndRead - draw),
    convert,
    total,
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
