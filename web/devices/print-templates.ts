// The business's print templates, as far as the printable invoice reads them.
import { apiRequest } from '@/platform/api';

export type PrintTemplateKind = 'invoice' | 'receipt';

export interface PrintTemplateConfig {
  header?: string | null;
  footer?: string | null;
  fontScale?: number | null;
  showTaxId?: boolean | null;
  showSignatures?: boolean | null;
}

export interface PrintTemplate {
  id: string;
  kind: PrintTemplateKind;
  name: string;
  config: PrintTemplateConfig;
  isDefault?: boolean;
}

/** The A4 page has its own template; one receipt template serves both roll widths. */
export function templateKind(size: string): PrintTemplateKind {
  return size === 'a4' ? 'invoice' : 'receipt';
}

/** GET /print-templates?kind=…: a plain array, possibly empty. */
export async function fetchPrintTemplates(kind: PrintTemplateKind): Promise<PrintTemplate[]> {
  const list = await apiRequest<unknown>('/print-templates', { query: { kind } });
  return Array.isArray(list) ? (list as PrintTemplate[]) : [];
}

/** The default template's settings, else the first template's, else none. */
export function pickTemplateConfig(list: readonly PrintTemplate[] | undefined): PrintTemplateConfig | undefined {
  if (!list || list.length === 0) return undefined;
  const chosen = list.find((t) => t?.isDefault === true) ?? list[0];
  return chosen?.config ?? undefined;
}
