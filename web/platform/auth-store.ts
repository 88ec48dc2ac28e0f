// The stored sign-in and the selected business of this installation. Both live
// in local storage so that a restart keeps the user signed in.
import { z } from 'zod';

export const SESSION_KEY = 'tarnel.session';
export const BUSINESS_KEY = 'tarnel.business';

const authSessionSchema = z.looseObject({
  accessToken: z.string().min(1),
  refreshToken: z.string().min(1),
  user: z.unknown(),
});

export type AuthSession = z.infer<typeof authSessionSchema>;

type Listener = () => void;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Reading the property itself throws where storage is disabled.
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // A full or refused storage keeps the old value; the in-page state still changes.
  }
}

class AuthStoreImpl {
  private listeners = new Set<Listener>();

  /** The stored sign-in, or null when there is none or it is unreadable. */
  getSession(): AuthSession | null {
    const text = read(SESSION_KEY);
    if (!text) return null;
    try {
      const parsed = authSessionSchema.safeParse(JSON.parse(text));
      return parsed.success ? parsed.data : null;
    } catch {
      return null;
    }
  }

  setSession(session: AuthSession | null): void {
    write(SESSION_KEY, session ? JSON.stringify(session) : null);
    this.emit();
  }

  /** The id of the selected business, or null. */
  getBusinessId(): string | null {
    const id = read(BUSINESS_KEY);
    return id ? id : null;
  }

  setBusinessId(id: string | null): void {
    write(BUSINESS_KEY, id || null);
    this.emit();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const AuthStore = new AuthStoreImpl();
export { authSessionSchema };
