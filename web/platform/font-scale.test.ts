import { describe, expect, it } from 'vitest';
import { runInNewContext } from 'node:vm';
import { FONT_SCALE_KEY, FONT_SCALE_SCRIPT, parseFontScale } from './font-scale';

/** Runs the head script against a stored value; the root font size it sets, if any. */
function runHeadScript(stored: string | null, storageThrows = false): string {
  const root = { style: { fontSize: '' } };
  runInNewContext(FONT_SCALE_SCRIPT, {
    localStorage: {
      getItem: (key: string) => {
        if (storageThrows) throw new Error('denied');
        return key === FONT_SCALE_KEY ? stored : null;
      },
    },
    document: { documentElement: root },
  });
  return root.style.fontSize;
}

describe('display font scale', () => {
  it.each([
    [null, 1, ''],
    ['', 1, ''],
    ['abc', 1, ''],
    ['1', 1, '16px'],
    ['1.25', 1.25, '20px'],
    ['0.85', 0.85, `${16 * 0.85}px`],
    ['0.5', 0.85, `${16 * 0.85}px`],
    ['3', 1.4, `${16 * 1.4}px`],
  ])('stored %j: scale %s, root font size %j before the first drawing', (stored, scale, fontSize) => {
    expect(parseFontScale(stored)).toBe(scale);
    expect(runHeadScript(stored)).toBe(fontSize);
  });

  it('leaves the page alone when storage cannot be read', () => {
    expect(runHeadScript('1.2', true)).toBe('');
  });
});
