// Text helpers shared by every page: Persian digits, money in rials, Jalali
// dates, numbers in words and the business's regional date formats.
import { toJalaali } from 'jalaali-js';

const FA_ZERO = 0x06f0;

/** The value's text with every Latin digit 0–9 written as its Persian form. */
export function toFaDigits(value: unknown): string {
  let text: string;
  try {
    text = value === null || value === undefined ? '' : String(value);
  } catch {
    // An object whose conversion to text throws has no text to show.
    return '';
  }
  return text.replace(/[0-9]/g, (d) => String.fromCharCode(FA_ZERO + d.charCodeAt(0) - 48));
}

/** The text with Persian (۰–۹) and Arabic-Indic (٠–٩) digits written as Latin 0–9; everything else stays. */
export function toLatinDigits(text: string): string {
  // Both runs start at a code point ending in 0, so the low four bits are the digit.
  return text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) & 0xf));
}

export interface MoneyFormat {
  persian?: boolean;
  separator?: string;
}

/** Reads an integer given as a bigint, a whole number or plain decimal text. */
export function toBigInt(value: bigint | number | string): bigint {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number') {
    // Every whole double converts exactly, 1e21 included; its own range check decides.
    if (!Number.isInteger(value)) throw new RangeError(`not a whole number: ${value}`);
    return BigInt(value);
  }
  if (typeof value === 'string' && /^-?[0-9]+$/.test(value)) return BigInt(value);
  throw new TypeError(`not an integer: ${JSON.stringify(value)}`);
}

/** An amount of rials grouped by three ("۱٬۲۳۴٬۵۶۷"), no currency word. */
export function formatMoney(amount: bigint | number | string, options: MoneyFormat = {}): string {
  const { persian = true, separator = '\u066c' } = options;
  const value = toBigInt(amount);
  const negative = value < 0n;
  const digits = (negative ? -value : value).toString();
  let grouped = '';
  for (let end = digits.length; end > 0; end -= 3) {
    const part = digits.slice(Math.max(0, end - 3), end);
    grouped = grouped ? part + separator + grouped : part;
  }
  const text = (negative ? '-' : '') + grouped;
  return persian ? toFaDigits(text) : text;
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

function toDate(instant: Date | string | number): Date {
  const date = instant instanceof Date ? instant : new Date(instant);
  if (Number.isNaN(date.getTime())) throw new RangeError(`not a date: ${String(instant)}`);
  return date;
}

/**
 * The instant in the Jalali calendar in the machine's local time, by the tokens
 * yyyy, MM, dd, HH and mm; everything else in the pattern stands as it is.
 */
export function formatJalali(instant: Date | string | number, pattern = 'yyyy/MM/dd', persian = true): string {
  const date = toDate(instant);
  const { jy, jm, jd } = toJalaali(date.getFullYear(), date.getMonth() + 1, date.getDate());
  const parts: Record<string, string> = {
    yyyy: String(jy).padStart(4, '0'),
    MM: pad2(jm),
    dd: pad2(jd),
    HH: pad2(date.getHours()),
    mm: pad2(date.getMinutes()),
  };
  const text = pattern.replace(/yyyy|MM|dd|HH|mm/g, (token) => parts[token]);
  return persian ? toFaDigits(text) : text;
}

/**
 * The Jalali date "yyyy/MM/dd" (Latin digits) of the calendar date written in
 * the first ten characters, with no time-zone shift; empty for no value.
 */
export function isoToJalali(iso: string | null | undefined): string {
  if (!iso) return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso.slice(0, 10));
  if (!match) return '';
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (m < 1 || m > 12 || d < 1 || d > 31) return '';
  const { jy, jm, jd } = toJalaali(y, m, d);
  return `${String(jy).padStart(4, '0')}/${pad2(jm)}/${pad2(jd)}`;
}

const ONES = ['', 'یک', 'دو', 'سه', 'چهار', 'پنج', 'شش', 'هفت', 'هشت', 'نه'];
const TEENS = ['ده', 'یازده', 'دوازده', 'سیزده', 'چهارده', 'پانزده', 'شانزده', 'هفده', 'هجده', 'نوزده'];
const TENS = ['', '', 'بیست', 'سی', 'چهل', 'پنجاه', 'شصت', 'هفتاد', 'هشتاد', 'نود'];
const HUNDREDS = ['', 'صد', 'دویست', 'سیصد', 'چهارصد', 'پانصد', 'ششصد', 'هفتصد', 'هشتصد', 'نهصد'];
const SCALES = ['', 'هزار', 'میلیون', 'میلیارد', 'تریلیون', 'کوادریلیون', 'کوینتیلیون'];
const WORDS_LIMIT = 10n ** 21n;

function groupWords(n: number): string {
  const parts: string[] = [];
  const hundreds = Math.floor(n / 100);
  const rest = n % 100;
  if (hundreds) parts.push(HUNDREDS[hundreds]);
  if (rest >= 10 && rest < 20) {
    parts.push(TEENS[rest - 10]);
  } else {
    if (rest >= 20) parts.push(TENS[Math.floor(rest / 10)]);
    if (rest % 10) parts.push(ONES[rest % 10]);
  }
  return parts.join(' و ');
}

/** A whole number in Persian words, as written on cheques and invoices. */
export function numberToWords(value: bigint | number | string): string {
  let n = toBigInt(typeof value === 'string' ? value.trim() : value);
  if (n === 0n) return 'صفر';
  const negative = n < 0n;
  if (negative) n = -n;
  if (n >= WORDS_LIMIT) throw new RangeError('عدد بیش از حد بزرگ است');
  const groups: string[] = [];
  for (let scale = 0; n > 0n; scale++, n /= 1000n) {
    const group = Number(n % 1000n);
    if (group) groups.unshift(SCALES[scale] ? `${groupWords(group)} ${SCALES[scale]}` : groupWords(group));
  }
  return (negative ? 'منفی ' : '') + groups.join(' و ');
}

export type Locale = 'fa' | 'prs' | 'ar' | 'en';
export type Calendar = 'jalali' | 'gregorian' | 'hijri';

export interface RegionalSettings {
  locale: Locale;
  calendar: Calendar;
  timeZone: string;
}

const LOCALES: readonly Locale[] = ['fa', 'prs', 'ar', 'en'];
const CALENDARS: readonly Calendar[] = ['jalali', 'gregorian', 'hijri'];

/** Regional settings with every member filled: unknown values fall back to Persian, Jalali, Tehran. */
export function normalizeRegional(raw?: unknown): RegionalSettings {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    locale: LOCALES.includes(r.locale as Locale) ? (r.locale as Locale) : 'fa',
    calendar: CALENDARS.includes(r.calendar as Calendar) ? (r.calendar as Calendar) : 'jalali',
    timeZone: typeof r.timeZone === 'string' && r.timeZone !== '' ? r.timeZone : 'Asia/Tehran',
  };
}

const LANGUAGE_TAG: Record<Locale, string> = { fa: 'fa-IR', prs: 'fa-AF', ar: 'ar-IQ', en: 'en-US' };
const CALENDAR_EXT: Record<Calendar, string> = { jalali: 'persian', gregorian: 'gregory', hijri: 'islamic-umalqura' };
const NUMBERING_EXT: Record<Locale, string> = { fa: 'arabext', prs: 'arabext', ar: 'arab', en: 'latn' };

export type DateStyle = 'long' | 'short' | 'datetime';

/** The instant by the platform's date formatter in the business's language, calendar and time zone. */
export function formatDateIntl(instant: Date | string | number, regional: RegionalSettings, style: DateStyle): string {
  const tag = `${LANGUAGE_TAG[regional.locale]}-u-ca-${CALENDAR_EXT[regional.calendar]}-nu-${NUMBERING_EXT[regional.locale]}`;
  const options: Intl.DateTimeFormatOptions =
    style === 'datetime' ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: style };
  return new Intl.DateTimeFormat(tag, { ...options, timeZone: regional.timeZone }).format(toDate(instant));
}

/**
 * The date in the business's own calendar, shown beside the Jalali one; null
 * when that calendar is the Jalali one in Persian, which is shown already.
 */
export function altDate(date: Date | string, regional: RegionalSettings): string | null {
  if (regional.calendar === 'jalali' && regional.locale === 'fa') return null;
  return formatDateIntl(date, regional, 'long');
}
