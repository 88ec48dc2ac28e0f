// The example receipt: phone, customer, one line, a discount and tax.
import type { ReceiptBusiness, ReceiptInvoice } from '../receipt-render';

export const exampleBusiness: ReceiptBusiness = { name: 'رستوران نمونه', phone: '021-88776655' };

export const exampleLine = { description: 'چلوکباب کوبیده', qty: '2.000', unitPrice: '1250000', lineTotal: '2500000' };

export const exampleInvoice: ReceiptInvoice = {
  type: 'sale',
  number: '1024',
  person: { displayName: 'علی رضایی' },
  lines: [exampleLine],
  lineDiscount: '100000',
  discount: '0',
  taxTotal: '216000',
  total: '2616000',
  paidAmount: '2616000',
};

/** The same receipt with no phone, customer, lines, discount or tax. */
export const bareInvoice: ReceiptInvoice = {
  ...exampleInvoice,
  person: null,
  lines: [],
  lineDiscount: '0',
  discount: '0',
  taxTotal: '0',
  total: '0',
  paidAmount: '0',
};

export function withLines(n: number): ReceiptInvoice {
  return { ...exampleInvoice, lines: Array.from({ length: n }, (_, i) => ({ ...exampleLine, description: `${exampleLine.description} ${i + 1}` })) };
}

/**
 * A receipt full of figures that the bidirectional algorithm reorders unless
 * they are kept in their written order: a document number and phones whose
 * groups are joined by "-" or spaces, the date before the time, negative
 * amounts, and Latin digits in free text, which print as written.
 */
export const figuresBusiness: ReceiptBusiness = { name: 'رستوران نمونه', phone: '0912 345 6789', footer: 'تلفن 021-88776655' };

export const figuresInvoice: ReceiptInvoice = {
  ...exampleInvoice,
  number: '1404-00587',
  lines: [exampleLine, { description: 'برگشت نوشابه', qty: '1.000', unitPrice: '-750000', lineTotal: '-750000' }],
  lineDiscount: '0',
  discount: '0',
  taxTotal: '0',
  total: '1750000',
  paidAmount: '1750000',
};
