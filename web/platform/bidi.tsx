// Figures inside right-to-left text. Persian digits count as numbers, not as
// letters, to the bidirectional algorithm: in a right-to-left line the groups
// of "۰۷۱-۳۲۳۴۵۶۷۸" change places and a trailing ")" of an English error text
// moves to the other end. Each figure is therefore isolated as a left-to-right
// run, and each name or free text as a run of its own direction.
import type { ReactNode } from 'react';

const LRI = '\u2066';
const FSI = '\u2068';
const PDI = '\u2069';

/** A number, phone, code or identifier as one left-to-right run (plain text, e.g. for a canvas). */
export function ltrIsolate(text: string): string {
  return LRI + text + PDI;
}

/** A name or an address as one run of its own first strong direction (plain text). */
export function ownIsolate(text: string): string {
  return FSI + text + PDI;
}

/** A number, phone, code or identifier in markup: one left-to-right run. */
export function Ltr({ children }: { children: ReactNode }) {
  return <bdi dir="ltr">{children}</bdi>;
}

/** A name, an address or any free text in markup: a run of its own direction. */
export function Own({ children }: { children: ReactNode }) {
  return <bdi>{children}</bdi>;
}

/**
 * A message made of parts joined by ": " (a Persian prefix and the shell's
 * own, often English, error text): every part after the first stands in a run
 * of its own direction, so the parts keep their order and their punctuation.
 * Its holder should take the direction of the first part (dir="auto").
 */
export function MessageText({ text }: { text: string }) {
  const [first, ...rest] = text.split(': ');
  return (
    <>
      {first}
      {rest.map((part, i) => (
        <span key={i}>
          {': '}
          <Own>{part}</Own>
        </span>
      ))}
    </>
  );
}
