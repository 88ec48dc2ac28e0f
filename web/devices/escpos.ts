// ESC/POS commands for receipt printers. Text is ASCII only: Persian reaches
// the printer as a raster picture drawn on a canvas.

export class EscPosBuilder {
  /** The bytes appended so far, in pieces, in order. */
  private chunks: Uint8Array[] = [];

  /** ESC @: resets the printer's modes and buffer. */
  init(): this {
    return this.raw(0x1b, 0x40);
  }

  /** Appends bytes as given; each value keeps its low eight bits. */
  raw(...values: number[]): this {
    if (values.length) this.chunks.push(new Uint8Array(values));
    return this;
  }

  /** ESC a n: 0 left, 1 centre, 2 right for any other value. */
  align(alignment?: string): this {
    return this.raw(0x1b, 0x61, alignment === 'left' ? 0 : alignment === 'center' ? 1 : 2);
  }

  /** One byte per code point: ASCII as is, anything else "?". */
  text(value: string): this {
    const codes: number[] = [];
    for (const ch of value) {
      const cp = ch.codePointAt(0)!;
      codes.push(cp < 128 ? cp : 0x3f);
    }
    if (codes.length) this.chunks.push(Uint8Array.from(codes));
    return this;
  }

  newline(count = 1): this {
    if (count > 0) this.chunks.push(new Uint8Array(count).fill(0x0a));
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
    // A copy: the caller may reuse its array after this call.
    if (bits.length) this.chunks.push(bits.slice());
    return this;
  }

  /** Everything appended so far, as a new array. */
  bytes(): Uint8Array {
    let length = 0;
    for (const chunk of this.chunks) length += chunk.length;
    const out = new Uint8Array(length);
    let at = 0;
    for (const chunk of this.chunks) {
      out.set(chunk, at);
      at += chunk.length;
    }
    return out;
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
  // Receipts are mostly opaque white. With a 32-bit view, eight such pixels
  // (one output byte) are skipped with one test; that is the bulk of the speed.
  const whiteIsBlank = !(0.299 * 255 + 0.587 * 255 + 0.114 * 255 < threshold);
  const words =
    whiteIsBlank && rgba.byteOffset % 4 === 0 && width * height > 0
      ? new Uint32Array(rgba.buffer, rgba.byteOffset, width * height)
      : null;
  const fullBytes = words !== null ? width >> 3 : 0;
  for (let y = 0; y < height; y++) {
    const rowPixel = y * width;
    const rowByte = y * widthBytes;
    for (let b = 0; b < fullBytes; b++) {
      const p = rowPixel + (b << 3);
      const w = words!;
      if ((w[p] & w[p + 1] & w[p + 2] & w[p + 3] & w[p + 4] & w[p + 5] & w[p + 6] & w[p + 7]) === -1) continue;
      let byte = 0;
      for (let k = 0; k < 8; k++) {
        if (w[p + k] === 0xffffffff) continue;
        const i = (p + k) * 4;
        if (rgba[i + 3] === 0) continue;
        if (0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2] < threshold) byte |= 0x80 >> k;
      }
      bits[rowByte + b] = byte;
    }
    for (let x = fullBytes << 3; x < width; x++) {
      const i = (rowPixel + x) * 4;
      if (rgba[i + 3] === 0) continue;
      if (0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2] < threshold) bits[rowByte + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { bits, widthBytes };
}
