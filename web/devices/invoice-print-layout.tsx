// Invoices printed through the print dialog: an A4 page, or a receipt for an
// 80 mm or 58 mm thermal roll. A pure view: it asks for nothing and keeps no state.
import type { CSSProperties, ReactNode } from 'react';
import { altDate, formatMoney, isoToJalali, numberToWords, toFaDigits, type RegionalSettings } from '@/platform/format';
import { formatQty } from '@/inventory/format-qty';
import { FreeText, Ltr, Own } from '@/platform/bidi';
import { INVOICE_TYPE_LABEL, type InvoiceLine, type InvoicePerson } from '@/sales/invoice';
import type { LineSheets } from './line-sheets';
import type { PrintTemplateConfig } from './print-templates';

/** The invoice fields printed; a type the labels do not know prints without a label. */
export interface PrintableInvoice {
  type: string;
  number: string | number;
  date: string;
  person?: InvoicePerson | null;
  lines: InvoiceLine[];
  subtotal: string;
  lineDiscount: string;
  discount: string;
  taxTotal: string;
  total: string;
  paidAmount: string;
  notes?: string | null;
}

export interface InvoicePrintBusiness {
  name: string;
  legalName?: string | null;
  economicCode?: string | null;
  nationalId?: string | null;
  phone?: string | null;
  address?: string | null;
  regional?: RegionalSettings | null;
}

export interface InvoicePrintLayoutProps {
  inv: PrintableInvoice;
  business: InvoicePrintBusiness;
  /** "a4" for the page; "80" for a 72 mm receipt; anything else a 48 mm receipt. */
  size: string;
  config?: PrintTemplateConfig | null;
  /** A4 only: the line table cut into sheets, for printing; one table without it. */
  sheets?: LineSheets | null;
}

export const THANKS_FOOTER = 'از خرید شما سپاسگزاریم';
const BORDER = '1px solid #000';

function has(text: string | null | undefined): text is string {
  return typeof text === 'string' && text !== '';
}

function typeLabel(type: string): string {
  return Object.hasOwn(INVOICE_TYPE_LABEL, type) ? INVOICE_TYPE_LABEL[type as keyof typeof INVOICE_TYPE_LABEL] : '';
}

function totalDiscount(inv: PrintableInvoice): bigint {
  return BigInt(inv.lineDiscount) + BigInt(inv.discount);
}

function invoiceDate(inv: PrintableInvoice): string {
  return toFaDigits(isoToJalali(inv.date));
}

/** The A4 base size: 13 px times the template's scale, without float noise (11.7, not 11.700000000000001). */
export function a4FontPx(config?: PrintTemplateConfig | null): number {
  const scale = config?.fontScale;
  const factor = typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1;
  return Math.round(13 * factor * 1000) / 1000;
}

/** The total in words; an amount past what words can say (10^21 rials) is written in digits. */
function amountInWords(total: string): string {
  try {
    return numberToWords(total);
  } catch {
    return formatMoney(total);
  }
}

function secondDate(inv: PrintableInvoice, regional: RegionalSettings | null | undefined): string | null {
  if (!regional) return null;
  try {
    return altDate(inv.date, regional);
  } catch {
    // An unreadable date already prints empty on the first line.
    return null;
  }
}

function TwoEnds({ start, end, style }: { start: ReactNode; end: ReactNode; style?: CSSProperties }) {
  return (
    <div data-row="" style={{ display: 'flex', justifyContent: 'space-between', gap: '0.5rem', ...style }}>
      <span>{start}</span>
      <span>{end}</span>
    </div>
  );
}

function Separator() {
  return <div data-separator="" style={{ borderTop: '1px dashed #000', margin: '0.25rem 0' }} />;
}

function ReceiptLayout({ inv, business, size, config }: InvoicePrintLayoutProps) {
  const label = typeLabel(inv.type);
  const discount = totalDiscount(inv);
  const footer = has(config?.footer) ? config.footer : THANKS_FOOTER;
  return (
    <div
      data-layout="receipt"
      dir="rtl"
      style={{
        boxSizing: 'border-box',
        width: size === '80' ? '72mm' : '48mm',
        margin: '0 auto',
        padding: '0.5rem',
        fontSize: '12px',
        lineHeight: '1.25rem',
      }}
    >
      <div style={{ textAlign: 'center', fontWeight: 700 }}>
        <FreeText text={business.name} />
      </div>
      {has(config?.header) && (
        <div style={{ textAlign: 'center' }}>
          <FreeText text={config.header} />
        </div>
      )}
      {has(business.phone) && (
        <div style={{ textAlign: 'center' }}>
          <Ltr>{toFaDigits(business.phone)}</Ltr>
        </div>
      )}
      <Separator />
      <TwoEnds
        start={
          <>
            {label ? `${label} ` : ''}
            <Ltr>{toFaDigits(inv.number)}</Ltr>
          </>
        }
        end={<Ltr>{invoiceDate(inv)}</Ltr>}
      />
      {inv.person && (
        <div>
          {'مشتری: '}
          <Own>
            <FreeText text={inv.person.displayName} />
          </Own>
        </div>
      )}
      <Separator />
      {inv.lines.map((line) => (
        <div key={line.id} data-line="" style={{ marginBottom: '0.25rem' }}>
          <div>
            <FreeText text={line.description} />
          </div>
          <TwoEnds
            start={
              <>
                <Ltr>{formatQty(line.qty)}</Ltr>
                {' \u00d7 '}
                <Ltr>{formatMoney(line.unitPrice)}</Ltr>
              </>
            }
            end={<Ltr>{formatMoney(line.lineTotal)}</Ltr>}
          />
        </div>
      ))}
      <Separator />
      {discount > 0n && <TwoEnds start="تخفیف" end={<Ltr>{formatMoney(discount)}</Ltr>} />}
      {inv.taxTotal !== '0' && <TwoEnds start="مالیات" end={<Ltr>{formatMoney(inv.taxTotal)}</Ltr>} />}
      <TwoEnds start="جمع کل" end={<Ltr>{formatMoney(inv.total)}</Ltr>} style={{ fontSize: '14px', fontWeight: 700 }} />
      <TwoEnds start="پرداختی" end={<Ltr>{formatMoney(inv.paidAmount)}</Ltr>} />
      <Separator />
      <div style={{ textAlign: 'center' }}>
        <FreeText text={footer} />
      </div>
    </div>
  );
}

const cell: CSSProperties = { border: BORDER, padding: '0.25rem' };

function PartyBox({ inv }: { inv: PrintableInvoice }) {
  const person = inv.person;
  if (!person) return null;
  const role = inv.type.startsWith('purchase') ? 'فروشنده' : 'خریدار';
  return (
    <div data-party="" style={{ border: BORDER, borderRadius: '0.25rem', padding: '0.5rem', marginBottom: '1rem' }}>
      <div>
        <b>{role}:</b>{' '}
        <Own>
          <FreeText text={person.displayName} />
        </Own>
        {has(person.economicCode) && (
          <>
            {' \u00b7 کد اقتصادی: '}
            <Ltr>{toFaDigits(person.economicCode)}</Ltr>
          </>
        )}
        {has(person.nationalId) && (
          <>
            {' \u00b7 شناسه/کد ملی: '}
            <Ltr>{toFaDigits(person.nationalId)}</Ltr>
          </>
        )}
      </div>
      {has(person.address) && (
        <div data-address="">
          {'نشانی: '}
          <Own>
            <FreeText text={person.address} />
          </Own>{' '}
          {has(person.postalCode) && (
            <>
              {'- کد پستی '}
              <Ltr>{toFaDigits(person.postalCode)}</Ltr>
            </>
          )}
        </div>
      )}
    </div>
  );
}

const LINE_HEADERS = ['ردیف', 'شرح کالا/خدمت', 'مقدار', 'واحد', 'مبلغ واحد', 'تخفیف', 'مالیات', 'جمع'];

/** The invoice's lines in the parts that the sheets hold; all of them in one part without sheets. */
function lineParts(lines: InvoiceLine[], sheets: LineSheets | null | undefined): InvoiceLine[][] {
  const cuts = [0, ...(sheets?.starts ?? []), lines.length];
  return cuts.slice(1).map((end, part) => lines.slice(cuts[part], end));
}

function A4Layout({ inv, business, config, sheets }: InvoicePrintLayoutProps) {
  const label = typeLabel(inv.type);
  const showTaxId = config?.showTaxId !== false;
  const alt = secondDate(inv, business.regional);
  const amountCell: CSSProperties = { ...cell, textAlign: 'left' };
  return (
    <div
      data-layout="a4"
      dir="rtl"
      style={{
        boxSizing: 'border-box',
        maxWidth: '200mm',
        margin: '0 auto',
        padding: '1.5rem',
        fontSize: `${a4FontPx(config)}px`,
        lineHeight: 1.5,
      }}
    >
      {has(config?.header) && (
        <div data-header="" style={{ textAlign: 'center', fontWeight: 700, marginBottom: '0.75rem' }}>
          <FreeText text={config.header} />
        </div>
      )}
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: '1rem', marginBottom: '1rem' }}>
        <div data-issuer="">
          <div style={{ fontWeight: 700, fontSize: '1.125rem', lineHeight: '1.75rem' }}>
            <FreeText text={has(business.legalName) ? business.legalName : business.name} />
          </div>
          {has(business.economicCode) && (
            <div>
              {'کد اقتصادی: '}
              <Ltr>{toFaDigits(business.economicCode)}</Ltr>
            </div>
          )}
          {has(business.nationalId) && (
            <div>
              {'شناسه ملی: '}
              <Ltr>{toFaDigits(business.nationalId)}</Ltr>
            </div>
          )}
          {has(business.address) && (
            <div>
              <Own>
                <FreeText text={business.address} />
              </Own>
            </div>
          )}
          {has(business.phone) && (
            <div>
              {'تلفن: '}
              <Ltr>{toFaDigits(business.phone)}</Ltr>
            </div>
          )}
        </div>
        <div data-document="" style={{ textAlign: 'left' }}>
          {label && <div style={{ fontSize: '1.25rem', lineHeight: '1.75rem', fontWeight: 900 }}>{label}</div>}
          <div>
            {'شماره: '}
            <Ltr>{toFaDigits(inv.number)}</Ltr>
          </div>
          <div>
            {'تاریخ: '}
            <Ltr>{invoiceDate(inv)}</Ltr>
          </div>
          {alt && (
            <div data-alt-date="" style={{ fontSize: '0.75rem', lineHeight: '1rem' }}>
              <Own>{alt}</Own>
            </div>
          )}
        </div>
      </div>
      <PartyBox inv={inv} />
      {lineParts(inv.lines, sheets).map((part, sheet) => (
        <table
          key={sheet}
          data-lines=""
          style={{
            width: '100%',
            borderCollapse: 'collapse',
            textAlign: 'center',
            ...(sheets && { tableLayout: 'fixed', breakBefore: sheet > 0 ? 'page' : undefined }),
          }}
        >
          {sheets && (
            <colgroup>
              {sheets.columns.map((share, column) => (
                <col key={column} style={{ width: `${share}%` }} />
              ))}
            </colgroup>
          )}
          <thead>
            <tr style={{ background: '#f5f5f5' }}>
              {LINE_HEADERS.map((h) => (
                <th key={h} style={cell}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {part.map((line) => (
              <tr key={line.id}>
                <td style={cell}>
                  <Ltr>{toFaDigits(line.row)}</Ltr>
                </td>
                <td style={{ ...cell, textAlign: 'right' }}>
                  <FreeText text={line.description} />
                  {showTaxId && has(line.item?.taxId) && (
                    <div data-tax-id="" style={{ fontSize: '10px' }}>
                      {'شناسه: '}
                      <Ltr>{toFaDigits(line.item.taxId)}</Ltr>
                    </div>
                  )}
                </td>
                <td style={cell}>
                  <Ltr>{formatQty(line.qty)}</Ltr>
                </td>
                <td style={cell}>
                  <FreeText text={line.unitName ?? ''} />
                </td>
                <td style={cell}>
                  <Ltr>{formatMoney(line.unitPrice)}</Ltr>
                </td>
                <td style={cell}>{line.discount === '0' ? '-' : <Ltr>{formatMoney(line.discount)}</Ltr>}</td>
                <td style={cell}>{line.taxAmount === '0' ? '-' : <Ltr>{formatMoney(line.taxAmount)}</Ltr>}</td>
                <td style={cell}>
                  <Ltr>{formatMoney(line.lineTotal)}</Ltr>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ))}
      <div style={{ display: 'flex', gap: '1rem', marginTop: '0.75rem' }}>
        <div style={{ flex: 1 }}>
          <div data-words="">{`مبلغ به حروف: ${amountInWords(inv.total)} ریال`}</div>
          {has(inv.notes) && (
            <div style={{ marginTop: '0.5rem' }}>
              {'توضیحات: '}
              <Own>
                <FreeText text={inv.notes} />
              </Own>
            </div>
          )}
        </div>
        <table data-totals="" style={{ width: '16rem', flexShrink: 0, borderCollapse: 'collapse' }}>
          <tbody>
            <tr>
              <td style={cell}>جمع</td>
              <td style={amountCell}>
                <Ltr>{formatMoney(inv.subtotal)}</Ltr>
              </td>
            </tr>
            <tr>
              <td style={cell}>تخفیف</td>
              <td style={amountCell}>
                <Ltr>{formatMoney(totalDiscount(inv))}</Ltr>
              </td>
            </tr>
            <tr>
              <td style={cell}>مالیات و عوارض</td>
              <td style={amountCell}>
                <Ltr>{formatMoney(inv.taxTotal)}</Ltr>
              </td>
            </tr>
            <tr style={{ fontWeight: 700 }}>
              <td style={cell}>مبلغ قابل پرداخت</td>
              <td style={amountCell}>
                <Ltr>{formatMoney(inv.total)}</Ltr>
              </td>
            </tr>
          </tbody>
        </table>
      </div>
      {config?.showSignatures !== false && (
        <div data-signatures="" style={{ display: 'flex', justifyContent: 'space-around', marginTop: '3rem' }}>
          <span>مهر و امضای فروشنده</span>
          <span>مهر و امضای خریدار</span>
        </div>
      )}
      {has(config?.footer) && (
        <div data-footer="" style={{ marginTop: '1.5rem', textAlign: 'center', fontSize: '11px' }}>
          <FreeText text={config.footer} />
        </div>
      )}
    </div>
  );
}

export function InvoicePrintLayout(props: InvoicePrintLayoutProps) {
  return props.size === 'a4' ? <A4Layout {...props} /> : <ReceiptLayout {...props} />;
}
