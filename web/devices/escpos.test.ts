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

describe('PAPER_DOTS', () => {
  it('has the two roll widths and nothing else', () => {
    expect(PAPER_DOTS['80']).toBe(576);
    expect(PAPER_DOTS['58']).toBe(384);
    expect(PAPER_DOTS['57']).toBeUndefined();
    expect(PAPER_DOTS['toString']).toBeUndefined();
    expect(Object.isFrozen(PAPER_DOTS)).toBe(true);
  });
});
