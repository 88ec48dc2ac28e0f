// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { InvoicePrintLayout, THANKS_FOOTER, a4FontPx, type InvoicePrintBusiness, type PrintableInvoice } from './invoice-print-layout';
import type { PrintTemplateConfig } from './print-templates';

afterEach(cleanup);

const business: InvoicePrintBusiness = {
  name: 'رستوران نمونه',
  legalName: 'شرکت نمونه پارس',
  economicCode: '411111111111',
  nationalId: '10101010101',
  phone: '02188776655',
  address: 'تهران، خیابان آزادی',
};

function invoice(over: Partial<PrintableInvoice> = {}): PrintableInvoice {
  return {
    type: 'sale',
    number: '1024',
    date: '2024-03-20T21:30:00Z',
    person: { displayName: 'علی رضایی', economicCode: '4999', nationalId: '0012345678', address: 'شیراز', postalCode: '7134567890' },
    lines: [
      { id: 'l1', row: 1, description: 'چلوکباب', item: { taxId: '2720000000017' }, qty: '2.500', unitName: 'پرس', unitPrice: '500000', discount: '0', taxAmount: '112500', lineTotal: '1362500' },
      { id: 'l2', row: 2, description: 'دوغ', item: null, qty: '3.000', unitName: 'بطری', unitPrice: '40000', discount: '20000', taxAmount: '0', lineTotal: '100000' },
      { id: 'l3', row: 3, description: 'نان', item: { taxId: '' }, qty: '12', unitName: 'عدد', unitPrice: '1000', discount: '0', taxAmount: '0', lineTotal: '12000' },
    ],
    subtotal: '1370000',
    lineDiscount: '20000',
    discount: '30000',
    taxTotal: '112500',
    total: '1250000',
    paidAmount: '1000000',
    notes: 'بدون پیاز',
    ...over,
  };
}

function draw(inv: PrintableInvoice, size: string, config?: PrintTemplateConfig, biz: InvoicePrintBusiness = business) {
  const { container } = render(<InvoicePrintLayout inv={inv} business={biz} size={size} config={config} />);
  const root = container.firstElementChild as HTMLElement;
  return { root, text: root.textContent ?? '' };
}

/** The texts of the receipt's two-ended rows, as [right, left] pairs. */
function rows(root: HTMLElement): string[][] {
  return [...root.querySelectorAll(':scope > [data-row], [data-line] > [data-row]')].map((r) => [...r.children].map((c) => c.textContent ?? ''));
}

describe('receipt layout', () => {
  it('prints the sale top to bottom with Persian digits, money groups and the thank-you footer', () => {
    const { root } = draw(invoice(), '80', { header: 'شعبه مرکزی', fontScale: 1.15 });
    const lines = [...root.children].map((el) => (el.hasAttribute('data-separator') ? '---' : el.textContent));
    expect(lines).toEqual([
      'رستوران نمونه',
      'شعبه مرکزی',
      '۰۲۱۸۸۷۷۶۶۵۵',
      '---',
      'فاکتور فروش ۱۰۲۴۱۴۰۳/۰۱/۰۱',
      'مشتری: علی رضایی',
      '---',
      'چلوکباب۲٫۵ × ۵۰۰٬۰۰۰۱٬۳۶۲٬۵۰۰',
      'دوغ۳ × ۴۰٬۰۰۰۱۰۰٬۰۰۰',
      'نان۱۲ × ۱٬۰۰۰۱۲٬۰۰۰',
      '---',
      'تخفیف۵۰٬۰۰۰',
      'مالیات۱۱۲٬۵۰۰',
      'جمع کل۱٬۲۵۰٬۰۰۰',
      'پرداختی۱٬۰۰۰٬۰۰۰',
      '---',
      THANKS_FOOTER,
    ]);
    expect(rows(root)[0]).toEqual(['فاکتور فروش ۱۰۲۴', '۱۴۰۳/۰۱/۰۱']);
    const totalRow = [...root.querySelectorAll<HTMLElement>(':scope > [data-row]')].find((r) => r.firstElementChild?.textContent === 'جمع کل')!;
    expect(totalRow.style.fontSize).toBe('14px');
    expect(totalRow.style.fontWeight).toBe('700');
    // The template's scale is for A4 only.
    expect(root.style.fontSize).toBe('12px');
  });

  it.each([
    ['80', '72mm'],
    ['58', '48mm'],
    ['', '48mm'],
    ['A4', '48mm'],
  ])('size %j is %s wide', (size, width) => {
    const { root } = draw(invoice(), size);
    expect(root.dataset.layout).toBe('receipt');
    expect(root.style.width).toBe(width);
  });

  it('leaves out the discount and tax rows at zero but always prints the paid row', () => {
    const { text } = draw(invoice({ lineDiscount: '0', discount: '0', taxTotal: '0', paidAmount: '0' }), '58');
    expect(text).not.toContain('تخفیف');
    expect(text).not.toContain('مالیات');
    expect(text).toContain('پرداختی۰');
  });

  it('writes "مشتری: " for every type, and no customer row without a person', () => {
    expect(draw(invoice({ type: 'purchase' }), '80').text).toContain('مشتری: علی رضایی');
    cleanup();
    const { text } = draw(invoice({ person: null }), '80');
    expect(text).not.toContain('مشتری');
  });

  it('takes a non-empty footer and no business phone line when there is none', () => {
    const { root } = draw(invoice(), '80', { footer: 'به امید دیدار' }, { name: 'کافه' });
    expect(root.lastElementChild?.textContent).toBe('به امید دیدار');
    expect(root.children[1].hasAttribute('data-separator')).toBe(true);
    cleanup();
    expect(draw(invoice(), '80', { footer: '' }).root.lastElementChild?.textContent).toBe(THANKS_FOOTER);
  });
});

describe('A4 layout', () => {
  it('prints the issuer, the document, the party, the lines and the totals', () => {
    const { root, text } = draw(invoice(), 'a4');
    expect(root.dataset.layout).toBe('a4');
    expect(root.style.maxWidth).toBe('200mm');
    expect(root.style.fontSize).toBe('13px');
    const issuer = [...root.querySelector('[data-issuer]')!.children].map((e) => e.textContent);
    expect(issuer).toEqual(['شرکت نمونه پارس', 'کد اقتصادی: ۴۱۱۱۱۱۱۱۱۱۱۱', 'شناسه ملی: ۱۰۱۰۱۰۱۰۱۰۱', 'تهران، خیابان آزادی', 'تلفن: ۰۲۱۸۸۷۷۶۶۵۵']);
    const doc = [...root.querySelector('[data-document]')!.children].map((e) => e.textContent);
    expect(doc).toEqual(['فاکتور فروش', 'شماره: ۱۰۲۴', 'تاریخ: ۱۴۰۳/۰۱/۰۱']);
    expect((root.querySelector('[data-document]')!.firstElementChild as HTMLElement).style.fontWeight).toBe('900');

    const party = root.querySelector('[data-party]')!;
    expect(party.firstElementChild?.textContent).toBe('خریدار: علی رضایی · کد اقتصادی: ۴۹۹۹ · شناسه/کد ملی: ۰۰۱۲۳۴۵۶۷۸');
    expect(party.querySelector('b')?.textContent).toBe('خریدار:');
    expect(party.querySelector('[data-address]')?.textContent).toBe('نشانی: شیراز - کد پستی ۷۱۳۴۵۶۷۸۹۰');

    const table = root.querySelector('[data-lines]')!;
    expect([...table.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['ردیف', 'شرح کالا/خدمت', 'مقدار', 'واحد', 'مبلغ واحد', 'تخفیف', 'مالیات', 'جمع']);
    const body = [...table.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(body).toEqual([
      ['۱', 'چلوکبابشناسه: ۲۷۲۰۰۰۰۰۰۰۰۱۷', '۲٫۵', 'پرس', '۵۰۰٬۰۰۰', '-', '۱۱۲٬۵۰۰', '۱٬۳۶۲٬۵۰۰'],
      ['۲', 'دوغ', '۳', 'بطری', '۴۰٬۰۰۰', '۲۰٬۰۰۰', '-', '۱۰۰٬۰۰۰'],
      ['۳', 'نان', '۱۲', 'عدد', '۱٬۰۰۰', '-', '-', '۱۲٬۰۰۰'],
    ]);

    const totals = [...root.querySelectorAll('[data-totals] tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(totals).toEqual([
      ['جمع', '۱٬۳۷۰٬۰۰۰'],
      ['تخفیف', '۵۰٬۰۰۰'],
      ['مالیات و عوارض', '۱۱۲٬۵۰۰'],
      ['مبلغ قابل پرداخت', '۱٬۲۵۰٬۰۰۰'],
    ]);
    expect(root.querySelector('[data-words]')?.textContent).toBe('مبلغ به حروف: یک میلیون و دویست و پنجاه هزار ریال');
    expect(text).toContain('توضیحات: بدون پیاز');
    expect(root.querySelector('[data-signatures]')?.textContent).toBe('مهر و امضای فروشندهمهر و امضای خریدار');
    expect(root.querySelector('[data-footer]')).toBeNull();
    expect(root.querySelector('[data-header]')).toBeNull();
    expect(root.querySelector('[data-alt-date]')).toBeNull();
  });

  it('keeps the zero rows in the totals table', () => {
    const { root, text } = draw(invoice({ lineDiscount: '0', discount: '0', taxTotal: '0', total: '0', notes: '' }), 'a4');
    const totals = [...root.querySelectorAll('[data-totals] tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(totals.slice(1)).toEqual([
      ['تخفیف', '۰'],
      ['مالیات و عوارض', '۰'],
      ['مبلغ قابل پرداخت', '۰'],
    ]);
    expect(root.querySelector('[data-words]')?.textContent).toBe('مبلغ به حروف: صفر ریال');
    expect(text).not.toContain('توضیحات');
  });

  it.each([
    ['purchase', 'فروشنده:'],
    ['purchase-return', 'فروشنده:'],
    ['purchase-order', 'فروشنده:'],
    ['sale', 'خریدار:'],
    ['sale-return', 'خریدار:'],
    ['quote', 'خریدار:'],
    ['sales-order', 'خریدار:'],
  ])('a %s names the party %s', (type, role) => {
    const { root } = draw(invoice({ type }), 'a4');
    expect(root.querySelector('[data-party] b')?.textContent).toBe(role);
  });

  it('prints no party box without a person, and a bare address ends after one space', () => {
    expect(draw(invoice({ person: null }), 'a4').root.querySelector('[data-party]')).toBeNull();
    cleanup();
    const { root } = draw(invoice({ person: { displayName: 'مینا', address: 'یزد', postalCode: '', economicCode: null } }), 'a4');
    expect(root.querySelector('[data-party]')!.firstElementChild?.textContent).toBe('خریدار: مینا');
    expect(root.querySelector('[data-address]')?.textContent).toBe('نشانی: یزد ');
  });

  it.each([
    [undefined, 1],
    [{ showTaxId: true }, 1],
    [{ showTaxId: false }, 0],
  ])('with %j prints %i tax identifier', (config, count) => {
    expect(draw(invoice(), 'a4', config).root.querySelectorAll('[data-tax-id]')).toHaveLength(count);
  });

  it.each([
    [undefined, '13px'],
    [{ fontScale: 0.9 }, '11.7px'],
    [{ fontScale: 1 }, '13px'],
    [{ fontScale: 1.15 }, '14.95px'],
  ])('with %j the base size is %s', (config, px) => {
    expect(draw(invoice(), 'a4', config).root.style.fontSize).toBe(px);
  });

  it('prints the template header and footer, and hides signatures only when told', () => {
    const { root } = draw(invoice(), 'a4', { header: 'بسمه تعالی', footer: 'نشانی وب', showSignatures: false });
    expect(root.firstElementChild?.textContent).toBe('بسمه تعالی');
    expect(root.lastElementChild?.textContent).toBe('نشانی وب');
    expect((root.lastElementChild as HTMLElement).style.fontSize).toBe('11px');
    expect(root.querySelector('[data-signatures]')).toBeNull();
  });

  it('adds a second date only for non-default regional settings', () => {
    const gregorian = { ...business, regional: { locale: 'en' as const, calendar: 'gregorian' as const, timeZone: 'Asia/Tehran' } };
    const alt = draw(invoice(), 'a4', undefined, gregorian).root.querySelector('[data-alt-date]');
    expect(alt?.textContent).toBe('March 21, 2024');
    cleanup();
    const fa = { ...business, regional: { locale: 'fa' as const, calendar: 'jalali' as const, timeZone: 'Asia/Tehran' } };
    expect(draw(invoice(), 'a4', undefined, fa).root.querySelector('[data-alt-date]')).toBeNull();
  });

  it('cuts the line table into sheets, each headed and with the same column widths, losing no line', () => {
    const lines = Array.from({ length: 7 }, (_, i) => ({ ...invoice().lines[1], id: `l${i}`, row: i + 1 }));
    const columns = [6, 34, 8, 8, 12, 10, 10, 12];
    const { container } = render(<InvoicePrintLayout inv={invoice({ lines })} business={business} size="a4" sheets={{ starts: [3, 5], columns }} />);
    const tables = [...container.querySelectorAll<HTMLTableElement>('[data-lines]')];
    expect(tables.map((t) => [...t.querySelectorAll('tbody tr')].map((r) => r.firstElementChild!.textContent))).toEqual([
      ['۱', '۲', '۳'],
      ['۴', '۵'],
      ['۶', '۷'],
    ]);
    for (const table of tables) {
      expect([...table.querySelectorAll('thead th')].map((c) => c.textContent)).toEqual(['ردیف', 'شرح کالا/خدمت', 'مقدار', 'واحد', 'مبلغ واحد', 'تخفیف', 'مالیات', 'جمع']);
      expect([...table.querySelectorAll('col')].map((c) => c.style.width)).toEqual(columns.map((w) => `${w}%`));
      expect(table.style.tableLayout).toBe('fixed');
    }
    expect(tables.map((t) => t.style.breakBefore)).toEqual(['', 'page', 'page']);

    // Without sheets: one table that sizes its own columns.
    cleanup();
    const { container: whole } = render(<InvoicePrintLayout inv={invoice({ lines })} business={business} size="a4" />);
    expect(whole.querySelectorAll('[data-lines]')).toHaveLength(1);
    expect(whole.querySelector('col')).toBeNull();
    expect(whole.querySelectorAll('[data-lines] tbody tr')).toHaveLength(7);
  });

  it('falls back to the business name, prints no label for an unknown type, and digits past words', () => {
    const { root } = draw(invoice({ type: 'consignment', total: '1000000000000000000000' }), 'a4', undefined, { name: 'کافه' });
    expect(root.querySelector('[data-issuer]')?.textContent).toBe('کافه');
    expect([...root.querySelector('[data-document]')!.children].map((e) => e.textContent)).toEqual(['شماره: ۱۰۲۴', 'تاریخ: ۱۴۰۳/۰۱/۰۱']);
    expect(root.querySelector('[data-words]')?.textContent).toBe('مبلغ به حروف: ۱٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰ ریال');
  });
});

describe('free text', () => {
  // Every free text carries its own figure, so each can be found by it.
  const freeText = {
    business: { ...business, legalName: 'شعبه 2', address: 'شیراز، پلاک 45-2' },
    inv: invoice({
      person: { displayName: 'میز 7', address: 'کوچه 12/1', postalCode: '' },
      notes: 'تحویل 14:30 به 0935 222 3344',
      lines: [{ ...invoice().lines[1], description: 'دوغ 1.5 لیتری', unitName: 'بطری 300' }],
    }),
    config: { header: 'شعبه 071-36470000 یا 0917 111 2233', footer: '021-88776655 یا 0912 345 6789' },
  };

  it.each([
    ['a4', ['۲', '۴۵-۲', '۰۷۱-۳۶۴۷۰۰۰۰', '۰۹۱۷ ۱۱۱ ۲۲۳۳', '۰۲۱-۸۸۷۷۶۶۵۵', '۰۹۱۲ ۳۴۵ ۶۷۸۹', '۱۴:۳۰', '۰۹۳۵ ۲۲۲ ۳۳۴۴', '۷', '۱۲/۱', '۱.۵', '۳۰۰']],
    ['80', ['۰۷۱-۳۶۴۷۰۰۰۰', '۰۹۱۷ ۱۱۱ ۲۲۳۳', '۰۲۱-۸۸۷۷۶۶۵۵', '۰۹۱۲ ۳۴۵ ۶۷۸۹', '۷', '۱.۵']],
    ['58', ['۰۷۱-۳۶۴۷۰۰۰۰', '۰۹۱۷ ۱۱۱ ۲۲۳۳', '۰۲۱-۸۸۷۷۶۶۵۵', '۰۹۱۲ ۳۴۵ ۶۷۸۹', '۷', '۱.۵']],
  ])('on %s prints Persian digits, each figure of it in a left-to-right run', (size, figures) => {
    const { root, text } = draw(freeText.inv, size, freeText.config, freeText.business);
    expect(text).not.toMatch(/[0-9]/);
    const runs = [...root.querySelectorAll('bdi[dir="ltr"]')].map((b) => b.textContent);
    for (const figure of figures) expect(runs).toContain(figure);
  });
});

it('a4FontPx ignores a scale that is not a positive number', () => {
  expect([0, -1, Number.NaN, null].map((fontScale) => a4FontPx({ fontScale }))).toEqual([13, 13, 13, 13]);
});
