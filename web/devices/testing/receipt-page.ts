// Loaded into a test page: the receipt code, its example data and a recorder
// of what is drawn on canvases.
import { renderReceipt } from '../receipt-render';
import { autoPrintReceipt } from '../receipt';
import { EscPosBuilder, toMonoBitmap } from '../escpos';
import * as fixture from './receipt-fixture';
import { compareWithReference, REFERENCE_RECEIPTS, swappedGroups } from './receipt-reference';

export interface DrawCall {
  op: 'fillText' | 'fillRect';
  text?: string;
  x: number;
  y: number;
  w?: number;
  h?: number;
  font: string;
  align: string;
  direction: string;
  fill: string;
  /** Whether the receipt face had loaded when this was drawn. */
  faceLoaded: boolean;
}

const calls: DrawCall[] = [];

function faceLoaded(): boolean {
  for (const face of document.fonts) {
    if (face.family.replace(/"/g, '') === 'Vazirmatn Variable' && face.status === 'loaded') return true;
  }
  return false;
}

function recordDrawing(): DrawCall[] {
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText;
  const fillRect = proto.fillRect;
  proto.fillText = function (this: CanvasRenderingContext2D, text: string, x: number, y: number, maxWidth?: number) {
    calls.push({ op: 'fillText', text, x, y, font: this.font, align: this.textAlign, direction: this.direction, fill: String(this.fillStyle), faceLoaded: faceLoaded() });
    return maxWidth === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, maxWidth);
  };
  proto.fillRect = function (this: CanvasRenderingContext2D, x: number, y: number, w: number, h: number) {
    calls.push({ op: 'fillRect', x, y, w, h, font: this.font, align: this.textAlign, direction: this.direction, fill: String(this.fillStyle), faceLoaded: faceLoaded() });
    return fillRect.call(this, x, y, w, h);
  };
  return calls;
}

/** The raster of a receipt stream as a PNG data address, as the printer would print it. */
function rasterToPng(bytes: Uint8Array): string {
  const widthBytes = bytes[6] + 256 * bytes[7];
  const height = bytes[8] + 256 * bytes[9];
  const width = widthBytes * 8;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d')!;
  const img = ctx.createImageData(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const on = (bytes[10 + y * widthBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
      const i = (y * width + x) * 4;
      img.data[i] = img.data[i + 1] = img.data[i + 2] = on ? 0 : 255;
      img.data[i + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
  return canvas.toDataURL('image/png');
}

/**
 * A receipt stream (bytes, or their hexadecimal text) of the named example
 * receipt ("figures" or "latin") against its reference drawn here piece by
 * piece; with `swapped`, against the reference whose figures and Latin texts
 * have their groups in the opposite order.
 */
function compareFigures(stream: Uint8Array | number[] | string, paper: string, swapped = false, example = 'figures') {
  const bytes = typeof stream === 'string' ? Uint8Array.from(stream.match(/../g) ?? [], (h) => parseInt(h, 16)) : Uint8Array.from(stream);
  const rows = REFERENCE_RECEIPTS[example];
  if (!rows) throw new Error(`no reference receipt "${example}"`);
  return compareWithReference(bytes, swapped ? swappedGroups(rows) : rows, paper);
}

Object.assign(window, {
  receiptTest: { renderReceipt, autoPrintReceipt, fixture, recordDrawing, calls, rasterToPng, EscPosBuilder, toMonoBitmap, compareFigures },
});
