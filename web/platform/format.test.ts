import { describe, expect, it } from 'vitest';
import {
  altDate,
  formatDateIntl,
  formatJalali,
  formatMoney,
  isoToJalali,
  normalizeRegional,
  numberToWords,
  toFaDigits,
  toLatinDigits,
} from './format';
import { formatQty } from '@/inventory/format-qty';

describe('toFaDigits', () => {
  it.each([
    ['a1b2', 'a۱b۲'],
    [1234, '۱۲۳۴'],
    ['۱2', '۱۲'],
    ['-0.5', '-۰.۵'],
    [null, ''],
    [undefined, ''],
    [{ toString: () => { throw new Error('x'); } }, ''],
  ])('%j → %s', (input, expected) => {
    expect(toFaDigits(input)).toBe(expected);
  });
});

describe('toLatinDigits', () => {
  it.each([
    ['۰۱۲۳۴۵۶۷۸۹', '0123456789'],
    ['٠١٢٣٤٥٦٧٨٩', '0123456789'],
    ['۱۲۷.۰.۰.۱:9100', '127.0.0.1:9100'],
    ['COM٣', 'COM3'],
    // Neighbours of the two digit runs stay: the Arabic decimal and thousands signs, the Persian letter before ۰.
    ['٫٬ۯ', '٫٬ۯ'],
    ['', ''],
  ])('%s → %s', (input, expected) => {
    expect(toLatinDigits(input)).toBe(expected);
  });
});

describe('formatMoney', () => {
  it.each([
    [0n, {}, '۰'],
    [999n, {}, '۹۹۹'],
    [1000n, {}, '۱٬۰۰۰'],
    [1234567n, {}, '۱٬۲۳۴٬۵۶۷'],
    [-1000n, {}, '-۱٬۰۰۰'],
    [-999n, {}, '-۹۹۹'],
    [10n ** 24n, { persian: false }, '1٬000٬000٬000٬000٬000٬000٬000٬000'],
    ['2625000', { persian: false, separator: ',' }, '2,625,000'],
    [-5, { persian: false }, '-5'],
  ])('%s %j → %s', (amount, options, expected) => {
    expect(formatMoney(amount, options)).toBe(expected);
  });

  it.each(['12.5', '', '1e3', ' 12'])('refuses %j, which is no integer', (text) => {
    expect(() => formatMoney(text)).toThrow();
  });
});

describe('numberToWords', () => {
  it.each([
    [0, 'صفر'],
    [5, 'پنج'],
    [15, 'پانزده'],
    [21, 'بیست و یک'],
    [100, 'صد'],
    [105, 'صد و پنج'],
    [999, 'نهصد و نود و نه'],
    [1001, 'یک هزار و یک'],
    [1250000, 'یک میلیون و دویست و پنجاه هزار'],
    ['2000000000', 'دو میلیارد'],
    [-12, 'منفی دوازده'],
    [10n ** 18n + 7n, 'یک کوینتیلیون و هفت'],
  ])('%s → %s', (n, words) => {
    expect(numberToWords(n)).toBe(words);
  });

  it('writes the largest value it accepts and refuses 10^21 and beyond, negative too', () => {
    expect(numberToWords(10n ** 21n - 1n)).toMatch(/^نهصد و نود و نه کوینتیلیون و .* و نهصد و نود و نه$/);
    for (const n of [10n ** 21n, (10n ** 21n).toString(), -(10n ** 21n)]) {
      expect(() => numberToWords(n)).toThrow(new RangeError('عدد بیش از حد بزرگ است'));
    }
  });

  it('takes whole numbers beyond the exact integer range of a double by their exact value', () => {
    expect(numberToWords(2 ** 60)).toBe(numberToWords(2n ** 60n));
    expect(() => numberToWords(1e21)).toThrow(new RangeError('عدد بیش از حد بزرگ است'));
    expect(formatMoney(2 ** 60, { persian: false, separator: ',' })).toBe('1,152,921,504,606,846,976');
  });

  it('refuses a number that is not whole', () => {
    expect(() => numberToWords('1.5')).toThrow();
    expect(() => numberToWords(1.5)).toThrow();
  });
});

describe('Jalali dates', () => {
  const nowruz = new Date(2024, 2, 20, 14, 5); // local time: 1 Farvardin 1403

  it('formats an instant in local time by the pattern', () => {
    expect(formatJalali(nowruz)).toBe('۱۴۰۳/۰۱/۰۱');
    expect(formatJalali(nowruz, 'yyyy/MM/dd HH:mm')).toBe('۱۴۰۳/۰۱/۰۱ ۱۴:۰۵');
    expect(formatJalali(nowruz, 'dd MM yyyy', false)).toBe('01 01 1403');
    expect(formatJalali(new Date(2024, 2, 19, 23, 59), 'yyyy/MM/dd HH:mm', false)).toBe('1402/12/29 23:59');
  });

  it.each([
    ['2024-03-20', '1403/01/01'],
    ['2023-03-20T23:30:00-05:00', '1401/12/29'],
    ['2024-03-19T23:59:59Z', '1402/12/29'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('isoToJalali(%j) → %j with no time-zone shift', (iso, expected) => {
    expect(isoToJalali(iso)).toBe(expected);
  });
});

describe('regional settings', () => {
  it.each([
    [undefined, { locale: 'fa', calendar: 'jalali', timeZone: 'Asia/Tehran' }],
    [{ locale: 'en', calendar: 'gregorian', timeZone: 'UTC' }, { locale: 'en', calendar: 'gregorian', timeZone: 'UTC' }],
    [{ locale: 'de', calendar: 'julian', timeZone: '' }, { locale: 'fa', calendar: 'jalali', timeZone: 'Asia/Tehran' }],
    [{ locale: 'prs', calendar: 'hijri', timeZone: 42 }, { locale: 'prs', calendar: 'hijri', timeZone: 'Asia/Tehran' }],
    ['fa', { locale: 'fa', calendar: 'jalali', timeZone: 'Asia/Tehran' }],
  ])('normalizeRegional(%j)', (raw, expected) => {
    expect(normalizeRegional(raw)).toEqual(expected);
  });

  it('formats in the language, calendar, digits and time zone of the business', () => {
    const tehran = normalizeRegional({});
    expect(formatDateIntl('2024-03-20T12:00:00Z', tehran, 'long')).toBe('۱ فروردین ۱۴۰۳');
    const en = normalizeRegional({ locale: 'en', calendar: 'gregorian' });
    // 21:00 UTC is already the next day in Tehran.
    expect(formatDateIntl('2024-03-20T21:00:00Z', en, 'long')).toBe('March 21, 2024');
    expect(formatDateIntl('2024-03-20T21:00:00Z', { ...en, timeZone: 'UTC' }, 'long')).toBe('March 20, 2024');
    expect(formatDateIntl('2024-03-20T12:00:00Z', { ...en, timeZone: 'UTC' }, 'datetime')).toMatch(/^Mar 20, 2024.*12:00\sPM$/);
    expect(formatDateIntl('2024-03-20T12:00:00Z', normalizeRegional({ locale: 'ar', calendar: 'hijri' }), 'short')).toMatch(/١٤٤٥/);
  });

  it('gives an alternative date only outside Persian with the Jalali calendar', () => {
    expect(altDate('2024-03-20', normalizeRegional({}))).toBeNull();
    // A date-only text is 00:00 UTC, which is still the 19th in New York.
    expect(altDate('2024-03-20', normalizeRegional({ locale: 'en', calendar: 'gregorian', timeZone: 'America/New_York' }))).toBe('March 19, 2024');
    expect(altDate(new Date('2024-03-20T12:00:00Z'), normalizeRegional({ locale: 'en', calendar: 'jalali' }))).toMatch(/1403/);
  });
});

describe('formatQty', () => {
  it.each([
    ['2.500', '۲٫۵'],
    ['2.000', '۲'],
    ['0.250', '۰٫۲۵'],
    ['100.000', '۱۰۰'],
    ['10', '۱۰'],
    [1.5, '۱٫۵'],
    [30, '۳۰'],
    [null, '—'],
    [undefined, '—'],
  ])('%j → %s', (qty, expected) => {
    expect(formatQty(qty)).toBe(expected);
  });
});
