// @vitest-environment happy-dom
// What a page prepares ahead for its first receipt. A receipt converts its
// pixels into a whole stream (header, rows, feed, cut, sometimes the drawer
// pulse); code that first runs in the cashier's first receipt costs that
// receipt about a millisecond in WebKitGTK, so the preparation runs all of it.
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('conversionPrepared', () => {
  it('runs the whole stream a receipt is converted into, with and without the drawer pulse', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    vi.resetModules();
    const escpos = await import('./escpos');
    const proto = escpos.EscPosBuilder.prototype;
    const called = ['init', 'rasterHeader', 'feed', 'cut', 'openDrawer', 'bytes'].map((name) => [name, vi.spyOn(proto, name as 'init')] as const);
    await vi.runAllTimersAsync();
    await escpos.conversionPrepared;
    for (const [name, spy] of called) expect(spy.mock.calls.length, name).toBeGreaterThan(0);
    // The prepared stream is the one a receipt gets: same head, rows and tail.
    const width = 16;
    const pixels = new Uint8ClampedArray(width * 2 * 4).fill(255);
    pixels.fill(0, 0, 8 * 4).fill(255, 3, 4).fill(255, 7, 8).fill(255, 11, 12).fill(255, 15, 16).fill(255, 19, 20).fill(255, 23, 24).fill(255, 27, 28).fill(255, 31, 32);
    const stream = escpos.encodeReceipt(pixels, width, 2, true);
    expect(Array.from(stream)).toEqual([0x1b, 0x40, 0x1d, 0x76, 0x30, 0, 2, 0, 2, 0, 0xff, 0, 0, 0, 0x1b, 0x64, 4, 0x1d, 0x56, 66, 0, 0x1b, 0x70, 0, 25, 250]);
  });
});
