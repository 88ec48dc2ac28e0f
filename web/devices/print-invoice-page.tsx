'use client';
// The page /print/invoice?id=…&size=a4|80|58&auto=1: one invoice in the
// business's print template, a toolbar, and printing by itself when asked.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { useQuery } from '@tanstack/react-query';
import { z } from 'zod';
import { NO_SERVICE_MESSAGE, apiRequest, errorText, serviceAddress } from '@/platform/api';
import { readAnswer } from '@/platform/answer-shape';
import { normalizeRegional } from '@/platform/format';
import { worthAskingAgain } from '@/platform/query';
import { useSession, type Tenant } from '@/platform/session';
import { Button, ErrorState, LoadingState } from '@/platform/ui';
import { INVOICE_SUBJECT, invoiceSchema } from '@/sales/invoice';
import { InvoicePrintLayout, type InvoicePrintBusiness, type PrintableInvoice } from './invoice-print-layout';
import { PRINT_DONE_EVENT, PRINT_SHEET_EVENT, measureLineSheets, sheetOf, type LineSheets, type PrintSheet } from './line-sheets';
import { fetchPrintTemplates, pickTemplateConfig, templateKind } from './print-templates';

/** The pause between the invoice being shown and the print dialog, so the page has been drawn. */
export const AUTO_PRINT_DELAY_MS = 300;

// Any type is printed; one the labels do not know simply has no label.
const printableSchema = invoiceSchema.extend({ type: z.string() });

export interface PrintQuery {
  id: string | null;
  size: string;
  auto: boolean;
}

export function readPrintQuery(search: string): PrintQuery {
  const q = new URLSearchParams(search);
  return { id: q.get('id') || null, size: q.get('size') ?? 'a4', auto: q.get('auto') === '1' };
}

export function businessOf(tenant: Tenant): InvoicePrintBusiness {
  return {
    name: tenant.name,
    legalName: tenant.legalName,
    economicCode: tenant.economicCode,
    nationalId: tenant.nationalId,
    phone: tenant.settings?.contact?.phone,
    address: tenant.settings?.contact?.address,
    regional: normalizeRegional(tenant.settings?.regional),
  };
}

const SIZES = [
  { size: 'a4', label: 'A4' },
  { size: '80', label: '80 میلیمتر' },
  { size: '58', label: '58 میلیمتر' },
];

function Toolbar({ id, size }: { id: string; size: string }) {
  return (
    <div className="tarnel-print-toolbar">
      <Button onClick={() => window.print()}>چاپ</Button>
      {SIZES.map((s) => (
        <a key={s.size} href={`?${new URLSearchParams({ id, size: s.size })}`}>
          <Button variant={s.size === size ? 'secondary' : 'ghost'}>{s.label}</Button>
        </a>
      ))}
    </div>
  );
}

/**
 * The A4 line table's sheets while the page prints, null otherwise. They are
 * drawn before the engine lays the page out for print, which takes what the
 * page holds then. A print the shell runs names its sheet before it starts
 * (PRINT_SHEET_EVENT) and says when it has ended (PRINT_DONE_EVENT); its
 * beforeprint and afterprint need not wrap it. Any other print (beforeprint
 * without word from the shell) is cut for A4 portrait.
 */
function useSheetsWhilePrinting(container: RefObject<HTMLElement | null>, a4: boolean): LineSheets | null {
  const [sheets, setSheets] = useState<LineSheets | null>(null);
  useEffect(() => {
    if (!a4) return;
    let shellPrint = false;
    let printing = false;
    const plan = (sheet: PrintSheet | null) => {
      const layout = container.current?.querySelector<HTMLElement>('[data-layout="a4"]');
      // Measured on the whole table, not on one already cut.
      flushSync(() => setSheets(null));
      const planned = layout ? measureLineSheets(layout, sheet) : null;
      flushSync(() => setSheets(planned));
    };
    const named = (event: Event) => {
      shellPrint = true;
      plan(sheetOf(event));
    };
    const done = () => {
      shellPrint = false;
      printing = false;
      setSheets(null);
    };
    const before = () => {
      // A table already cut for a print still running stays cut.
      if (shellPrint || printing) return;
      printing = true;
      plan(null);
    };
    const after = () => {
      if (shellPrint) return;
      printing = false;
      setSheets(null);
    };
    window.addEventListener(PRINT_SHEET_EVENT, named);
    window.addEventListener(PRINT_DONE_EVENT, done);
    window.addEventListener('beforeprint', before);
    window.addEventListener('afterprint', after);
    return () => {
      window.removeEventListener(PRINT_SHEET_EVENT, named);
      window.removeEventListener(PRINT_DONE_EVENT, done);
      window.removeEventListener('beforeprint', before);
      window.removeEventListener('afterprint', after);
    };
  }, [container, a4]);
  return sheets;
}

function PrintInvoice({ query }: { query: PrintQuery }) {
  const { auth, tenant, tenantError, retryTenant } = useSession();
  const { id, size, auto } = query;
  const kind = templateKind(size);

  const invoice = useQuery({
    queryKey: ['invoice', id],
    queryFn: async (): Promise<PrintableInvoice | null> => {
      const body = await apiRequest(`/invoices/${encodeURIComponent(id ?? '')}`);
      // An empty answer is "nothing to print", shown as the unknown-error text.
      return body === undefined || body === null ? null : readAnswer(printableSchema, body, INVOICE_SUBJECT);
    },
    enabled: id !== null && auth !== null,
  });
  const templates = useQuery({
    queryKey: ['print-templates', kind],
    queryFn: () => fetchPrintTemplates(kind),
    enabled: auth !== null,
  });

  const ready = Boolean(invoice.data) && tenant !== undefined;
  // Waits for the template answer too, so the printed copy carries the
  // template's header and footer; a failed template request counts as settled.
  const settled = ready && !templates.isPending;
  const layout = useRef<HTMLDivElement>(null);
  const sheets = useSheetsWhilePrinting(layout, size === 'a4');
  const printed = useRef(false);
  useEffect(() => {
    if (!auto || !settled || printed.current) return;
    printed.current = true;
    const timer = setTimeout(() => window.print(), AUTO_PRINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [auto, settled]);

  if (invoice.isLoading) return <LoadingState />;
  // A failed invoice is shown at once, even while the business has not loaded:
  // a service that cannot serve the invoice would otherwise leave the page
  // loading for ever. A failure that asking again may mend offers to.
  if (invoice.isError) {
    const retry = worthAskingAgain(invoice.error) ? () => void invoice.refetch() : undefined;
    return <ErrorState message={errorText(invoice.error)} onRetry={retry} />;
  }
  // A bundle that cannot be had is said, as a failed invoice is: waiting on
  // would never end.
  if (tenant === undefined) {
    if (!tenantError) return <LoadingState />;
    return <ErrorState message={errorText(tenantError)} onRetry={worthAskingAgain(tenantError) ? retryTenant : undefined} />;
  }
  if (!invoice.data || id === null) return <ErrorState message={errorText(invoice.error)} />;
  return (
    <>
      <Toolbar id={id} size={size} />
      <div ref={layout}>
        <InvoicePrintLayout
          inv={invoice.data}
          size={size}
          config={pickTemplateConfig(templates.data)}
          business={businessOf(tenant.tenant)}
          sheets={sheets}
        />
      </div>
    </>
  );
}

export function PrintInvoicePage() {
  // The address is read after the first drawing: the pre-rendered page shows
  // the loading state until the script runs.
  const [query, setQuery] = useState<PrintQuery | null>(null);
  useEffect(() => setQuery(readPrintQuery(window.location.search)), []);
  if (!query) return <LoadingState />;
  // A build without a service address can load nothing: say so instead of waiting.
  if (!serviceAddress()) return <ErrorState message={NO_SERVICE_MESSAGE} />;
  return <PrintInvoice query={query} />;
}
