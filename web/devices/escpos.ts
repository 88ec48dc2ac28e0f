// ESC/POS commands for receipt printers. Text is ASCII only: Persian reaches
// the printer as a raster picture drawn on a canvas.

export class EscPosBuilder {
  private chunks: number[] = [];

  /** ESC @: resets the printer's modes and buffer. */
  init(): this {
    return this.raw(0x1b, 0x40);
  }

  /** Appends bytes as given; each value keeps its low eight bits. */
  raw(...values: number[]): this {
    for (const v of values) this.chunks.push(v & 0xff);
    return this;
  }

  /** ESC a n: 0 left, 1 centre, 2 right for any other value. */
  align(alignment?: string): this {
    return this.raw(0x1b, 0x61, alignment === 'left' ? 0 : alignment === 'center' ? 1 : 2);
  }

  /** One byte per code point: ASCII as is, anything else "?". */
  text(value: string): this {
    for (const ch of value) {
      const cp = ch.codePointAt(0)!;
      this.chunks.push(cp < 128 ? cp : 0x3f);
    }
    return this;
  }

  newline(count = 1): this {
    for (let i = 0; i < count; i++) this.chunks.push(0x0a);
    return this;
  }

  /** ESC d n: prints the buffer and feeds n lines (at most 255). */
  feed(count: number): this {
    return this.raw(0x1b, 0x64, Math.min(count, 255));
  }

  /** GS V m 0: partial cut (66) or full cut (65). */
  cut(partial = true): this {
    return this.raw(0x1d, 0x56, partial ? 66 : 65, 0);
  }

  /** ESC p m 25 250: a 50 ms pulse on the drawer connector, then 500 ms off. */
  openDrawer(pin = 0): this {
    return this.raw(0x1b, 0x70, pin, 25, 250);
  }

  /** GS v 0: one raster image, rows of widthBytes bytes, height rows. */
  raster(bits: Uint8Array, widthBytes: number, height: number): this {
    this.raw(0x1d, 0x76, 0x30, 0x00, widthBytes % 256, Math.floor(widthBytes / 256), height % 256, Math.floor(height / 256));
    // Pushed in slices: a spread of a whole receipt would exceed the argument limit.
    const SLICE = 8192;
    for (let i = 0; i < bits.length; i += SLICE) {
      this.chunks.push(...bits.subarray(i, i + SLICE));
    }
    return this;
  }

  /** Everything appended so far, as a new array. */
  bytes(): Uint8Array {
    return Uint8Array.from(this.chunks);
  }
}

/** Printable width in dots of each roll width in millimetres. */
export const PAPER_DOTS: Readonly<Record<string, number>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, number>, { '58': 384, '80': 576 }),
);

export interface MonoBitmap {
  bits: Uint8Array;
  widthBytes: number;
}

/**
 * RGBA pixels to one-bit rows, most significant bit leftmost. A pixel prints
 * when it is not fully transparent and its BT.601 luma is below the threshold.
 */
export function toMonoBitmap(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, threshold = 160): MonoBitmap {
  const widthBytes = Math.ceil(width / 8);
  const bits = new Uint8Array(widthBytes * height);
  // Receipts are mostly opaque white; skipping such pixels with one 32-bit
  // read is the bulk of the speed.
  const whiteIsBlank = !(0.299 * 255 + 0.587 * 255 + 0.114 * 255 < threshold);
  const words =
    whiteIsBlank && rgba.byteOffset % 4 === 0 && width * height > 0
      ? new Uint32Array(rgba.buffer, rgba.byteOffset, width * height)
      : null;
  for (let y = 0; y < height; y++) {
    const rowPixel = y * width;
    const rowByte = y * widthBytes;
    for (let x = 0; x < width; x++) {
      const p = rowPixel + x;
      if (words !== null && words[p] === 0xffffffff) continue;
      const i = p * 4;
      if (rgba[i + 3] === 0) continue;
      const luma = 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
      if (luma < threshold) bits[rowByte + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { bits, widthBytes };
}
