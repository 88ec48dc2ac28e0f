// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { FreeText, freeTextRun, ownRun, textParts } from './bidi';

afterEach(cleanup);

const fig = (text: string) => ({ text, ltr: true });
const txt = (text: string) => ({ text, ltr: false });

describe('figures in free text', () => {
  it.each([
    ['021-88776655 یا 0912 345 6789', [fig('۰۲۱-۸۸۷۷۶۶۵۵'), txt(' یا '), fig('۰۹۱۲ ۳۴۵ ۶۷۸۹')]],
    ['تحویل 1404/05/12 ساعت 14:30', [txt('تحویل '), fig('۱۴۰۴/۰۵/۱۲'), txt(' ساعت '), fig('۱۴:۳۰')]],
    ['+98 21 8877, 1,250,000.', [fig('+۹۸ ۲۱ ۸۸۷۷'), txt(', '), fig('۱,۲۵۰,۰۰۰'), txt('.')]],
    ['دمای -5 و ۲٫۵ درجه', [txt('دمای '), fig('-۵'), txt(' و '), fig('۲٫۵'), txt(' درجه')]],
    // A dash after a letter joins no figure; two spaces or a Persian comma part two figures.
    ['پلاک-12', [txt('پلاک-'), fig('۱۲')]],
    ['۱۲،۱۳ و 9  10', [fig('۱۲'), txt('،'), fig('۱۳'), txt(' و '), fig('۹'), txt('  '), fig('۱۰')]],
    ['٠١٢-٣٤', [fig('٠١٢-٣٤')]],
    ['بدون عدد', [txt('بدون عدد')]],
    ['', []],
    // Latin text takes the figures that follow it, and its own punctuation,
    // as one run; a figure before it, after a space, stays a figure.
    ['Cafe 21', [fig('Cafe ۲۱')]],
    ['گوشی iPhone 15 Pro', [txt('گوشی '), fig('iPhone ۱۵ Pro')]],
    ['نوشابه Coca-Cola 330ml', [txt('نوشابه '), fig('Coca-Cola ۳۳۰ml')]],
    ['کد Model X-200 آبی', [txt('کد '), fig('Model X-۲۰۰'), txt(' آبی')]],
    ['Pepperoni سایز L', [fig('Pepperoni'), txt(' سایز '), fig('L')]],
    ['Pepsi (330ml)، 4-Pack و 2 Cola.', [fig('Pepsi (۳۳۰ml)'), txt('، '), fig('۴-Pack'), txt(' و '), fig('۲'), txt(' '), fig('Cola'), txt('.')]],
    ['Salt & Pepper, Tea: 2 عدد', [fig('Salt & Pepper, Tea: ۲'), txt(' عدد')]],
    ['Café 1404-00587 تا 20٪', [fig('Café ۱۴۰۴-۰۰۵۸۷'), txt(' تا '), fig('۲۰'), txt('٪')]],
  ])('cuts %j into its left-to-right parts, with Persian digits', (text, parts) => {
    expect(textParts(text)).toEqual(parts);
  });

  it.each([
    ['021-88776655 یا ۰۹۱۲ ۳۴۵ ۶۷۸۹', [fig('021-88776655'), txt(' یا '), fig('۰۹۱۲ ۳۴۵ ۶۷۸۹')]],
    ['دمای -5 و ٢٫٥ درجه', [txt('دمای '), fig('-5'), txt(' و '), fig('٢٫٥'), txt(' درجه')]],
    ['نوشابه Coca-Cola 330ml', [txt('نوشابه '), fig('Coca-Cola 330ml')]],
  ])('cuts %j into its figures with the digits as written', (text, parts) => {
    expect(textParts(text, 'as-written')).toEqual(parts);
  });

  it('marks each figure on a canvas as a left-to-right embedding between right-to-left marks, digits as written', () => {
    expect(freeTextRun('تلفن 021-88776655')).toBe('تلفن \u200f\u202a021-88776655\u202c\u200f');
    expect(freeTextRun('میز ۱۲ و ٣')).toBe('میز \u200f\u202a۱۲\u202c\u200f و \u200f\u202a٣\u202c\u200f');
    expect(freeTextRun('گوشی iPhone 15 Pro')).toBe('گوشی \u200f\u202aiPhone 15 Pro\u202c\u200f');
    expect(ownRun('علی 2')).toBe('\u202bعلی 2\u202c');
    expect(ownRun('Ali')).toBe('\u200f\u202aAli\u202c\u200f');
    expect(ownRun('12')).toBe('\u200f\u202a12\u202c\u200f');
  });

  it('writes free text in markup with each figure in a left-to-right isolate', () => {
    const { container } = render(
      <p>
        <FreeText text="تلفن: 021-88776655 یا 0912 345 6789، Cafe 21" />
      </p>,
    );
    expect(container.querySelector('p')!.innerHTML).toBe(
      'تلفن: <bdi dir="ltr">۰۲۱-۸۸۷۷۶۶۵۵</bdi> یا <bdi dir="ltr">۰۹۱۲ ۳۴۵ ۶۷۸۹</bdi>، <bdi dir="ltr">Cafe ۲۱</bdi>',
    );
  });
});
