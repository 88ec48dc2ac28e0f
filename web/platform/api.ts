// The request function of every page: base path, credentials, one shared token
// renewal on a 401, and failures as ApiError with Persian messages.
import { AuthStore } from './auth-store';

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

/** The answer's body: its JSON value, nothing for an empty body, or the text when it is not JSON. */
async function readBody(response: Response): Promise<{ json: unknown } | { text: string } | undefined> {
  if (response.status === 204) return undefined;
  const text = await response.text();
  if (!text) return undefined;
  try {
    return { json: JSON.parse(text) };
  } catch {
    return { text };
  }
}

function jsonOf(body: { json: unknown } | { text: string } | undefined): unknown {
  return body && 'json' in body ? body.json : undefined;
}

async function send(path: string, options: RequestOptions): Promise<{ response: Response; token?: string }> {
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
  try {
    const response = await fetch(buildUrl(path, options.query), { method: options.method ?? 'GET', headers, body });
    return { response, token: session?.accessToken };
  } catch {
    throw new ApiError(0, 'NETWORK', NETWORK_MESSAGE);
  }
}

async function failure(response: Response): Promise<ApiError> {
  const read = await readBody(response).catch(() => undefined);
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
      let response: Response;
      try {
        response = await fetch(buildUrl('/auth/refresh'), {
          method: 'POST',
          headers: { accept: 'application/json', 'content-type': 'application/json' },
          body: JSON.stringify({ refreshToken: session.refreshToken }),
        });
      } catch {
        return false;
      }
      if (!response.ok) return false;
      const body = jsonOf(await readBody(response)) as Partial<{ accessToken: unknown; refreshToken: unknown; user: unknown }> | undefined;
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
  let response = first.response;
  const session = AuthStore.getSession();
  if (response.status === 401 && session) {
    // A renewal that finished while this request was on its way already gave a new token.
    const renewed = session.accessToken !== first.token || (await renewTokens());
    if (renewed) response = (await send(path, options)).response;
  }
  if (!response.ok) throw await failure(response);
  const body = await readBody(response);
  if (body && 'text' in body) throw new ApiError(response.status, NOT_JSON_CODE, NOT_JSON_MESSAGE, body.text);
  return jsonOf(body) as T;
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
