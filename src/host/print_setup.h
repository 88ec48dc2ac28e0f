#pragma once
// The shell's print set-up for WebKitGTK: what makes a printed CSS millimetre
// a millimetre on every paper, and the print dialog of Ctrl+P.
#include <webkit2/webkit2.h>

namespace tarnel {

// The zoom, for print media, at which a CSS millimetre prints as a
// millimetre. WebKitGTK lays a printed page out 1.25 times as wide as the
// paper's printable width counted in points and fits that layout onto the
// printable width, so one CSS pixel prints as 0.8 pt instead of 0.75 pt: 16/15
// of its size, about 7 % too large. Zooming the printed document by 15/16
// undoes that in the layout itself, so a page as wide as the printable width
// (a 72 mm receipt on an 80 mm roll) still fits at its true size; a print
// scale of 93.75 % in the dialog would instead leave only 93.75 % of the
// width usable and shrink such a page to fit.
inline constexpr double kTrueSizePrintZoom = 15.0 / 16;

// Adds the print-media style sheet that applies kTrueSizePrintZoom to the top
// document of every page the view shows.
void add_print_style(WebKitUserContentManager* content);

// Runs the print dialog for `view` and prints what it chose (Ctrl+P).
void run_print_dialog(WebKitWebView* view);

// The view's "print" signal (window.print): runs the same dialog in place of
// WebKitGTK's own and answers that the print was handled.
gboolean on_print_request(WebKitWebView* view, WebKitPrintOperation* operation, gpointer);

// Prints `operation` as the dialog set it up, after:
// - naming the output format of a print to a file from the file's ending
//   when the dialog left it out (GTK's dialog does): without it WebKitGTK
//   draws every landscape sheet blank;
// - telling the page the printable area of the sheet, in CSS pixels, by the
//   window event "tarnel-print-sheet" ({width, height}); the print starts once
//   the page has handled it, so a long table is cut where that sheet ends;
//   "tarnel-print-done" follows once the print has ended.
void print_prepared(WebKitWebView* view, WebKitPrintOperation* operation);

}  // namespace tarnel
