// The invoice record as the service returns it, and the labels of its types.
import { z } from 'zod';
import { apiRequest } from '@/platform/api';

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

export const invoiceLineSchema = z.looseObject({
  id: z.string(),
  row: z.number().int().optional(),
  description: z.string(),
  item: z.looseObject({ taxId: z.string().nullish() }).nullish(),
  qty: z.string(),
  unitName: z.string().nullish(),
  unitPrice: money,
  discount: money,
  taxAmount: money,
  lineTotal: money,
});

const personSchema = z.looseObject({
  displayName: z.string(),
  economicCode: z.string().nullish(),
  nationalId: z.string().nullish(),
  address: z.string().nullish(),
  postalCode: z.string().nullish(),
});

export const invoiceSchema = z.looseObject({
  id: z.string().optional(),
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

/** GET /invoices/{id}: the invoice with its lines and person. */
export async function fetchInvoice(id: string): Promise<Invoice> {
  return invoiceSchema.parse(await apiRequest(`/invoices/${encodeURIComponent(id)}`));
}
