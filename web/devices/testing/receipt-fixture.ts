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

/**
 * A receipt of Latin names whose figures belong to them: a brand, a model
 * code, a unit. Each Latin name prints whole, its figures in place.
 */
export const latinBusiness: ReceiptBusiness = { name: 'Cafe 21', phone: null, footer: 'کد Model X-200 آبی' };

export const latinInvoice: ReceiptInvoice = {
  ...exampleInvoice,
  number: '1404-00587',
  person: null,
  lines: [
    { description: 'گوشی iPhone 15 Pro', qty: '1.000', unitPrice: '1250000', lineTotal: '1250000' },
    { description: 'نوشابه Coca-Cola 330ml', qty: '-2.000', unitPrice: '250000', lineTotal: '-500000' },
    { description: 'Pepperoni سایز L', qty: '1.000', unitPrice: '450000', lineTotal: '450000' },
  ],
  lineDiscount: '0',
  discount: '0',
  taxTotal: '0',
  total: '1200000',
  paidAmount: '1200000',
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
