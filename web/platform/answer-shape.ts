// Reading a service answer against the shape a page relies on. A mismatch is
// told to the user as one Persian sentence naming the field, never as the
// validator's own (English, JSON) report.
import { z } from 'zod';
import { toFaDigits } from './format';

/** What an answer holds, in the words a user reads. */
export interface AnswerSubject {
  /** The record as a whole, e.g. "فاکتور". */
  name: string;
  /** Field name → its Persian label. */
  fields: Readonly<Record<string, string>>;
}

/** An answer whose shape is not what the page reads. Asking again gives the same answer. */
export class AnswerShapeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AnswerShapeError';
  }
}

/** The sentence for the first wrong place of an answer, by its path. */
export function shapeMessage(path: readonly PropertyKey[], subject: AnswerSubject): string {
  if (path.length === 0) return `پاسخ سرور یک ${subject.name} نیست.`;
  const index = [...path].reverse().find((part): part is number => typeof part === 'number');
  const row = index === undefined ? '' : `ردیف ${toFaDigits(index + 1)} `;
  const last = path[path.length - 1];
  if (typeof last === 'number') return `${row}${subject.name} در پاسخ سرور نامعتبر است.`;
  const label = typeof last === 'string' && Object.hasOwn(subject.fields, last) ? subject.fields[last] : undefined;
  if (label === undefined) return `بخشی از ${row}${subject.name} در پاسخ سرور نامعتبر است.`;
  return `«${label}» ${row}${subject.name} در پاسخ سرور نامعتبر است.`;
}

/** The answer as the schema reads it; fails with an AnswerShapeError otherwise. */
export function readAnswer<S extends z.ZodType>(schema: S, body: unknown, subject: AnswerSubject): z.output<S> {
  const result = schema.safeParse(body);
  if (result.success) return result.data;
  throw new AnswerShapeError(shapeMessage(result.error.issues[0]?.path ?? [], subject));
}

/**
 * A code or a phone number (economic code, national id, postal code, phone):
 * text, or a whole number the service sent as one, printed as its digits. A
 * number past what JSON keeps exactly (2^53) has already lost digits and is
 * refused.
 */
export const codeText = z.union([z.string(), z.number().refine(Number.isSafeInteger).transform(String)]);
