// Figures inside right-to-left text. Persian digits count as numbers, not as
// letters, to the bidirectional algorithm: in a right-to-left line the groups
// of "۰۷۱-۳۲۳۴۵۶۷۸" change places and a trailing ")" of an English error text
// moves to the other end. Each figure therefore stands as a left-to-right run,
// and each name or free text as a run of its own direction.
import type { ReactNode } from 'react';
import { toFaDigits } from './format';

// Text drawn on a canvas marks its runs with the embeddings LRE/RLE … PDF:
// WebKitGTK's canvas ignores the isolates (U+2066–U+2069) that markup's <bdi>
// stands for, while both engines honour the embeddings. Unlike an isolate, a
// left-to-right embedding turns the neutral text between it and the next one
// left to right too ("۲ × ۱٬۰۰۰" would read from the left), so in the
// right-to-left line a right-to-left mark stands on either side of it.
const LRE = '\u202a';
const RLE = '\u202b';
const PDF = '\u202c';
const RLM = '\u200f';

const DIGIT = '[0-9\u0660-\u0669\u06f0-\u06f9]';
/**
 * A run of digits with what joins its groups, as people write phones, dates,
 * times, codes and amounts: groups joined by one of - / : . , ٫ ٬ or by a
 * single space, and a sign in front that follows no letter or digit.
 */
const FIGURE = `(?:(?<![\\p{L}\\p{N}])[-+])?${DIGIT}+(?:[-/:.,\u066b\u066c \u00a0]${DIGIT}+)*`;
/**
 * Latin text with the figures that belong to it: a brand, a model code, a
 * unit ("Cafe 21", "iPhone 15 Pro", "Coca-Cola 330ml", "Model X-200"). It
 * starts at a word with a Latin letter (figures glued to it in front by
 * in-word punctuation, as in "4-Pack", included) and takes the words and
 * figures that follow it, joined by spaces or in-word punctuation, and a
 * bracketed group of them. Cut into a figure and words, each would stand in a
 * run of its own, and the right-to-left line would swap them.
 */
const WORD_CHAR = `[\\p{Script=Latin}0-9\u0660-\u0669\u06f0-\u06f9]`;
const WORD = `${WORD_CHAR}+`;
const LATIN_WORD = `${DIGIT}*\\p{Script=Latin}${WORD_CHAR}*`;
const GAP = `(?:[ \u00a0]*[-/.:,_'\u2019&+#@][ \u00a0]*|[ \u00a0]+)`;
const TOKEN = `(?:${WORD}|\\(${WORD}(?:${GAP}${WORD})*\\))`;
const LATIN_RUN = `(?:${DIGIT}+[-/.:_])*${LATIN_WORD}(?:${GAP}${TOKEN})*`;
const LEFT_TO_RIGHT = new RegExp(`${LATIN_RUN}|${FIGURE}`, 'gu');
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}]/u;

export interface TextPart {
  text: string;
  /** A figure, or Latin text with its figures: printed left to right. */
  ltr: boolean;
}

/**
 * Free text cut into its left-to-right parts (figures, Latin text with its
 * figures) and the text around them. Markup prints its digits in Persian
 * form; the canvas receipt prints them as they were written.
 */
export function textParts(text: string, digits: 'persian' | 'as-written' = 'persian'): TextPart[] {
  const shown = digits === 'persian' ? toFaDigits(text) : text;
  const parts: TextPart[] = [];
  let end = 0;
  for (const match of shown.matchAll(LEFT_TO_RIGHT)) {
    if (match.index > end) parts.push({ text: shown.slice(end, match.index), ltr: false });
    parts.push({ text: match[0], ltr: true });
    end = match.index + match[0].length;
  }
  if (end < shown.length) parts.push({ text: shown.slice(end), ltr: false });
  return parts;
}

/** A number, phone, code or identifier as one left-to-right run in a right-to-left canvas line. */
export function ltrRun(text: string): string {
  return RLM + LRE + text + PDF + RLM;
}

/**
 * A name or free text in a right-to-left canvas line, as one run of the
 * direction of its first letter (left to right when it has none).
 */
export function ownRun(text: string): string {
  const first = /\p{L}/u.exec(text);
  return first && RTL_LETTER.test(first[0]) ? RLE + text + PDF : ltrRun(text);
}

/** Free text for a canvas: digits as written, each left-to-right part one left-to-right run. */
export function freeTextRun(text: string): string {
  return textParts(text, 'as-written')
    .map((part) => (part.ltr ? ltrRun(part.text) : part.text))
    .join('');
}

/** A number, phone, code or identifier in markup: one left-to-right run. */
export function Ltr({ children }: { children: ReactNode }) {
  return <bdi dir="ltr">{children}</bdi>;
}

/** A name, an address or any free text in markup: a run of its own direction. */
export function Own({ children }: { children: ReactNode }) {
  return <bdi>{children}</bdi>;
}

/** Free text in markup: Persian digits, each left-to-right part one left-to-right run. */
export function FreeText({ text }: { text: string }) {
  return textParts(text).map((part, i) => (part.ltr ? <Ltr key={i}>{part.text}</Ltr> : part.text));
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
