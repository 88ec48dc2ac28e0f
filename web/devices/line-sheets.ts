// A long A4 invoice on several sheets. WebKitGTK does not repeat a table's
// headings on the sheets it runs onto, so when the page prints, the line
// table is cut where a sheet will end and each part gets headings of its own.
// The shell tells the page the printable area of the sheet chosen in the print
// dialog (the window event PRINT_SHEET_EVENT); the cuts are planned from the
// table laid out at that sheet's width. Without word from the shell, the
// sheet is taken to be A4 portrait under the margins a dialog may leave.

/**
 * Where the A4 line table is cut so that each sheet's part of it starts with
 * the column headings.
 */
export interface LineSheets {
  /** The index of each line that starts a new sheet, ascending. */
  starts: readonly number[];
  /** Each column's share of the table's width, in per cent, so the parts line up. */
  columns: readonly number[];
}

/** A row's top and bottom, in CSS pixels from the top of the printed page. */
export interface RowSpan {
  top: number;
  bottom: number;
}

const PX_PER_MM = 96 / 25.4;

/** The window event by which the shell names the sheet it is about to print on. */
export const PRINT_SHEET_EVENT = 'tarnel-print-sheet';
/** The window event by which the shell says that print has ended. */
export const PRINT_DONE_EVENT = 'tarnel-print-done';

/** The printable area of a sheet, in CSS pixels (a printed CSS millimetre is a millimetre). */
export interface PrintSheet {
  width: number;
  height: number;
}

/** The sheet in a PRINT_SHEET_EVENT, or null when it names none that can be used. */
export function sheetOf(event: Event): PrintSheet | null {
  const detail = (event as CustomEvent<unknown>).detail as Partial<PrintSheet> | null | undefined;
  const { width, height } = detail ?? {};
  if (typeof width !== 'number' || typeof height !== 'number' || !(width > 0) || !(height > 0)) return null;
  return { width, height };
}

/**
 * What a sheet's height leaves for rows: lines may wrap a little more on
 * paper than on screen, and the engine's page height may round.
 */
export const SHEET_SLACK_PX = 6 * PX_PER_MM;

/**
 * The height a sheet holds: A4's 297 mm less up to 18 mm of margin at its top
 * and at its foot (the print dialog's own A4 margins come to 20.5 mm), with
 * room left for lines that wrap a little more on paper than on screen.
 */
export const SHEET_ROOM_PX = 260 * PX_PER_MM;

/**
 * The lines that start a new sheet: a line that would run past the end of
 * its sheet starts the next one, under headings `headingHeight` high. A line
 * taller than a whole sheet is left to the engine.
 */
export function sheetStarts(rows: readonly RowSpan[], headingHeight: number, room: number = SHEET_ROOM_PX): number[] {
  const starts: number[] = [];
  let sheetEnd = room;
  let y = rows[0]?.top ?? 0;
  rows.forEach((row, index) => {
    const height = row.bottom - row.top;
    if (index > 0 && y + height > sheetEnd) {
      starts.push(index);
      y = sheetEnd + headingHeight;
      sheetEnd += room;
    }
    y += height;
  });
  return starts;
}

/**
 * The sheets of the A4 layout drawn under `layout` (its `data-layout`
 * element), measured from its one line table; null when it fits one sheet or
 * there is no such table. With a `sheet`, the layout is measured at that
 * sheet's printable width (where its lines wrap as they will on paper) and
 * cut at its height.
 */
export function measureLineSheets(layout: HTMLElement, sheet: PrintSheet | null = null): LineSheets | null {
  const tables = layout.querySelectorAll<HTMLTableElement>('[data-lines]');
  if (tables.length !== 1) return null;
  const [table] = tables;
  const heading = table.querySelector(':scope > thead > tr');
  const body = table.querySelectorAll(':scope > tbody > tr');
  if (!heading || body.length === 0) return null;
  const width = layout.style.width;
  if (sheet) layout.style.width = `${sheet.width}px`;
  try {
    const origin = layout.getBoundingClientRect().top;
    const rows = [...body].map((row) => {
      const box = row.getBoundingClientRect();
      return { top: box.top - origin, bottom: box.bottom - origin };
    });
    const room = sheet ? sheet.height - SHEET_SLACK_PX : SHEET_ROOM_PX;
    const starts = sheetStarts(rows, heading.getBoundingClientRect().height, room);
    if (starts.length === 0) return null;
    const tableWidth = table.getBoundingClientRect().width;
    const columns = [...heading.children].map((cell) => (cell.getBoundingClientRect().width / tableWidth) * 100);
    return { starts, columns };
  } finally {
    layout.style.width = width;
  }
}
