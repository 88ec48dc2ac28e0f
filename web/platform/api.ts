// The request function of every page: base path, credentials, one shared token
// renewal on a 401, and failures as ApiError with Persian messages.
import { AuthStore } from './auth-store';

/** The service address is fixed when the front end is built. */
export const API_BASE = `${(process.env.NEXT_PUBLIC_TARNEL_API_URL ?? '').replace(/\/+$/, '')}/api/v1`;

export const NETWORK_MESSAGE = 'ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.';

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
  let url = API_BASE + (path.startsWith('/') ? path : `/${path}`);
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

async function readBody(response: Response): Promise<unknown> {
  if (response.status === 204) return undefined;
  const text = await response.text();
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

async function send(path: string, options: RequestOptions): Promise<{ response: Response; token?: string }> {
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
  const body = await readBody(response).catch(() => undefined);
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
      const body = (await readBody(response)) as Partial<{ accessToken: unknown; refreshToken: unknown; user: unknown }> | undefined;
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
  return (await readBody(response)) as T;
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
