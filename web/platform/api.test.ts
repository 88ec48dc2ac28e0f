import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  NETWORK_MESSAGE,
  NOT_JSON_MESSAGE,
  NO_SERVICE_MESSAGE,
  REQUEST_TIMEOUT_MS,
  TIMEOUT_CHANGE_MESSAGE,
  TIMEOUT_MESSAGE,
  apiBase,
  apiRequest,
  errorText,
} from './api';
import { AuthStore, BUSINESS_KEY, SESSION_KEY } from './auth-store';

class MemoryStorage {
  private map = new Map<string, string>();
  getItem(key: string) { return this.map.has(key) ? this.map.get(key)! : null; }
  setItem(key: string, value: string) { this.map.set(key, String(value)); }
  removeItem(key: string) { this.map.delete(key); }
}

interface Call { url: string; method: string; headers: Record<string, string>; body?: string }

function json(status: number, body?: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

let calls: Call[];
let answer: (call: Call) => Response | Promise<Response>;

beforeEach(() => {
  vi.stubGlobal('localStorage', new MemoryStorage());
  calls = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const call = { url, method: init.method ?? 'GET', headers: { ...(init.headers as Record<string, string>) }, body: init.body as string | undefined };
    calls.push(call);
    return answer(call);
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function signIn(accessToken = 'old', refreshToken = 'r1') {
  localStorage.setItem(SESSION_KEY, JSON.stringify({ accessToken, refreshToken, user: { id: 'u1' } }));
  localStorage.setItem(BUSINESS_KEY, 'b1');
}

describe('apiRequest', () => {
  it('sends the credentials and leaves out empty query values', async () => {
    signIn();
    answer = () => json(200, { ok: true });
    const result = await apiRequest('/items', { query: { q: 'کباب', page: 2, a: null, b: undefined, c: '', d: 0, e: false } });
    expect(result).toEqual({ ok: true });
    expect(calls[0].url).toBe(`${apiBase()}/items?q=%DA%A9%D8%A8%D8%A7%D8%A8&page=2&d=0&e=false`);
    expect(calls[0].headers).toMatchObject({ accept: 'application/json', authorization: 'Bearer old', 'x-tenant-id': 'b1' });
  });

  it('sends JSON bodies, leaves the business out with noTenant and lets callers add headers', async () => {
    signIn();
    answer = () => new Response(null, { status: 204 });
    const result = await apiRequest('/invoices/quick', { method: 'POST', body: { total: '1000' }, noTenant: true, headers: { 'x-extra': '1' } });
    expect(result).toBeUndefined();
    expect(calls[0]).toMatchObject({ method: 'POST', body: '{"total":"1000"}' });
    expect(calls[0].headers['content-type']).toBe('application/json');
    expect(calls[0].headers['x-extra']).toBe('1');
    expect(calls[0].headers).not.toHaveProperty('x-tenant-id');
  });

  it('sends no credentials without a stored sign-in, and a 401 then fails without renewal', async () => {
    answer = () => json(401, { code: 'UNAUTHORIZED', message: 'وارد شوید' });
    await expect(apiRequest('/tenant')).rejects.toMatchObject({ status: 401, code: 'UNAUTHORIZED', message: 'وارد شوید' });
    expect(calls).toHaveLength(1);
    expect(calls[0].headers).not.toHaveProperty('authorization');
  });

  it('renews the tokens once for requests that meet a 401 together, then repeats each', async () => {
    signIn();
    let renewals = 0;
    answer = async (call) => {
      if (call.url.endsWith('/auth/refresh')) {
        renewals++;
        expect(JSON.parse(call.body!)).toEqual({ refreshToken: 'r1' });
        await new Promise((r) => setTimeout(r, 5));
        return json(200, { accessToken: 'new', refreshToken: 'r2' });
      }
      return call.headers.authorization === 'Bearer new' ? json(200, { url: call.url }) : json(401, {});
    };
    const results = await Promise.all([apiRequest('/a'), apiRequest('/b'), apiRequest('/c')]);
    expect(results).toEqual([{ url: `${apiBase()}/a` }, { url: `${apiBase()}/b` }, { url: `${apiBase()}/c` }]);
    expect(renewals).toBe(1);
    expect(AuthStore.getSession()).toMatchObject({ accessToken: 'new', refreshToken: 'r2', user: { id: 'u1' } });
  });

  it('repeats only once: a second 401 after renewal is the failure', async () => {
    signIn();
    answer = (call) => (call.url.endsWith('/auth/refresh') ? json(200, { accessToken: 'new' }) : json(401, { message: 'دسترسی ندارید' }));
    await expect(apiRequest('/x')).rejects.toMatchObject({ status: 401, message: 'دسترسی ندارید' });
    expect(calls.map((c) => c.url.replace(apiBase(), ''))).toEqual(['/x', '/auth/refresh', '/x']);
  });

  it('fails with the 401 when the renewal is refused', async () => {
    signIn();
    answer = (call) => (call.url.endsWith('/auth/refresh') ? json(401, {}) : json(401, { code: 'TOKEN_EXPIRED' }));
    await expect(apiRequest('/x')).rejects.toMatchObject({ status: 401, code: 'TOKEN_EXPIRED' });
    expect(calls).toHaveLength(2);
  });

  it.each([
    ['a message', 422, { code: 'VALIDATION', message: 'نام لازم است' }, 'VALIDATION', 'نام لازم است'],
    ['a list of messages', 400, { message: ['نام لازم است', 'مبلغ نامعتبر است'] }, undefined, 'نام لازم است، مبلغ نامعتبر است'],
    ['no message', 500, { code: 'INTERNAL' }, 'INTERNAL', 'خطای 500'],
    ['a body that is not JSON', 502, '<html>bad gateway</html>', undefined, 'خطای 502'],
  ])('turns an answer with %s into an ApiError', async (_, status, body, code, message) => {
    answer = () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
    const error = await apiRequest('/x').catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code, message });
  });

  it.each([
    ['the private origin\'s index.html', 200, '<!DOCTYPE html><html><body>loading</body></html>', 'text/html'],
    ['plain text', 200, 'ok', 'text/plain'],
    ['truncated JSON', 201, '{"id":', 'application/json'],
  ])('turns a successful answer holding %s into an ApiError with a Persian text', async (_, status, body, type) => {
    answer = () => new Response(body, { status, headers: { 'content-type': type } });
    const error = await apiRequest('/invoices/1').catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code: 'NOT_JSON', message: NOT_JSON_MESSAGE, body });
    expect(errorText(error)).not.toMatch(/[A-Za-z<{]/);
  });

  it.each([
    ['a JSON text', '"ok"', 'ok'],
    ['JSON null', 'null', null],
    ['an empty body', '', undefined],
  ])('still reads a successful answer of %s', async (_, body, value) => {
    answer = () => new Response(body, { status: 200 });
    expect(await apiRequest('/x')).toEqual(value);
  });

  it.each([[''], ['   '], ['/']])('fails at once, asking nothing, when the build has the service address %j', async (address) => {
    vi.stubEnv('NEXT_PUBLIC_TARNEL_API_URL', address);
    try {
      answer = () => json(200, {});
      const error = await apiRequest('/invoices/1').catch((e) => e);
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toMatchObject({ status: 0, code: 'NO_SERVICE', message: NO_SERVICE_MESSAGE });
      expect(calls).toEqual([]);
    } finally {
      vi.unstubAllEnvs();
    }
  });

  it('puts the build\'s service address in front of the base path, without a trailing slash', async () => {
    vi.stubEnv('NEXT_PUBLIC_TARNEL_API_URL', 'https://api.example.test/');
    try {
      answer = () => json(200, {});
      await apiRequest('/tenant');
      expect(calls[0].url).toBe('https://api.example.test/api/v1/tenant');
    } finally {
      vi.unstubAllEnvs();
    }
  });

  it('reports an unreachable service as status 0, code NETWORK', async () => {
    answer = () => { throw new TypeError('Failed to fetch'); };
    await expect(apiRequest('/x')).rejects.toMatchObject({ status: 0, code: 'NETWORK', message: NETWORK_MESSAGE });
  });
});

describe('the time bound of a request', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A fetch whose answer never comes (or, with `headers`, whose body never ends); `honours` says whether it heeds the abort. */
  function silentService(options: { headers?: boolean; honours?: boolean } = {}) {
    const signals: AbortSignal[] = [];
    vi.stubGlobal('fetch', (_url: string, init: RequestInit = {}) => {
      signals.push(init.signal!);
      return new Promise<Response>((resolve, reject) => {
        if (options.honours !== false) init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        if (options.headers) {
          const body = new ReadableStream({ start: (controller) => controller.enqueue(new TextEncoder().encode('{"na')) });
          resolve(new Response(body, { status: 200 }));
        }
      });
    });
    return signals;
  }

  it('says the bound in Persian digits', () => {
    expect(REQUEST_TIMEOUT_MS).toBe(15_000);
    expect(TIMEOUT_MESSAGE).toBe('سرور در ۱۵ ثانیه پاسخ نداد. اتصال را بررسی کنید و دوباره تلاش کنید.');
  });

  it.each([
    ['never answers', { method: 'GET', service: {} }, TIMEOUT_MESSAGE],
    ['sends headers and never ends the body', { method: 'GET', service: { headers: true } }, TIMEOUT_MESSAGE],
    ['never answers and ignores the abort', { method: 'GET', service: { honours: false } }, TIMEOUT_MESSAGE],
    ['never answers a change', { method: 'POST', service: {} }, TIMEOUT_CHANGE_MESSAGE],
  ])('gives up on a service that %s once the bound has passed, not before', async (_, { method, service }, message) => {
    vi.useFakeTimers();
    signIn();
    const signals = silentService(service);
    let settled: unknown = 'pending';
    const request = apiRequest('/tenant', { method, body: method === 'POST' ? {} : undefined }).then(
      () => (settled = 'answered'),
      (error: unknown) => (settled = error),
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(settled).toBe('pending');
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await request;
    expect(settled).toBeInstanceOf(ApiError);
    expect(settled).toMatchObject({ status: 0, code: 'TIMEOUT', message });
    // The request itself is ended, not left open behind the message.
    expect(signals[0].aborted).toBe(true);
  });

  it('bounds the token renewal too: a renewal that never answers gives the request its refusal', async () => {
    vi.useFakeTimers();
    signIn();
    vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) =>
      url.endsWith('/auth/refresh')
        ? new Promise<Response>((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
        : Promise.resolve(json(401, { message: 'توکن منقضی شده است' })),
    );
    let settled: unknown = 'pending';
    const request = apiRequest('/tenant').catch((error: unknown) => (settled = error));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await request;
    expect(settled).toMatchObject({ status: 401, message: 'توکن منقضی شده است' });
  });

  it('leaves an answer within the bound as it is, and no timer behind it', async () => {
    vi.useFakeTimers();
    signIn();
    answer = () => json(200, { ok: 1 });
    await expect(apiRequest('/tenant')).resolves.toEqual({ ok: 1 });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('errorText', () => {
  it.each([
    [new ApiError(422, 'V', 'ورودی نامعتبر', { issues: [{ message: 'نام لازم است' }, 'کد تکراری است'] }), 'ورودی نامعتبر: نام لازم است، کد تکراری است'],
    [new ApiError(422, 'V', 'ورودی نامعتبر', { issues: [] }), 'ورودی نامعتبر'],
    [new ApiError(500, undefined, 'خطای 500'), 'خطای 500'],
    [new Error('پاسخی از ترازو دریافت نشد'), 'پاسخی از ترازو دریافت نشد'],
    ['متن خام', 'خطای ناشناخته'],
    [undefined, 'خطای ناشناخته'],
    [null, 'خطای ناشناخته'],
  ])('%#', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
