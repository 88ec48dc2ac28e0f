import { afterEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '@/platform/api';
import { fetchInvoice } from './invoice';
import { exampleInvoice } from '@/devices/testing/receipt-fixture';

const invoice = {
  ...exampleInvoice,
  id: 'inv/7',
  date: '2024-03-20T09:07:00Z',
  subtotal: '2500000',
  notes: '',
  lines: exampleInvoice.lines.map((line, i) => ({ ...line, id: `l${i}`, row: i + 1, item: null, unitName: 'پرس', discount: '0', taxAmount: '216000' })),
};

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('fetchInvoice', () => {
  it('reads GET /invoices/{id} and keeps the record as the service sent it', async () => {
    const urls: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      urls.push(url);
      return new Response(JSON.stringify({ ...invoice, extra: 1 }), { status: 200 });
    });
    const result = await fetchInvoice('inv/7');
    expect(urls).toEqual([`${API_BASE}/invoices/inv%2F7`]);
    expect(result).toMatchObject({ id: 'inv/7', total: '2616000', extra: 1 });
    expect(result.lines[0].unitName).toBe('پرس');
  });

  it.each([
    ['a money field as a number', { total: 2616000 }],
    ['a money field with a fraction', { paidAmount: '10.5' }],
    ['an unknown type', { type: 'receipt' }],
  ])('refuses an answer with %s', async (_, change) => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ ...invoice, ...change }), { status: 200 }));
    await expect(fetchInvoice('x')).rejects.toThrow();
  });
});
