import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiBase } from '@/platform/api';
import { AnswerShapeError } from '@/platform/answer-shape';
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
    expect(urls).toEqual([`${apiBase()}/invoices/inv%2F7`]);
    expect(result).toMatchObject({ id: 'inv/7', total: '2616000', extra: 1 });
    expect(result.lines[0].unitName).toBe('پرس');
  });

  const answering = (body: unknown) =>
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify(body), { status: 200 }));
  const withLine = (change: Record<string, unknown>) => ({ ...invoice, lines: [invoice.lines[0], { ...invoice.lines[0], id: 'l1', row: 2, ...change }] });

  it.each([
    ['a row number as text', withLine({ row: '2' }), (r: Awaited<ReturnType<typeof fetchInvoice>>) => r.lines[1].row, '2'],
    ['a line id as a number', withLine({ id: 17 }), (r: Awaited<ReturnType<typeof fetchInvoice>>) => r.lines[1].id, 17],
    ['no row number', withLine({ row: null }), (r: Awaited<ReturnType<typeof fetchInvoice>>) => r.lines[1].row, null],
    ['a quantity as a number', withLine({ qty: 1.5 }), (r: Awaited<ReturnType<typeof fetchInvoice>>) => r.lines[1].qty, 1.5],
    ['an invoice id as a number', { ...invoice, id: 42 }, (r: Awaited<ReturnType<typeof fetchInvoice>>) => r.id, 42],
  ])('accepts %s', async (_, body, pick, value) => {
    answering(body);
    expect(pick(await fetchInvoice('x'))).toEqual(value);
  });

  it.each([
    ['a money field as a number', { ...invoice, total: 2616000 }, '«جمع کل» فاکتور در پاسخ سرور نامعتبر است.'],
    ['a money field with a fraction', { ...invoice, paidAmount: '10.5' }, '«پرداختی» فاکتور در پاسخ سرور نامعتبر است.'],
    ['an unknown type', { ...invoice, type: 'receipt' }, '«نوع» فاکتور در پاسخ سرور نامعتبر است.'],
    ['an empty quantity', withLine({ qty: '' }), '«مقدار» ردیف ۲ فاکتور در پاسخ سرور نامعتبر است.'],
    ['a quantity of letters', withLine({ qty: 'abc' }), '«مقدار» ردیف ۲ فاکتور در پاسخ سرور نامعتبر است.'],
    ['a row number of letters', withLine({ row: 'x' }), '«شماره ردیف» ردیف ۲ فاکتور در پاسخ سرور نامعتبر است.'],
    ['a line that is not a record', { ...invoice, lines: [invoice.lines[0], 'x'] }, 'ردیف ۲ فاکتور در پاسخ سرور نامعتبر است.'],
    ['no lines', { ...invoice, lines: undefined }, '«ردیفها» فاکتور در پاسخ سرور نامعتبر است.'],
    ['a customer without a name', { ...invoice, person: { nationalId: '1' } }, '«نام» فاکتور در پاسخ سرور نامعتبر است.'],
    ['a list instead of a record', [invoice], 'پاسخ سرور یک فاکتور نیست.'],
  ])('refuses an answer with %s in one Persian sentence naming the field', async (_, body, message) => {
    answering(body);
    const error = await fetchInvoice('x').catch((e) => e);
    expect(error).toBeInstanceOf(AnswerShapeError);
    expect(error.message).toBe(message);
    expect(error.message).not.toMatch(/[A-Za-z{}[\]"]/);
  });
});
