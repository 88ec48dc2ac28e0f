// The invoice record as the service returns it, and the labels of its types.
import { z } from 'zod';
import { apiRequest } from '@/platform/api';
import { codeText, readAnswer, type AnswerSubject } from '@/platform/answer-shape';

export const INVOICE_TYPES = ['sale', 'sale-return', 'purchase', 'purchase-return', 'quote', 'sales-order', 'purchase-order'] as const;
export type InvoiceType = (typeof INVOICE_TYPES)[number];

export const INVOICE_TYPE_LABEL: Record<InvoiceType, string> = {
  sale: 'فاکتور فروش',
  'sale-return': 'برگشت از فروش',
  purchase: 'فاکتور خرید',
  'purchase-return': 'برگشت از خرید',
  quote: 'پیشفاکتور',
  'sales-order': 'سفارش فروش',
  'purchase-order': 'سفارش خرید',
};

/** Rials as decimal text: "0", "1250000", "-500". */
const money = z.string().regex(/^-?[0-9]+$/, 'مبلغ نامعتبر');

/** A quantity: decimal text with up to three decimals ("2.000"), or a plain number. */
const quantity = z.union([z.string().trim().regex(/^-?[0-9]+(\.[0-9]+)?$/), z.number()]);

export const invoiceLineSchema = z.looseObject({
  // The line's identity and its row number may come as numbers or as text.
  id: z.union([z.string(), z.number()]),
  row: z.union([z.number().int(), z.string().trim().regex(/^[0-9]+$/)]).nullish(),
  description: z.string(),
  item: z.looseObject({ taxId: codeText.nullish() }).nullish(),
  qty: quantity,
  unitName: z.string().nullish(),
  unitPrice: money,
  discount: money,
  taxAmount: money,
  lineTotal: money,
});

const personSchema = z.looseObject({
  displayName: z.string(),
  economicCode: codeText.nullish(),
  nationalId: codeText.nullish(),
  address: z.string().nullish(),
  postalCode: codeText.nullish(),
});

export const invoiceSchema = z.looseObject({
  id: z.union([z.string(), z.number()]).optional(),
  type: z.enum(INVOICE_TYPES),
  number: z.union([z.string(), z.number()]),
  date: z.string(),
  person: personSchema.nullish(),
  lines: z.array(invoiceLineSchema),
  subtotal: money,
  lineDiscount: money,
  discount: money,
  taxTotal: money,
  total: money,
  paidAmount: money,
  notes: z.string().nullish(),
});

export type Invoice = z.infer<typeof invoiceSchema>;
export type InvoiceLine = z.infer<typeof invoiceLineSchema>;
export type InvoicePerson = z.infer<typeof personSchema>;

/** The invoice's fields in the words of a failure message. */
export const INVOICE_SUBJECT: AnswerSubject = {
  name: 'فاکتور',
  fields: {
    id: 'شناسه',
    type: 'نوع',
    number: 'شماره',
    date: 'تاریخ',
    person: 'طرف حساب',
    displayName: 'نام',
    economicCode: 'کد اقتصادی',
    nationalId: 'شناسه ملی',
    address: 'نشانی',
    postalCode: 'کد پستی',
    lines: 'ردیفها',
    row: 'شماره ردیف',
    description: 'شرح',
    item: 'کالا',
    taxId: 'شناسه مالیاتی',
    qty: 'مقدار',
    unitName: 'واحد',
    unitPrice: 'مبلغ واحد',
    discount: 'تخفیف',
    taxAmount: 'مالیات',
    lineTotal: 'جمع ردیف',
    subtotal: 'جمع',
    lineDiscount: 'تخفیف ردیفها',
    taxTotal: 'مالیات و عوارض',
    total: 'جمع کل',
    paidAmount: 'پرداختی',
    notes: 'توضیحات',
  },
};

/** GET /invoices/{id}: the invoice with its lines and person. */
export async function fetchInvoice(id: string): Promise<Invoice> {
  return readAnswer(invoiceSchema, await apiRequest(`/invoices/${encodeURIComponent(id)}`), INVOICE_SUBJECT);
}
