// The display font scale: the root font size is 16 px times the stored scale,
// so every measure in rem follows it. It is applied by an inline script in the
// page head, before the first drawing, so nothing jumps.

export const FONT_SCALE_KEY = 'tarnel-font-scale';
export const FONT_SCALE_MIN = 0.85;
export const FONT_SCALE_MAX = 1.4;

/** The scale of a stored text: 1 when absent or not a number, else clamped to the range. */
export function parseFontScale(stored: string | null | undefined): number {
  const value = stored === null || stored === undefined || stored.trim() === '' ? NaN : Number(stored);
  if (!Number.isFinite(value)) return 1;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, value));
}

/** The head script; it repeats parseFontScale because it runs before any bundle. */
export const FONT_SCALE_SCRIPT = `(function(){try{var s=localStorage.getItem(${JSON.stringify(FONT_SCALE_KEY)});var v=s==null||String(s).trim()===''?NaN:Number(s);if(isFinite(v)){v=Math.min(${FONT_SCALE_MAX},Math.max(${FONT_SCALE_MIN},v));document.documentElement.style.fontSize=(16*v)+'px';}}catch(e){}})();`;
