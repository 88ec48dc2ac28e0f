// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiError } from './api';
import { AuthStore, BUSINESS_KEY, SESSION_KEY } from './auth-store';
import { createQueryClient, shouldRetry } from './query';
import { AnswerShapeError } from './answer-shape';
import { Providers } from './providers';
import { SessionProvider, permits, tenantBundleSchema, useSession } from './session';
import { TOAST_MS, ToastProvider, useToast } from './toast';

const bundle = {
  tenant: { id: 'b1', name: 'رستوران نمونه', settings: { contact: { phone: '02188776655' } } },
  permissions: ['sales.*', 'inventory.item.read'],
  mode: 'accountant',
  fiscalYears: [{ id: 'fy1' }, { id: 'fy2', isCurrent: true }],
  archetypes: ['F'],
};

let tenantRequests: number;

beforeEach(() => {
  localStorage.clear();
  tenantRequests = 0;
  vi.stubGlobal('fetch', async (url: string) => {
    if (url.endsWith('/tenant')) {
      tenantRequests++;
      return new Response(JSON.stringify(bundle), { status: 200 });
    }
    return new Response(null, { status: 404 });
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function wrapper({ children }: { children: ReactNode }) {
  return <Providers>{children}</Providers>;
}

describe('useSession', () => {
  it('throws outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useSession())).toThrow('SessionProvider لازم است');
  });

  it('loads the tenant bundle only with both a sign-in and a business', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
    const { result } = renderHook(() => useSession(), { wrapper });
    await waitFor(() => expect(result.current.auth).not.toBeNull());
    await new Promise((r) => setTimeout(r, 20));
    expect(tenantRequests).toBe(0);
    expect(result.current.tenant).toBeUndefined();

    act(() => AuthStore.setBusinessId('b1'));
    await waitFor(() => expect(result.current.tenant?.tenant.name).toBe('رستوران نمونه'));
    expect(tenantRequests).toBe(1);
    expect(result.current.fiscalYear?.id).toBe('fy2');
    expect(result.current.mode).toBe('accountant');
    expect(result.current.can('sales.invoice.create')).toBe(true);
    expect(result.current.can('inventory.item.write')).toBe(false);

    expect(result.current.tenantError).toBeUndefined();

    act(() => AuthStore.setSession(null));
    await waitFor(() => expect(result.current.auth).toBeNull());
    expect(result.current.tenant).toBeUndefined();
  });

  it('gives the reason of a bundle it cannot use, asking once', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
    localStorage.setItem(BUSINESS_KEY, 'b1');
    vi.stubGlobal('fetch', async () => {
      tenantRequests++;
      return new Response(JSON.stringify({ ...bundle, tenant: { id: 'b1' } }), { status: 200 });
    });
    const { result } = renderHook(() => useSession(), { wrapper });
    await waitFor(() => expect(result.current.tenantError).toBeInstanceOf(AnswerShapeError));
    expect((result.current.tenantError as Error).message).toBe('«نام» کسب‌وکار در پاسخ سرور نامعتبر است.');
    expect(result.current.tenant).toBeUndefined();
    expect(tenantRequests).toBe(1);
  });

  it('keeps the bundle fresh for 60 s: a second reader within that time asks nothing', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
    localStorage.setItem(BUSINESS_KEY, 'b1');
    const client = createQueryClient();
    const make = () => ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}><SessionProvider>{children}</SessionProvider></QueryClientProvider>
    );
    vi.useFakeTimers({ toFake: ['Date'] });
    const first = renderHook(() => useSession(), { wrapper: make() });
    await waitFor(() => expect(first.result.current.tenant).toBeDefined());
    vi.setSystemTime(Date.now() + 59_000);
    const second = renderHook(() => useSession(), { wrapper: make() });
    await waitFor(() => expect(second.result.current.tenant).toBeDefined());
    expect(tenantRequests).toBe(1);
    vi.setSystemTime(Date.now() + 2_000);
    renderHook(() => useSession(), { wrapper: make() });
    await waitFor(() => expect(tenantRequests).toBe(2));
  });
});

describe('tenantBundleSchema', () => {
  it.each([
    ['a numeric business id', { tenant: { ...bundle.tenant, id: 7 } }, { mode: 'accountant' }],
    ['a numeric fiscal year id', { fiscalYears: [{ id: 1404, isCurrent: 'yes' }] }, { fiscalYears: [{ id: 1404 }] }],
    ['an unknown mode', { mode: 'pos' }, { mode: undefined }],
    ['null permissions', { permissions: null }, { permissions: [] }],
    ['a permission that is not text', { permissions: ['sales.*', 4] }, { permissions: ['sales.*'] }],
    ['no fiscal years and archetypes of another shape', { fiscalYears: null, archetypes: 'F' }, { fiscalYears: [], archetypes: [] }],
  ])('reads a bundle with %s, the unread field as far as it can', (_, change, read) => {
    expect(tenantBundleSchema.parse({ ...bundle, ...change })).toMatchObject({ tenant: { name: 'رستوران نمونه' }, ...read });
  });

  it('keeps what the pages print strict', () => {
    expect(tenantBundleSchema.safeParse({ ...bundle, tenant: { ...bundle.tenant, name: 7 } }).success).toBe(false);
    expect(tenantBundleSchema.safeParse({ ...bundle, tenant: { ...bundle.tenant, economicCode: [] } }).success).toBe(false);
  });
});

describe('permits', () => {
  it.each([
    [['*'], 'sales.invoice.create', true],
    [['sales.invoice.create'], 'sales.invoice.create', true],
    [['sales.invoice.*'], 'sales.invoice.create', true],
    [['sales.*'], 'sales.invoice.create', true],
    [['sales.invoice.*'], 'sales.quote.create', false],
    [['sales'], 'sales.invoice.create', false],
    [['sales.invoice.create.*'], 'sales.invoice.create', false],
    [['users.*'], 'users.read', true],
    [[], 'users.read', false],
  ])('%j allows %s: %s', (grants, key, allowed) => {
    expect(permits(grants, key)).toBe(allowed);
  });
});

describe('query cache retries', () => {
  it.each([
    [0, new ApiError(400, undefined, 'x'), false],
    [0, new ApiError(404, undefined, 'x'), false],
    [0, new ApiError(499, undefined, 'x'), false],
    [0, new ApiError(500, undefined, 'x'), true],
    [0, new ApiError(0, 'NO_SERVICE', 'x'), false],
    [0, new ApiError(200, 'NOT_JSON', 'x'), false],
    [0, new AnswerShapeError('x'), false],
    [1, new ApiError(0, 'NETWORK', 'x'), true],
    [2, new ApiError(503, undefined, 'x'), false],
    [1, new Error('x'), true],
    [2, new Error('x'), false],
  ])('after %i failures with %s: %s', (count, error, retry) => {
    expect(shouldRetry(count, error)).toBe(retry);
  });

  it('does not refetch on window focus', () => {
    expect(createQueryClient().getDefaultOptions().queries?.refetchOnWindowFocus).toBe(false);
  });
});

describe('useToast', () => {
  it('shows each toast in its tone and removes it after 4,500 ms', () => {
    vi.useFakeTimers();
    let toast!: ReturnType<typeof useToast>;
    function Page() {
      toast = useToast();
      return null;
    }
    render(<ToastProvider><Page /></ToastProvider>);
    act(() => toast('ذخیره شد', 'success'));
    act(() => vi.advanceTimersByTime(1000));
    act(() => toast('چاپ رسید: خطا', 'error'));
    act(() => toast('اطلاع'));
    expect(screen.getByText('ذخیره شد').className).toContain('tarnel-toast-success');
    expect(screen.getByRole('alert').textContent).toBe('چاپ رسید: خطا');
    expect(screen.getByRole('alert').className).toContain('tarnel-toast-error');
    expect(screen.getByText('اطلاع').className).toContain('tarnel-toast-info');
    act(() => vi.advanceTimersByTime(TOAST_MS - 1000));
    expect(screen.queryByText('ذخیره شد')).toBeNull();
    expect(screen.getByText('اطلاع')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText('اطلاع')).toBeNull();
  });
});
