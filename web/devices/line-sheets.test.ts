import { describe, expect, it } from 'vitest';
import { sheetOf, sheetStarts, type RowSpan } from './line-sheets';

/** Rows of the given heights, one under the other from `top`. */
function rows(top: number, heights: number[]): RowSpan[] {
  let y = top;
  return heights.map((height) => {
    const row = { top: y, bottom: y + height };
    y += height;
    return row;
  });
}

describe('sheetStarts', () => {
  it.each([
    ['no rows', rows(0, []), 20, 100, []],
    ['rows that fit the first sheet to its end', rows(40, [20, 20, 20]), 20, 100, []],
    ['a row past the first sheet', rows(40, [20, 20, 20, 20]), 20, 100, [3]],
    // The second sheet holds the headings, then four rows of 20.
    ['rows over three sheets, under headings on each', rows(0, Array(14).fill(20)), 20, 100, [5, 9, 13]],
    ['taller headings leaving room for fewer rows', rows(0, Array(8).fill(20)), 50, 100, [5, 7]],
    ['rows of mixed heights', rows(10, [30, 30, 30, 5, 40, 40, 10]), 10, 100, [3, 6]],
    ['a row taller than a sheet, which starts one and is followed by another', rows(0, [50, 150, 20]), 10, 100, [1, 2]],
  ])('%s', (_, spans, heading, room, starts) => {
    expect(sheetStarts(spans, heading, room)).toEqual(starts);
  });
});

describe('the sheet the shell names', () => {
  it.each([
    [{ width: 718.1, height: 1058.3 }, { width: 718.1, height: 1058.3 }],
    [{ width: 718.1, height: 0 }, null],
    [{ width: '718', height: 1058 }, null],
    [{ width: Number.NaN, height: 1058 }, null],
    [null, null],
    [undefined, null],
  ])('reads %j as %j', (detail, sheet) => {
    expect(sheetOf(new CustomEvent('tarnel-print-sheet', { detail }))).toEqual(sheet);
  });
});
