import { toFaDigits } from '@/platform/format';

/** A quantity without trailing zeros, Persian digits and the Persian decimal point: 2.500 → ۲٫۵. */
export function formatQty(qty: string | number | null | undefined): string {
  if (qty === null || qty === undefined) return '—';
  let text = typeof qty === 'number' ? String(qty) : qty.trim();
  if (text.includes('.') && !/e/i.test(text)) text = text.replace(/0+$/, '').replace(/\.$/, '');
  return toFaDigits(text).replace('.', '\u066b');
}
