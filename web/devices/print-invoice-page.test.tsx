// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { BUSINESS_KEY, SESSION_KEY } from '@/platform/auth-store';
import { NETWORK_MESSAGE, NOT_JSON_MESSAGE, NO_SERVICE_MESSAGE, REQUEST_TIMEOUT_MS, TIMEOUT_MESSAGE } from '@/platform/api';
import { Providers } from '@/platform/providers';
import { PrintInvoicePage, readPrintQuery } from './print-invoice-page';

const bundle = {
  tenant: {
    id: 'b1',
    name: 'رستوران نمونه',
    legalName: 'شرکت نمونه',
    economicCode: '4111',
    settings: { contact: { phone: '021555', address: 'تهران' }, regional: { calendar: 'gregorian', locale: 'en' } },
  },
  permissions: [],
};

const sale = {
  id: 'inv1',
  type: 'sale',
  number: '77',
  date: '2024-03-20',
  person: null,
  lines: [{ id: 'l1', row: 1, description: 'چای', item: null, qty: '1.000', unitName: 'لیوان', unitPrice: '50000', discount: '0', taxAmount: '0', lineTotal: '50000' }],
  subtotal: '50000',
  lineDiscount: '0',
  discount: '0',
  taxTotal: '0',
  total: '50000',
  paidAmount: '50000',
  notes: '',
};

type Answer = { status: number; body?: unknown; text?: string } | 'offline' | 'silent';
let answers: { invoice: Answer; templates: Answer; tenant: Answer };
let requests: string[];
let print: ReturnType<typeof vi.fn>;

function json(a: Answer, signal?: AbortSignal | null): Response | Promise<Response> {
  if (a === 'offline') throw new TypeError('Failed to fetch');
  // Takes the request and never answers; the abort ends it.
  if (a === 'silent') return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
  if (a.text !== undefined) return new Response(a.text, { status: a.status, headers: { 'content-type': 'text/html' } });
  return new Response(a.body === undefined ? null : JSON.stringify(a.body), { status: a.status });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(SESSION_KEY, JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
  localStorage.setItem(BUSINESS_KEY, 'b1');
  requests = [];
  answers = { invoice: { status: 200, body: sale }, templates: { status: 200, body: [] }, tenant: { status: 200, body: bundle } };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const u = new URL(url, 'http://x');
    requests.push(u.pathname.replace('/api/v1', '') + u.search);
    if (u.pathname.endsWith('/tenant')) return json(answers.tenant, init.signal);
    if (u.pathname.includes('/invoices/')) return json(answers.invoice, init.signal);
    if (u.pathname.endsWith('/print-templates')) return json(answers.templates, init.signal);
    return json({ status: 404 });
  });
  print = vi.fn();
  // The test DOM has no print dialog of its own.
  Object.defineProperty(window, 'print', { value: print, configurable: true, writable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function open(search: string) {
  window.history.replaceState(null, '', `/print/invoice/${search}`);
  return render(
    <Providers>
      <PrintInvoicePage />
    </Providers>,
  );
}

const layout = () => document.querySelector<HTMLElement>('[data-layout]');

describe('readPrintQuery', () => {
  it.each([
    ['?id=5', { id: '5', size: 'a4', auto: false }],
    ['?id=5&size=58&auto=1', { id: '5', size: '58', auto: true }],
    ['?id=&size=80&auto=true', { id: null, size: '80', auto: false }],
    ['', { id: null, size: 'a4', auto: false }],
  ])('%j', (search, query) => expect(readPrintQuery(search)).toEqual(query));
});

describe('print page', () => {
  it('shows the loading state, then the toolbar and the layout with the business of the tenant bundle', async () => {
    open('?id=inv1&size=80');
    expect(screen.getByRole('status')).toBeTruthy();
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(layout()!.dataset.layout).toBe('receipt');
    expect(layout()!.style.width).toBe('72mm');
    expect(layout()!.textContent).toContain('رستوران نمونه');
    expect(layout()!.textContent).toContain('۰۲۱۵۵۵');
    expect(requests).toContain('/invoices/inv1');
    expect(requests).toContain('/print-templates?kind=receipt');

    const toolbar = document.querySelector('.tarnel-print-toolbar')!;
    const buttons = [...toolbar.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['چاپ', 'A4', '80 میلیمتر', '58 میلیمتر']);
    expect(buttons.map((b) => b.className.match(/tarnel-button-(primary|secondary|ghost)/)?.[1])).toEqual(['primary', 'ghost', 'secondary', 'ghost']);
    expect([...toolbar.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['?id=inv1&size=a4', '?id=inv1&size=80', '?id=inv1&size=58']);
    expect(print).not.toHaveBeenCalled();
    fireEvent.click(buttons[0]);
    expect(print).toHaveBeenCalledTimes(1);
  });

  it('gives the A4 layout the business identity and its regional second date', async () => {
    open('?id=inv1');
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(layout()!.dataset.layout).toBe('a4');
    expect(requests).toContain('/print-templates?kind=invoice');
    expect(layout()!.querySelector('[data-issuer]')!.textContent).toBe('شرکت نمونهکد اقتصادی: ۴۱۱۱تهرانتلفن: ۰۲۱۵۵۵');
    expect(layout()!.querySelector('[data-alt-date]')!.textContent).toBe('March 20, 2024');
  });

  it.each([
    ['the default template', [{ id: 't1', config: { header: 'اول' } }, { id: 't2', isDefault: true, config: { header: 'پیشفرض' } }], 'پیشفرض'],
    ['the first without a default', [{ id: 't1', config: { header: 'اول' } }, { id: 't2', config: { header: 'دوم' } }], 'اول'],
  ])('uses %s', async (_, list, header) => {
    answers.templates = { status: 200, body: list };
    open('?id=inv1');
    await waitFor(() => expect(layout()?.querySelector('[data-header]')?.textContent).toBe(header));
  });

  it.each([
    ['no templates', { status: 200, body: [] }],
    ['a refused template request', { status: 403, body: { message: 'دسترسی ندارید' } }],
  ])('prints with the defaults after %s, reporting nothing', async (_, answer) => {
    answers.templates = answer;
    open('?id=inv1&size=58');
    await waitFor(() => expect(requests.filter((r) => r.startsWith('/print-templates'))).toHaveLength(1));
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(layout()!.lastElementChild!.textContent).toBe('از خرید شما سپاسگزاریم');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a refused invoice', '?id=inv9', { status: 404, body: { message: 'فاکتور یافت نشد' } }, 'فاکتور یافت نشد', 1],
    ['an answer without a message', '?id=inv9', { status: 400, body: {} }, 'خطای 400', 1],
    ['an empty answer', '?id=inv9', { status: 204 }, 'خطای ناشناخته', 1],
    ['a missing id', '?size=80', { status: 200, body: sale }, 'خطای ناشناخته', 0],
  ] as const)('shows %s as an error without retry button', async (_, search, answer, message, invoiceRequests) => {
    answers.invoice = answer;
    open(search);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(message);
    expect(alert.querySelector('button')).toBeNull();
    expect(requests.filter((r) => r.startsWith('/invoices/'))).toHaveLength(invoiceRequests);
    expect(layout()).toBeNull();
  });

  it('shows an invoice whose row number is text and whose line id is a number', async () => {
    answers.invoice = { status: 200, body: { ...sale, lines: [{ ...sale.lines[0], id: 17, row: '1' }] } };
    open('?id=inv1');
    await waitFor(() => expect(layout()).not.toBeNull());
    const cells = [...layout()!.querySelectorAll('[data-lines] tbody td')].map((td) => td.textContent);
    expect(cells.slice(0, 2)).toEqual(['۱', 'چای']);
  });

  it.each([
    ['an invoice of the wrong shape', { status: 200, body: { ...sale, lines: [{ ...sale.lines[0], qty: 'abc' }] } }, '«مقدار» ردیف ۱ فاکتور در پاسخ سرور نامعتبر است.'],
    ['a successful answer that is not JSON', { status: 200, text: '<!DOCTYPE html><html></html>' }, NOT_JSON_MESSAGE],
  ])('shows %s in Persian at once, asking once', async (_, answer, message) => {
    answers.invoice = answer;
    open('?id=inv1');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(message);
    expect(alert.textContent).not.toMatch(/[A-Za-z{}]/);
    await new Promise((r) => setTimeout(r, 1200));
    expect(requests.filter((r) => r.startsWith('/invoices/'))).toHaveLength(1);
  });

  it('shows a failed invoice even while the business has not loaded', async () => {
    localStorage.removeItem(BUSINESS_KEY);
    answers.invoice = { status: 200, text: '<html></html>' };
    open('?id=inv1');
    expect((await screen.findByRole('alert')).textContent).toBe(NOT_JSON_MESSAGE);
  });

  it.each([
    ['signed in', true],
    ['without a sign-in', false],
  ])('shows the missing service address as an error, asking nothing, %s', async (_, signedIn) => {
    vi.stubEnv('NEXT_PUBLIC_TARNEL_API_URL', '');
    if (!signedIn) localStorage.removeItem(SESSION_KEY);
    open('?id=inv1');
    expect((await screen.findByRole('alert')).textContent).toBe(NO_SERVICE_MESSAGE);
    expect(screen.queryByRole('status')).toBeNull();
    await new Promise((r) => setTimeout(r, 50));
    expect(requests).toEqual([]);
  });

  it.each([
    ['a numeric business id', { ...bundle, tenant: { ...bundle.tenant, id: 7 } }],
    ['a numeric fiscal year id', { ...bundle, fiscalYears: [{ id: 1404, isCurrent: true }] }],
    ['an unknown mode', { ...bundle, mode: 'pos' }],
    ['null permissions', { ...bundle, permissions: null }],
    ['other unread fields of another shape', { ...bundle, archetypes: 'F', role: 3, fiscalYears: null, tenant: { ...bundle.tenant, id: null } }],
  ])('shows the invoice with a business bundle holding %s', async (_, body) => {
    answers.tenant = { status: 200, body };
    open('?id=inv1');
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(layout()!.querySelector('[data-issuer]')!.textContent).toContain('شرکت نمونه');
  });

  it('prints the codes and phones that the service sends as numbers, as their digits', async () => {
    answers.tenant = {
      status: 200,
      body: { ...bundle, tenant: { ...bundle.tenant, economicCode: 411144556677, nationalId: 10103456789, settings: { contact: { phone: 2188776655 } } } },
    };
    answers.invoice = {
      status: 200,
      body: {
        ...sale,
        person: { displayName: 'علی رضایی', economicCode: 411199887766, nationalId: 1234567890, address: 'تهران', postalCode: 7134567890 },
        lines: [{ ...sale.lines[0], item: { taxId: 2720000000017 } }],
      },
    };
    open('?id=inv1&size=a4');
    await waitFor(() => expect(layout()).not.toBeNull());
    const issuer = layout()!.querySelector('[data-issuer]')!.textContent;
    expect(issuer).toContain('کد اقتصادی: ۴۱۱۱۴۴۵۵۶۶۷۷');
    expect(issuer).toContain('شناسه ملی: ۱۰۱۰۳۴۵۶۷۸۹');
    expect(issuer).toContain('تلفن: ۲۱۸۸۷۷۶۶۵۵');
    const party = layout()!.querySelector('[data-party]')!.textContent;
    expect(party).toContain('کد اقتصادی: ۴۱۱۱۹۹۸۸۷۷۶۶');
    expect(party).toContain('شناسه/کد ملی: ۱۲۳۴۵۶۷۸۹۰');
    expect(party).toContain('کد پستی ۷۱۳۴۵۶۷۸۹۰');
    expect(layout()!.querySelector('[data-tax-id]')!.textContent).toBe('شناسه: ۲۷۲۰۰۰۰۰۰۰۰۱۷');
  });

  it('refuses a code sent as a number too large to have kept its digits', async () => {
    answers.tenant = { status: 200, body: { ...bundle, tenant: { ...bundle.tenant, economicCode: 2 ** 53 + 2 } } };
    open('?id=inv1&size=a4');
    expect((await screen.findByRole('alert')).textContent).toBe('«کد اقتصادی» کسب\u200cوکار در پاسخ سرور نامعتبر است.');
  });

  it.each([
    ['a business without a name', { status: 200, body: { ...bundle, tenant: { ...bundle.tenant, name: undefined } } }, '«نام» کسب‌وکار در پاسخ سرور نامعتبر است.', 1],
    ['a phone that is not text', { status: 200, body: { ...bundle, tenant: { ...bundle.tenant, settings: { contact: { phone: {} } } } } }, '«تلفن» کسب‌وکار در پاسخ سرور نامعتبر است.', 1],
    ['an answer without the business', { status: 200, body: { permissions: [] } }, '«مشخصات» کسب‌وکار در پاسخ سرور نامعتبر است.', 1],
    ['an empty answer', { status: 204 }, 'پاسخ سرور یک کسب‌وکار نیست.', 1],
    ['an answer that is not JSON', { status: 200, text: '<html></html>' }, NOT_JSON_MESSAGE, 1],
    ['a refused request', { status: 403, body: { message: 'دسترسی ندارید' } }, 'دسترسی ندارید', 1],
  ] as const)('shows %s as a Persian error instead of loading', async (_, answer, message, tenantRequests) => {
    answers.tenant = answer;
    open('?id=inv1');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(message);
    expect(alert.textContent).not.toMatch(/[A-Za-z{}]/);
    expect(layout()).toBeNull();
    await new Promise((r) => setTimeout(r, 1200));
    expect(requests.filter((r) => r === '/tenant')).toHaveLength(tenantRequests);
  });

  it.each([
    ['business bundle', 'tenant'],
    ['invoice', 'invoice'],
    ['template list', 'templates'],
  ] as const)('bounds a %s that never comes: a Persian error once the bound has passed, and a way to try again', async (_, which) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    answers[which] = 'silent';
    open('?id=inv1&size=a4');
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 500);
    expect(screen.queryByRole('alert')).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    if (which === 'templates') {
      // The template list is not needed to print: the invoice shows without it.
      await waitFor(() => expect(layout()).not.toBeNull());
      return;
    }
    const alert = await screen.findByRole('alert');
    expect(alert.firstElementChild!.textContent).toBe(TIMEOUT_MESSAGE);
    expect(layout()).toBeNull();
    // Asked once: a request that ran out of time is not asked again by itself.
    const path = which === 'tenant' ? '/tenant' : '/invoices/inv1';
    expect(requests.filter((r) => r === path)).toHaveLength(1);

    answers[which] = which === 'tenant' ? { status: 200, body: bundle } : { status: 200, body: sale };
    fireEvent.click(screen.getByRole('button', { name: 'تلاش دوباره' }));
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(requests.filter((r) => r === path)).toHaveLength(2);
  });

  it('asks an unreachable service three times for the business bundle, then shows the network text within 5 s', async () => {
    answers.tenant = 'offline';
    const started = performance.now();
    open('?id=inv1');
    const alert = await screen.findByRole('alert', {}, { timeout: 6000 });
    expect(alert.firstElementChild!.textContent).toBe(NETWORK_MESSAGE);
    // Asking again may mend it: the page offers to.
    expect(alert.querySelector('button')!.textContent).toBe('تلاش دوباره');
    expect(performance.now() - started).toBeLessThan(5000);
    expect(requests.filter((r) => r === '/tenant')).toHaveLength(3);
  }, 10_000);

  it('asks an unreachable service three times before showing the network text', async () => {
    answers.invoice = 'offline';
    open('?id=inv1');
    const alert = await screen.findByRole('alert', {}, { timeout: 6000 });
    expect(alert.firstElementChild!.textContent).toBe(NETWORK_MESSAGE);
    // Asking again may mend it: the page offers to.
    expect(alert.querySelector('button')!.textContent).toBe('تلاش دوباره');
    expect(requests.filter((r) => r.startsWith('/invoices/'))).toHaveLength(3);
  }, 10_000);

  it('stays loading and asks nothing without a sign-in', async () => {
    localStorage.removeItem(SESSION_KEY);
    open('?id=inv1');
    await new Promise((r) => setTimeout(r, 100));
    expect(screen.getByRole('status')).toBeTruthy();
    expect(requests).toEqual([]);
  });

  it('stays loading without a selected business even though the invoice is asked for', async () => {
    localStorage.removeItem(BUSINESS_KEY);
    open('?id=inv1');
    await waitFor(() => expect(requests).toContain('/invoices/inv1'));
    await new Promise((r) => setTimeout(r, 100));
    expect(screen.getByRole('status')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cuts a long A4 table into headed sheets before the print is laid out, and joins it again after', async () => {
    const lines = Array.from({ length: 12 }, (_, i) => ({ ...sale.lines[0], id: `l${i}`, row: i + 1 }));
    answers.invoice = { status: 200, body: { ...sale, lines } };
    // Rows 100 px high from 200 px down the page; the headings 20 px; eight columns.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const index = [...(this.parentElement?.children ?? [])].indexOf(this);
      if (this.tagName === 'TR' && this.parentElement?.tagName === 'TBODY') return new DOMRect(0, 200 + 100 * index, 800, 100);
      if (this.tagName === 'TH') return new DOMRect(0, 0, index === 1 ? 240 : 80, 20);
      if (this.tagName === 'TR') return new DOMRect(0, 0, 800, 20);
      if (this.tagName === 'TABLE') return new DOMRect(0, 0, 800, 1200);
      return new DOMRect(0, 0, 0, 0);
    });
    open('?id=inv1');
    await waitFor(() => expect(layout()).not.toBeNull());
    const tables = () => [...layout()!.querySelectorAll('[data-lines]')];

    window.dispatchEvent(new Event('beforeprint'));
    // Drawn before the event returns, with no wait.
    expect(tables().map((t) => t.querySelectorAll('thead th').length)).toEqual([8, 8]);
    expect(tables().map((t) => t.querySelectorAll('tbody tr').length)).toEqual([7, 5]);
    expect([...tables()[1].querySelectorAll('col')].map((c) => (c as HTMLElement).style.width)).toEqual(['10%', '30%', '10%', '10%', '10%', '10%', '10%', '10%']);
    // A second beforeprint of the same print keeps the cut.
    window.dispatchEvent(new Event('beforeprint'));
    expect(tables()).toHaveLength(2);

    window.dispatchEvent(new Event('afterprint'));
    await waitFor(() => expect(tables()).toHaveLength(1));
    expect(tables()[0].querySelectorAll('tbody tr')).toHaveLength(12);
  });

  it('leaves a receipt as it is when printing', async () => {
    open('?id=inv1&size=80');
    await waitFor(() => expect(layout()).not.toBeNull());
    const before = layout()!.innerHTML;
    window.dispatchEvent(new Event('beforeprint'));
    expect(layout()!.innerHTML).toBe(before);
  });

  it('with auto=1 prints once, 300 ms after the invoice is shown', async () => {
    open('?id=inv1&size=80&auto=1');
    await waitFor(() => expect(layout()).not.toBeNull());
    const shownAt = performance.now();
    expect(print).not.toHaveBeenCalled();
    await waitFor(() => expect(print).toHaveBeenCalled(), { timeout: 2000 });
    expect(performance.now() - shownAt).toBeGreaterThanOrEqual(300 - 50);
    await new Promise((r) => setTimeout(r, 400));
    expect(print).toHaveBeenCalledTimes(1);
  });

  it('does not print by itself without auto=1', async () => {
    open('?id=inv1&auto=yes');
    await waitFor(() => expect(layout()).not.toBeNull());
    await new Promise((r) => setTimeout(r, 450));
    expect(print).not.toHaveBeenCalled();
  });
});
