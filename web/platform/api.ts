// The request function of every page: base path, credentials, one shared token
// renewal on a 401, a time bound on every exchange with the service, and
// failures as ApiError with Persian messages.
import { AuthStore } from './auth-store';
import { toFaDigits } from './format';

/**
 * The service's address, fixed when the front end is built
 * (NEXT_PUBLIC_TARNEL_API_URL); empty when the build was given none.
 */
export function serviceAddress(): string {
  return (process.env.NEXT_PUBLIC_TARNEL_API_URL ?? '').trim().replace(/\/+$/, '');
}

/** The base of every service path. */
export function apiBase(): string {
  return `${serviceAddress()}/api/v1`;
}

export const NETWORK_MESSAGE = 'ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.';
/** Without an address every request would reach the page's own origin, which is no service. */
export const NO_SERVICE_MESSAGE = 'نشانی سرور در این نسخه برنامه تعیین نشده است.';
/** A successful answer that is not JSON comes from something other than the service. */
export const NOT_JSON_MESSAGE = 'پاسخ سرور قابل خواندن نیست؛ نشانی سرور این نسخه را بررسی کنید.';
export const NO_SERVICE_CODE = 'NO_SERVICE';
export const NOT_JSON_CODE = 'NOT_JSON';
export const TIMEOUT_CODE = 'TIMEOUT';

/**
 * How long one exchange with the service (the request and its whole answer)
 * may take. A service that takes the connection and never answers would
 * otherwise leave a page loading for ever.
 */
export const REQUEST_TIMEOUT_MS = 15_000;
export const TIMEOUT_MESSAGE = `سرور در ${toFaDigits(REQUEST_TIMEOUT_MS / 1000)} ثانیه پاسخ نداد. اتصال را بررسی کنید و دوباره تلاش کنید.`;
/** A change given up on may still have reached the service. */
export const TIMEOUT_CHANGE_MESSAGE = `سرور در ${toFaDigits(REQUEST_TIMEOUT_MS / 1000)} ثانیه پاسخ نداد. ممکن است درخواست انجام شده باشد؛ پیش از تکرار، نتیجه را بررسی کنید.`;

export class ApiError extends Error {
  readonly status: number;
  readonly code: string | undefined;
  readonly body: unknown;

  constructor(status: number, code: string | undefined, message: string, body?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  method?: string;
  query?: Record<string, QueryValue>;
  headers?: Record<string, string>;
  body?: unknown;
  /** Leaves out the business header (requests made before a business is chosen). */
  noTenant?: boolean;
}

export function buildUrl(path: string, query?: Record<string, QueryValue>): string {
  let url = apiBase() + (path.startsWith('/') ? path : `/${path}`);
  if (query) {
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
      if (value === null || value === undefined || value === '') continue;
      params.append(key, String(value));
    }
    const text = params.toString();
    if (text) url += (url.includes('?') ? '&' : '?') + text;
  }
  return url;
}

function messageOf(body: unknown): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const message = (body as { message?: unknown }).message;
  if (typeof message === 'string' && message) return message;
  if (Array.isArray(message)) {
    const texts = message.filter((m): m is string => typeof m === 'string' && m !== '');
    if (texts.length) return texts.join('، ');
  }
  return undefined;
}

type Body = { json: unknown } | { text: string } | undefined;

/** The answer's body: its JSON value, nothing for an empty body, or the text when it is not JSON. */
async function readBody(response: Response): Promise<Body> {
  if (response.status === 204) return undefined;
  const text = await response.text();
  if (!text) return undefined;
  try {
    return { json: JSON.parse(text) };
  } catch {
    return { text };
  }
}

function jsonOf(body: Body): unknown {
  return body && 'json' in body ? body.json : undefined;
}

interface Exchange {
  response: Response;
  body: Body;
}

/**
 * One request and its whole answer, within REQUEST_TIMEOUT_MS: past it the
 * request is aborted and the exchange fails with TIMEOUT_CODE. An unreachable
 * service, or an answer cut off, fails with the network text. The body of a
 * refusal that cannot be read is left out.
 */
async function exchange(url: string, init: RequestInit): Promise<Exchange> {
  const controller = new AbortController();
  const method = (init.method ?? 'GET').toUpperCase();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new ApiError(0, TIMEOUT_CODE, method === 'GET' || method === 'HEAD' ? TIMEOUT_MESSAGE : TIMEOUT_CHANGE_MESSAGE));
    }, REQUEST_TIMEOUT_MS);
  });
  const answered = (async () => {
    let response: Response;
    try {
      response = await fetch(url, { ...init, signal: controller.signal });
    } catch {
      throw new ApiError(0, 'NETWORK', NETWORK_MESSAGE);
    }
    let body: Body;
    try {
      body = await readBody(response);
    } catch {
      if (response.ok) throw new ApiError(0, 'NETWORK', NETWORK_MESSAGE);
      body = undefined;
    }
    return { response, body };
  })();
  try {
    // Whichever settles first; a fetch that ignores the abort cannot hold the page.
    return await Promise.race([answered, expired]);
  } finally {
    clearTimeout(timer);
  }
}

async function send(path: string, options: RequestOptions): Promise<Exchange & { token?: string }> {
  if (!serviceAddress()) throw new ApiError(0, NO_SERVICE_CODE, NO_SERVICE_MESSAGE);
  const headers: Record<string, string> = { accept: 'application/json' };
  const session = AuthStore.getSession();
  if (session) headers.authorization = `Bearer ${session.accessToken}`;
  const business = AuthStore.getBusinessId();
  if (business && !options.noTenant) headers['x-tenant-id'] = business;
  let body: BodyInit | undefined;
  if (options.body !== undefined) {
    if (options.body instanceof FormData || options.body instanceof Blob) {
      body = options.body;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(options.body);
    }
  }
  Object.assign(headers, options.headers);
  const answer = await exchange(buildUrl(path, options.query), { method: options.method ?? 'GET', headers, body });
  return { ...answer, token: session?.accessToken };
}

function failure({ response, body: read }: Exchange): ApiError {
  const body = read && 'json' in read ? read.json : read?.text;
  const code = body && typeof body === 'object' && typeof (body as { code?: unknown }).code === 'string'
    ? (body as { code: string }).code
    : undefined;
  return new ApiError(response.status, code, messageOf(body) ?? `خطای ${response.status}`, body);
}

let renewal: Promise<boolean> | null = null;

/** Renews the stored tokens; requests that meet a 401 together share one renewal. */
function renewTokens(): Promise<boolean> {
  if (!renewal) {
    renewal = (async () => {
      const session = AuthStore.getSession();
      if (!session) return false;
      let answer: Exchange;
      try {
        answer = await exchange(buildUrl('/auth/refresh'), {
          method: 'POST',
          headers: { accept: 'application/json', 'content-type': 'application/json' },
          body: JSON.stringify({ refreshToken: session.refreshToken }),
        });
      } catch {
        return false;
      }
      if (!answer.response.ok) return false;
      const body = jsonOf(answer.body) as Partial<{ accessToken: unknown; refreshToken: unknown; user: unknown }> | undefined;
      if (!body || typeof body.accessToken !== 'string' || !body.accessToken) return false;
      AuthStore.setSession({
        ...session,
        accessToken: body.accessToken,
        refreshToken: typeof body.refreshToken === 'string' && body.refreshToken ? body.refreshToken : session.refreshToken,
        ...(body.user !== undefined ? { user: body.user } : {}),
      });
      return true;
    })().finally(() => {
      renewal = null;
    });
  }
  return renewal;
}

/** Calls the service; resolves with the answer's parsed JSON (nothing on a 204). */
export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const first = await send(path, options);
  let answer: Exchange = first;
  const session = AuthStore.getSession();
  if (answer.response.status === 401 && session) {
    // A renewal that finished while this request was on its way already gave a new token.
    const renewed = session.accessToken !== first.token || (await renewTokens());
    if (renewed) answer = await send(path, options);
  }
  if (!answer.response.ok) throw failure(answer);
  if (answer.body && 'text' in answer.body) throw new ApiError(answer.response.status, NOT_JSON_CODE, NOT_JSON_MESSAGE, answer.body.text);
  return jsonOf(answer.body) as T;
}

/** Display text of any failure. */
export function errorText(error: unknown): string {
  if (error instanceof ApiError) {
    const issues = (error.body as { issues?: unknown } | undefined)?.issues;
    const texts = Array.isArray(issues)
      ? issues
          .map((issue) => (typeof issue === 'string' ? issue : (issue as { message?: unknown } | null)?.message))
          .filter((m): m is string => typeof m === 'string' && m !== '')
      : [];
    return texts.length ? `${error.message}: ${texts.join('، ')}` : error.message;
  }
  if (error instanceof Error) return error.message;
  return 'خطای ناشناخته';
}
