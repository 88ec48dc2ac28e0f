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
    this.rasterHeader(widthBytes, height);
    // A copy: the caller may reuse its array after this call.
    if (bits.length) this.chunks.push(bits.slice());
    return this;
  }

  /** GS v 0's header alone: widthBytes × height bytes of rows must follow it. */
  rasterHeader(widthBytes: number, height: number): this {
    return this.raw(0x1d, 0x76, 0x30, 0x00, widthBytes % 256, Math.floor(widthBytes / 256), height % 256, Math.floor(height / 256));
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

/** Canvas pixels read as 32-bit words hold red in the low byte only on a little-endian machine. */
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/**
 * The built-ins the conversion calls, held here. A name looked up on the
 * global object ties the engine's compiled conversion to the global object's
 * shape, and a page changes that shape whenever a script adds a global or
 * reaches a built-in for the first time: the compiled conversion would then
 * give up at that lookup on every call, and the receipt converted in the slow
 * tier, until the engine compiled it again some receipts later.
 */
const { ceil, abs } = Math;
const { isInteger } = Number;
const { is: sameValue } = Object;
const Words = Int32Array;
const Bytes = Uint8Array;
const TooLittleRoom = RangeError;

/** The luma below which a pixel prints, unless the caller gives another. */
export const DEFAULT_THRESHOLD = 160;

let redCutsThreshold = NaN;
let redCuts: Int16Array | null = null;

/**
 * For each green and blue level (index green + 256 × blue), the least red
 * level whose pixel does not print at this threshold (0 to 256): a pixel
 * prints when its red is below it. The luma in double precision only grows
 * with red (each rounded product and sum is monotonic), so the pixels that
 * print are exactly the reds below one bound. Kept for the last threshold
 * used.
 */
function redCutsFor(threshold: number): Int16Array {
  if (redCuts !== null && sameValue(threshold, redCutsThreshold)) return redCuts;
  const cuts = isInteger(threshold) && abs(threshold) <= 1e6 ? wholeThresholdCuts(threshold) : anyThresholdCuts(threshold);
  redCutsThreshold = threshold;
  redCuts = cuts;
  return cuts;
}

/**
 * A whole threshold t, in whole numbers: the exact luma × 1000 is
 * 299 r + 587 g + 114 b, so the bound is the least r with 299 r ≥ 1000 t −
 * 587 g − 114 b, kept as a quotient and remainder that each step of green
 * moves by a constant. An exact luma at least 0.001 from t is judged alike
 * in double precision, whose error is far smaller; only where it equals t
 * (remainder 0) is the rule's own double expression asked.
 */
function wholeThresholdCuts(threshold: number): Int16Array {
  const cuts = new Int16Array(65536);
  for (let b = 0; b < 256; b++) {
    const n = 1000 * threshold - 114 * b;
    // q = ceil(n / 299) and s = 299 q − n (0 ≤ s < 299) for green 0.
    let q = Math.ceil(n / 299);
    let s = q * 299 - n;
    for (let g = 0; g < 256; g++) {
      let cut = q < 0 ? 0 : q > 256 ? 256 : q;
      if (s === 0 && q >= 0 && q < 256 && 0.299 * q + 0.587 * g + 0.114 * b < threshold) cut = q + 1;
      cuts[g | (b << 8)] = cut;
      // n falls by 587 = 2 × 299 − 11 with each step of green.
      s -= 11;
      if (s >= 0) {
        q -= 2;
      } else {
        q -= 1;
        s += 299;
      }
    }
  }
  return cuts;
}

/** Any threshold: a close guess walked to the exact bound with the rule's own expression. */
function anyThresholdCuts(threshold: number): Int16Array {
  const cuts = new Int16Array(65536);
  for (let b = 0; b < 256; b++) {
    for (let g = 0; g < 256; g++) {
      let r = Math.ceil((threshold - 0.587 * g - 0.114 * b) / 0.299);
      r = r > 0 ? Math.min(r, 256) : 0;
      while (r > 0 && !(0.299 * (r - 1) + 0.587 * g + 0.114 * b < threshold)) r--;
      while (r < 256 && 0.299 * r + 0.587 * g + 0.114 * b < threshold) r++;
      cuts[g | (b << 8)] = r;
    }
  }
  return cuts;
}

/**
 * One raster with feed, partial cut and, when asked, the drawer pulse, its
 * rows filled in place by `fill` (zero-filled room of widthBytes × height).
 */
export function rasterStream(width: number, height: number, openDrawer: boolean, fill: (rows: Uint8Array) => void): Uint8Array {
  const widthBytes = ceil(width / 8);
  const head = new EscPosBuilder().init().rasterHeader(widthBytes, height).bytes();
  const tailBuilder = new EscPosBuilder().feed(4).cut();
  if (openDrawer) tailBuilder.openDrawer();
  const tail = tailBuilder.bytes();
  const out = new Bytes(head.length + widthBytes * height + tail.length);
  out.set(head);
  fill(out.subarray(head.length, head.length + widthBytes * height));
  out.set(tail, out.length - tail.length);
  return out;
}

/** Drawn RGBA pixels as one raster with feed, partial cut and, when asked, the drawer pulse. */
export function encodeReceipt(pixels: Uint8ClampedArray, width: number, height: number, openDrawer: boolean): Uint8Array {
  return rasterStream(width, height, openDrawer, (rows) => toMonoBitmap(pixels, width, height, DEFAULT_THRESHOLD, rows));
}

/**
 * Made ahead, in short turns once the page has loaded, so that the page's
 * first receipt waits for neither: the default threshold's table, and the
 * engine's compiled form of the conversion and of the stream around it
 * (warming the conversion alone left the stream's own code to the first
 * receipt, about a millisecond in WebKitGTK).
 * Engines compile a function in tiers, each on threads of their own once the
 * one before has run a while, and use the result only when it is ready,
 * which on a busy machine takes longer. Each turn converts a strip of white,
 * black and grey pixels into a whole stream, as a receipt is converted, over
 * and over for one whole tick of the clock and counts the conversions: a
 * count, unlike the time of a few conversions, tells the tiers apart even
 * with WebKitGTK's clock, which ticks in whole milliseconds (a few
 * conversions took 0 ms in the tier before the last, and the first receipt
 * then ran at about 60 % of the final speed, with the last tier's compile
 * still taking the processor). Turns go on until the count has not grown for
 * longer than the slowest compile seen here (about 50 ms), or the turns run
 * out.
 */
const FEWEST_TURNS = 10;
const MOST_TURNS = 250;
const TURNS_WITHOUT_GAIN = 25;
const TURN_GAP_MS = 4;

function prepareConversion(done: () => void): void {
  const width = 576;
  const height = 32;
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, p = 0; i < pixels.length; i += 4, p++) {
    const level = p % 48 < 16 ? 255 : p % 48 < 24 ? 0 : (p * 29) & 255;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = level;
    pixels[i + 3] = 255;
  }
  let turn = 0;
  let most = 0;
  let withoutGain = 0;
  const next = () => {
    // Up to the clock's next value, then one whole millisecond from there;
    // with and without the drawer pulse, as receipts ask for either.
    let count = 0;
    const before = performance.now();
    let edge = before;
    while (edge === before) {
      encodeReceipt(pixels, width, height, (count++ & 1) === 1);
      edge = performance.now();
    }
    count = 0;
    while (performance.now() < edge + 1) encodeReceipt(pixels, width, height, (count++ & 1) === 1);
    if (count > most * 1.1) {
      most = count;
      withoutGain = 0;
    } else {
      withoutGain++;
    }
    if (++turn < MOST_TURNS && (turn < FEWEST_TURNS || withoutGain < TURNS_WITHOUT_GAIN)) setTimeout(next, TURN_GAP_MS);
    else done();
  };
  next();
}

/** Settles once the conversion has been prepared ahead in this page (at once outside a page). */
export const conversionPrepared: Promise<void> =
  typeof window === 'undefined' ? Promise.resolve() : new Promise((resolve) => setTimeout(() => prepareConversion(resolve), 0));

/**
 * RGBA pixels to one-bit rows, most significant bit leftmost. A pixel prints
 * when it is not fully transparent and its BT.601 luma is below the threshold.
 */
export function toMonoBitmap(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  threshold = DEFAULT_THRESHOLD,
  /** Zero-filled room for the rows (at least widthBytes × height bytes), so that they need not be copied into a larger stream. */
  into?: Uint8Array,
): MonoBitmap {
  const widthBytes = ceil(width / 8);
  const bits = into ? into.subarray(0, widthBytes * height) : new Bytes(widthBytes * height);
  if (bits.length < widthBytes * height) throw new TooLittleRoom('too little room for the one-bit rows');
  const cuts = redCutsFor(threshold);
  // Whole output bytes are built from eight pixels read as words (red in the
  // low byte): (red - cut) & -alpha is negative exactly when the pixel
  // prints, so its sign bit is the dot, with no branch per pixel. The rest of
  // each row, and pixels a word view cannot cover, are read byte by byte.
  // Signed words: values above 2^31 would leave some engines' integer path.
  const wordsFit = LITTLE_ENDIAN && rgba.byteOffset % 4 === 0 && rgba.length >= width * height * 4;
  const fullBytes = wordsFit ? width >> 3 : 0;
  const words = fullBytes > 0 ? new Words(rgba.buffer, rgba.byteOffset, width * height) : null;
  // Eight pixels of opaque white (the paper) or opaque black (-16777216 as a
  // signed word) take one test each instead of eight lookups.
  const whiteByte = (255 - cuts[0xffff]) >> 31;
  const blackByte = (0 - cuts[0]) >> 31;
  for (let y = 0; y < height; y++) {
    let p = y * width;
    let o = y * widthBytes;
    for (let end = o + fullBytes; o < end; o++, p += 8) {
      const w = words!;
      const w0 = w[p], w1 = w[p + 1], w2 = w[p + 2], w3 = w[p + 3], w4 = w[p + 4], w5 = w[p + 5], w6 = w[p + 6], w7 = w[p + 7];
      const all = w0 & w1 & w2 & w3 & w4 & w5 & w6 & w7;
      if (all === -1) {
        bits[o] = whiteByte;
        continue;
      }
      if (all === -16777216 && (w0 | w1 | w2 | w3 | w4 | w5 | w6 | w7) === -16777216) {
        bits[o] = blackByte;
        continue;
      }
      bits[o] =
        (((((w0 & 0xff) - cuts[(w0 >>> 8) & 0xffff]) & (0 - (w0 >>> 24))) >>> 31) << 7) |
        (((((w1 & 0xff) - cuts[(w1 >>> 8) & 0xffff]) & (0 - (w1 >>> 24))) >>> 31) << 6) |
        (((((w2 & 0xff) - cuts[(w2 >>> 8) & 0xffff]) & (0 - (w2 >>> 24))) >>> 31) << 5) |
        (((((w3 & 0xff) - cuts[(w3 >>> 8) & 0xffff]) & (0 - (w3 >>> 24))) >>> 31) << 4) |
        (((((w4 & 0xff) - cuts[(w4 >>> 8) & 0xffff]) & (0 - (w4 >>> 24))) >>> 31) << 3) |
        (((((w5 & 0xff) - cuts[(w5 >>> 8) & 0xffff]) & (0 - (w5 >>> 24))) >>> 31) << 2) |
        (((((w6 & 0xff) - cuts[(w6 >>> 8) & 0xffff]) & (0 - (w6 >>> 24))) >>> 31) << 1) |
        ((((w7 & 0xff) - cuts[(w7 >>> 8) & 0xffff]) & (0 - (w7 >>> 24))) >>> 31);
    }
    for (let x = fullBytes << 3; x < width; x++) {
      const i = (y * width + x) * 4;
      if (rgba[i + 3] > 0 && rgba[i] < cuts[rgba[i + 1] | (rgba[i + 2] << 8)]) bits[y * widthBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { bits, widthBytes };
}
