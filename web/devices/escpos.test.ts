import { describe, expect, it } from 'vitest';
import { EscPosBuilder, PAPER_DOTS, toMonoBitmap } from './escpos';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
const build = (f: (b: EscPosBuilder) => unknown) => {
  const b = new EscPosBuilder();
  f(b);
  return hex(b.bytes());
};

describe('EscPosBuilder', () => {
  it.each<[string, (b: EscPosBuilder) => unknown, string]>([
    ['a new builder', () => {}, ''],
    ['init twice', (b) => b.init().init(), '1B 40 1B 40'],
    ['align center', (b) => b.align('center'), '1B 61 01'],
    ['align left', (b) => b.align('left'), '1B 61 00'],
    ['align right', (b) => b.align('right'), '1B 61 02'],
    ['align with none', (b) => b.align(), '1B 61 02'],
    ['text "AB"', (b) => b.text('AB'), '41 42'],
    ['empty text', (b) => b.text(''), ''],
    ['a Persian word', (b) => b.text('نان!'), '3F 3F 3F 21'],
    ['a four-letter Persian word', (b) => b.text('کباب'), '3F 3F 3F 3F'],
    ['a surrogate pair', (b) => b.text('😀'), '3F'],
    ['an unpaired surrogate', (b) => b.text('a\ud800b'), '61 3F 62'],
    ['a precomposed accented letter', (b) => b.text('é'), '3F'],
    ['a line feed inside text', (b) => b.text('a\nb'), '61 0A 62'],
    ['character 127', (b) => b.text('\x7f'), '7F'],
    ['newline', (b) => b.newline(), '0A'],
    ['newline 3', (b) => b.newline(3), '0A 0A 0A'],
    ['newline 0', (b) => b.newline(0), ''],
    ['feed 4', (b) => b.feed(4), '1B 64 04'],
    ['feed 255', (b) => b.feed(255), '1B 64 FF'],
    ['feed 300', (b) => b.feed(300), '1B 64 FF'],
    ['cut', (b) => b.cut(), '1D 56 42 00'],
    ['cut true', (b) => b.cut(true), '1D 56 42 00'],
    ['cut false', (b) => b.cut(false), '1D 56 41 00'],
    ['openDrawer', (b) => b.openDrawer(), '1B 70 00 19 FA'],
    ['openDrawer 1', (b) => b.openDrawer(1), '1B 70 01 19 FA'],
    ['raw keeps low bits', (b) => b.raw(0, 255, 256, 257), '00 FF 00 01'],
    ['raster 256 rows', (b) => b.raster(new Uint8Array(256), 1, 256), `1D 76 30 00 01 00 00 01 ${Array(256).fill('00').join(' ')}`],
  ])('%s', (_, f, expected) => {
    expect(build(f)).toBe(expected);
  });

  it('gives the test print of the settings card byte for byte', () => {
    const bytes = new EscPosBuilder().init().align('center').text('TARNEL TEST PRINT').newline().text('1234567890').feed(4).cut().bytes();
    expect(hex(bytes)).toBe(
      '1B 40 1B 61 01 54 41 52 4E 45 4C 20 54 45 53 54 20 50 52 49 4E 54 0A 31 32 33 34 35 36 37 38 39 30 1B 64 04 1D 56 42 00',
    );
  });

  it('carries a tall raster in one command with its bits unchanged', () => {
    const bits = Uint8Array.from({ length: 72 * 1000 }, (_, i) => (i * 7) & 0xff);
    const bytes = new EscPosBuilder().raster(bits, 72, 1000).bytes();
    expect(hex(bytes.subarray(0, 8))).toBe('1D 76 30 00 48 00 E8 03');
    expect(bytes.length).toBe(8 + 72_000);
    expect(bytes.subarray(8)).toEqual(bits);
  });

  it('keeps its content across bytes(): equal twice, later appends extend it', () => {
    const b = new EscPosBuilder().init();
    const first = b.bytes();
    expect(b.bytes()).toEqual(first);
    b.feed(1);
    expect(hex(b.bytes())).toBe('1B 40 1B 64 01');
    expect(hex(first)).toBe('1B 40');
  });
});

function image(width: number, height: number, rgba: [number, number, number, number]): Uint8ClampedArray {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set(rgba, i);
  return data;
}

describe('toMonoBitmap', () => {
  it.each([
    [10, 1, 2, 'FF C0'],
    [8, 1, 1, 'FF'],
    [9, 1, 2, 'FF 80'],
    [9, 2, 2, 'FF 80 FF 80'],
    [0, 3, 0, ''],
    [5, 0, 1, ''],
  ])('black %i × %i: %i bytes per row, bits %s', (w, h, widthBytes, bits) => {
    const result = toMonoBitmap(image(w, h, [0, 0, 0, 255]), w, h);
    expect(result.widthBytes).toBe(widthBytes);
    expect(hex(result.bits)).toBe(bits);
  });

  const colours: [string, [number, number, number, number], boolean][] = [
    ['grey 159', [159, 159, 159, 255], true],
    ['grey 160', [160, 160, 160, 255], false],
    ['white', [255, 255, 255, 255], false],
    ['red (76.2)', [255, 0, 0, 255], true],
    ['green (149.7)', [0, 255, 0, 255], true],
    ['blue (29.1)', [0, 0, 255, 255], true],
    ['magenta (105.3)', [255, 0, 255, 255], true],
    ['yellow (225.9)', [255, 255, 0, 255], false],
    ['cyan (178.8)', [0, 255, 255, 255], false],
    ['black with alpha 0', [0, 0, 0, 0], false],
    ['white with alpha 0', [255, 255, 255, 0], false],
    ['black with alpha 1', [0, 0, 0, 1], true],
  ];

  it.each(colours)('%s prints: %s', (_, rgba, prints) => {
    expect(toMonoBitmap(image(1, 1, rgba), 1, 1).bits[0]).toBe(prints ? 0x80 : 0);
  });

  it('decides the same for every colour inside a full byte of a wide row', () => {
    // Twelve pixels: the first eight fill one whole byte, the last four a partial one.
    const row = new Uint8ClampedArray(colours.length * 4);
    colours.forEach(([, rgba], x) => row.set(rgba, x * 4));
    const expected = new Uint8Array(2);
    colours.forEach(([, , prints], x) => {
      if (prints) expected[x >> 3] |= 0x80 >> (x & 7);
    });
    expect(hex(toMonoBitmap(row, colours.length, 1).bits)).toBe(hex(expected));
  });

  it('places each dot by row and column, most significant bit leftmost', () => {
    const w = 12;
    const h = 3;
    const data = image(w, h, [255, 255, 255, 255]);
    const black = [[0, 0], [7, 0], [8, 0], [11, 1], [3, 2]];
    for (const [x, y] of black) data.set([0, 0, 0, 255], (y * w + x) * 4);
    expect(hex(toMonoBitmap(data, w, h).bits)).toBe('81 80 00 10 10 00');
  });

  it('honours another threshold, white included, and reads pixels at an odd offset', () => {
    expect(toMonoBitmap(image(1, 1, [200, 200, 200, 255]), 1, 1, 201).bits[0]).toBe(0x80);
    expect(toMonoBitmap(image(1, 1, [255, 255, 255, 255]), 1, 1, 256).bits[0]).toBe(0x80);
    const shifted = new Uint8Array(1 + 8 * 4);
    shifted.fill(255);
    shifted.set([0, 0, 0, 255], 1 + 3 * 4);
    expect(hex(toMonoBitmap(shifted.subarray(1), 8, 1).bits)).toBe('10');
  });

  it('leaves the pixels unchanged', () => {
    const data = image(4, 2, [10, 20, 30, 255]);
    const copy = data.slice();
    toMonoBitmap(data, 4, 2);
    expect(data).toEqual(copy);
  });
});

// The rule exactly as written: luma in double precision, R term plus G term, then plus B.
function referenceMono(rgba: ArrayLike<number>, width: number, height: number, threshold = 160): Uint8Array {
  const widthBytes = Math.ceil(width / 8);
  const bits = new Uint8Array(widthBytes * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const luma = 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
      if (rgba[i + 3] > 0 && luma < threshold) bits[y * widthBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return bits;
}

/** The first place where two bit images differ, or null. */
function firstDifference(actual: Uint8Array, expected: Uint8Array): string | null {
  if (actual.length !== expected.length) return `length ${actual.length}, expected ${expected.length}`;
  for (let i = 0; i < expected.length; i++) {
    if (actual[i] !== expected[i]) return `byte ${i}: ${actual[i].toString(2).padStart(8, '0')}, expected ${expected[i].toString(2).padStart(8, '0')}`;
  }
  return null;
}

function random(seed: number): () => number {
  return () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed >>> 8;
  };
}

/** Colours whose 1000-fold integer luma lies within 2 of 1000 × threshold: there the rounding of the double sum decides. */
function boundaryColours(threshold: number): [number, number, number][] {
  const target = Math.round(1000 * threshold);
  const found: [number, number, number][] = [];
  for (let r = 0; r < 256; r++) {
    for (let g = 0; g < 256; g++) {
      for (let k = target - 2; k <= target + 2; k++) {
        const rest = k - 299 * r - 587 * g;
        if (rest >= 0 && rest % 114 === 0 && rest / 114 < 256) found.push([r, g, rest / 114]);
      }
    }
  }
  return found;
}

describe('toMonoBitmap against the rule written plainly', () => {
  const thresholds = [160, 0, 1, 100.1234, 128, 159.5, 160.0005, 201, 255, 255.0000001, 256, -1, 1e-300, Infinity, -Infinity, NaN];
  const alphas = [0, 1, 2, 127, 128, 254, 255];

  it('needs the double sum near the threshold: some colours of integer luma exactly 160 print, others not', () => {
    const atBoundary = boundaryColours(160).filter(([r, g, b]) => 299 * r + 587 * g + 114 * b === 160000);
    const prints = atBoundary.filter(([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b < 160);
    expect(prints.length).toBeGreaterThan(0);
    expect(prints.length).toBeLessThan(atBoundary.length);
    const data = new Uint8ClampedArray(atBoundary.length * 4);
    atBoundary.forEach(([r, g, b], x) => data.set([r, g, b, 255], x * 4));
    expect(firstDifference(toMonoBitmap(data, atBoundary.length, 1).bits, referenceMono(data, atBoundary.length, 1))).toBeNull();
  });

  it('gives the same bits for every colour at full, least and no alpha, at several thresholds', () => {
    // One 256 × 256 image per blue level: red across, green down.
    for (const threshold of [160, 159.5, 201, 0, 1, 255, 256]) {
      for (const alpha of [255, 1, 0]) {
        const data = new Uint8ClampedArray(256 * 256 * 4);
        for (let b = 0; b < 256; b += alpha === 255 ? 1 : 5) {
          for (let g = 0, i = 0; g < 256; g++) {
            for (let r = 0; r < 256; r++, i += 4) {
              data[i] = r;
              data[i + 1] = g;
              data[i + 2] = b;
              data[i + 3] = alpha;
            }
          }
          const difference = firstDifference(toMonoBitmap(data, 256, 256, threshold).bits, referenceMono(data, 256, 256, threshold));
          if (difference !== null) expect(`threshold ${threshold}, alpha ${alpha}, blue ${b}: ${difference}`).toBe('no difference');
        }
      }
    }
  });

  it('gives the same bits over random images of every width, runs of equal pixels and boundary colours included', () => {
    const next = random(20240320);
    const boundary = new Map(thresholds.map((t) => [t, Number.isFinite(t) && t >= 0 && t <= 256 ? boundaryColours(t) : []]));
    const runColours: [number, number, number, number][] = [
      [255, 255, 255, 255],
      [0, 0, 0, 255],
      [0, 0, 0, 0],
      [255, 255, 255, 0],
      [159, 159, 159, 255],
      [160, 160, 160, 255],
      [160, 160, 160, 1],
    ];
    let images = 0;
    for (let round = 0; round < 40; round++) {
      for (const threshold of thresholds) {
        const width = round < 20 ? 1 + (next() % 40) : [8, 16, 576, 384, 577, 583][next() % 6];
        const height = 1 + (next() % 6);
        const colours = boundary.get(threshold)!;
        const data = new Uint8ClampedArray(width * height * 4);
        for (let p = 0; p < width * height; p++) {
          const i = p * 4;
          const kind = next() % 8;
          if (kind === 0 && p % 8 === 0) {
            // A run of up to eight equal pixels, often a whole output byte.
            const run = runColours[next() % runColours.length];
            const colour = colours.length > 0 && next() % 2 ? [...colours[next() % colours.length], 255] : run;
            for (let k = 0; k < 8 && p + k < width * height; k++) data.set(colour, (p + k) * 4);
            p += 7;
            continue;
          }
          if (kind <= 2 && colours.length > 0) data.set(colours[next() % colours.length], i);
          else if (kind === 3) data.fill(next() & 0xff, i, i + 3);
          else for (let c = 0; c < 3; c++) data[i + c] = next() & 0xff;
          data[i + 3] = kind < 6 ? alphas[next() % alphas.length] : next() & 0xff;
        }
        // Aligned, and at each unaligned byte offset inside a larger buffer.
        for (const offset of [0, 4, 1, 2, 3]) {
          const placed = new Uint8ClampedArray(offset + data.length + 5);
          placed.fill(7);
          placed.set(data, offset);
          const view = placed.subarray(offset, offset + data.length);
          const difference = firstDifference(toMonoBitmap(view, width, height, threshold).bits, referenceMono(data, width, height, threshold));
          if (difference !== null) expect(`threshold ${threshold}, ${width} × ${height}, offset ${offset}: ${difference}`).toBe('no difference');
          images++;
        }
      }
    }
    expect(images).toBe(40 * thresholds.length * 5);
  });
});

describe('PAPER_DOTS', () => {
  it('has the two roll widths and nothing else', () => {
    expect(PAPER_DOTS['80']).toBe(576);
    expect(PAPER_DOTS['58']).toBe(384);
    expect(PAPER_DOTS['57']).toBeUndefined();
    expect(PAPER_DOTS['toString']).toBeUndefined();
    expect(Object.isFrozen(PAPER_DOTS)).toBe(true);
  });
});
