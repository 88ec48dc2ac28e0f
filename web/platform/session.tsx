'use client';
// The signed-in user and the selected business's bundle, for every page.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { z } from 'zod';
import { apiRequest } from './api';
import { codeText, readAnswer, type AnswerSubject } from './answer-shape';
import { AuthStore, type AuthSession } from './auth-store';

// The business fields that pages print are checked; a bundle that differs in
// fields no page here shows is still read, those fields as far as they can be
// (a business must not become unprintable over its id or its mode).
const tenantSchema = z.looseObject({
  name: z.string(),
  legalName: z.string().nullish(),
  economicCode: codeText.nullish(),
  nationalId: codeText.nullish(),
  settings: z
    .looseObject({
      contact: z.looseObject({ phone: codeText.nullish(), address: z.string().nullish() }).nullish(),
      regional: z.unknown().optional(),
    })
    .nullish(),
});

const fiscalYearSchema = z.looseObject({
  id: z.union([z.string(), z.number()]),
  isCurrent: z.boolean().optional().catch(undefined),
});

/** The texts of a list, anything else in it left out; no list at all is an empty one. */
const textList = z
  .array(z.unknown())
  .catch([])
  .transform((list) => list.filter((entry): entry is string => typeof entry === 'string'));

export const tenantBundleSchema = z.looseObject({
  tenant: tenantSchema,
  permissions: textList,
  mode: z.enum(['simple', 'accountant']).optional().catch(undefined),
  role: z.unknown().optional(),
  fiscalYears: z.array(fiscalYearSchema).catch([]),
  archetypes: textList,
});

/** The bundle's fields in the words of a failure message. */
export const TENANT_SUBJECT: AnswerSubject = {
  name: 'کسب\u200cوکار',
  fields: {
    tenant: 'مشخصات',
    name: 'نام',
    legalName: 'نام حقوقی',
    economicCode: 'کد اقتصادی',
    nationalId: 'شناسه ملی',
    settings: 'تنظیمات',
    contact: 'اطلاعات تماس',
    phone: 'تلفن',
    address: 'نشانی',
  },
};

export type Tenant = z.infer<typeof tenantSchema>;
export type FiscalYear = z.infer<typeof fiscalYearSchema>;
export type TenantBundle = z.infer<typeof tenantBundleSchema>;
export type Mode = 'simple' | 'accountant';

/** The tenant bundle stays fresh this long before it is asked for again. */
export const TENANT_FRESH_MS = 60_000;

export interface Session {
  auth: AuthSession | null;
  businessId: string | null;
  tenant: TenantBundle | undefined;
  /** Why the bundle could not be had, once its request has given up; undefined otherwise. */
  tenantError: unknown;
  /** Asks for the bundle again (after a failure). */
  retryTenant: () => void;
  can: (permission: string) => boolean;
  fiscalYear: FiscalYear | undefined;
  mode: Mode;
}

/**
 * A grant of "*", of the key itself, or of one of its dotted prefixes followed
 * by ".*" allows the key.
 */
export function permits(grants: readonly string[], permission: string): boolean {
  if (grants.includes('*') || grants.includes(permission)) return true;
  const parts = permission.split('.');
  for (let n = Math.min(2, parts.length - 1); n >= 1; n--) {
    if (grants.includes(`${parts.slice(0, n).join('.')}.*`)) return true;
  }
  return false;
}

const SessionContext = createContext<Session | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  // Storage is read after the first drawing so the pre-rendered page and the
  // first client drawing agree.
  const [auth, setAuth] = useState<AuthSession | null>(null);
  const [businessId, setBusinessId] = useState<string | null>(null);

  useEffect(() => {
    const sync = () => {
      setAuth(AuthStore.getSession());
      setBusinessId(AuthStore.getBusinessId());
    };
    sync();
    return AuthStore.subscribe(sync);
  }, []);

  const tenantQuery = useQuery({
    queryKey: ['tenant', businessId],
    queryFn: async () => readAnswer(tenantBundleSchema, await apiRequest('/tenant'), TENANT_SUBJECT),
    enabled: auth !== null && businessId !== null,
    staleTime: TENANT_FRESH_MS,
  });

  const tenant = auth && businessId ? tenantQuery.data : undefined;
  const tenantError = auth && businessId && tenantQuery.isError ? tenantQuery.error : undefined;
  const { refetch } = tenantQuery;
  const value = useMemo<Session>(() => {
    const grants = tenant?.permissions ?? [];
    return {
      auth,
      businessId,
      tenant,
      tenantError,
      retryTenant: () => void refetch(),
      can: (permission) => permits(grants, permission),
      fiscalYear: tenant ? (tenant.fiscalYears.find((y) => y.isCurrent) ?? tenant.fiscalYears[0]) : undefined,
      mode: tenant?.mode ?? 'simple',
    };
  }, [auth, businessId, tenant, tenantError, refetch]);

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('SessionProvider لازم است');
  return session;
}
