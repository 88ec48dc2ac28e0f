// Runs in the benchmark's Chromium page: times each step of a receipt and the
// npm encoder's raster encoding of the very same pixels.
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

async function measure(invoice: ReceiptInvoice, iterations: number, warmup: number): Promise<StepTimes> {
  await fontsReady();
  const layout = layoutReceipt(invoice, exampleBusiness, '80', new Date());
  const { width, height } = layout;
  const draw: number[] = [];
  const read: number[] = [];
  const convert: number[] = [];
  const encoder: number[] = [];
  const total: number[] = [];
  let ourBytes = 0;
  let encoderBytes = 0;
  for (let i = 0; i < warmup + iterations; i++) {
    const t0 = performance.now();
    const ctx = prepareSurface(layout);
    drawRows(ctx, layout);
    const t1 = performance.now();
    const image = ctx.getImageData(0, 0, width, height);
    const t2 = performance.now();
    const ours = encodeReceipt(image.data, width, height, false);
    const t3 = performance.now();
    const theirs = new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster' })
      .initialize()
      .image(image, width, height, 'threshold', 160)
      .encode();
    const t4 = performance.now();
    const t5 = performance.now();
    await renderReceipt(invoice, exampleBusiness, '80');
    const t6 = performance.now();
    if (i >= warmup) {
      draw.push(t1 - t0);
      read.push(t2 - t1);
      convert.push(t3 - t2);
      encoder.push(t4 - t3);
      total.push(t6 - t5);
    }
    ourBytes = ours.length;
    encoderBytes = theirs.length;
  }
  return { rows: height, draw: median(draw), read: median(read), convert: median(convert), total: median(total), encoder: median(encoder), encoderBytes, ourBytes };
}

Object.assign(window, {
  receiptBench: {
    run: async (iterations: number, warmup: number) => [
      await measure(exampleInvoice, iterations, warmup),
      // 66 more lines of 69 dots: 4,999 rows.
      await measure(withLines(67), Math.max(5, Math.floor(iterations / 4)), Math.max(2, Math.floor(warmup / 4))),
    ],
  },
});
