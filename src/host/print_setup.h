#pragma once
// The shell's print set-up for WebKitGTK's print operations: what the print
// dialog offers first when a page prints (window.print or Ctrl+P).
#include <webkit2/webkit2.h>

namespace tarnel {

// The print scale, in percent, at which a CSS millimetre prints as a
// millimetre. WebKitGTK lays a printed page out 1.25 times as wide as the
// paper's printable width counted in points and fits that layout onto the
// printable width, so one CSS pixel prints as 0.8 pt instead of 0.75 pt:
// 16/15 of its size, about 7 % too large. A scale of 15/16 undoes it.
inline constexpr double kTrueSizePrintScale = 93.75;

// Gives `operation` the shell's print settings (the true-size scale), keeping
// whatever else it already carries.
void apply_print_setup(WebKitPrintOperation* operation);

// Runs the print dialog for `view` with the shell's print settings.
void run_print_dialog(WebKitWebView* view);

// Connects the view's `print` signal (window.print) so its print operation
// gets the shell's print settings before the web view runs its dialog.
void connect_print_setup(WebKitWebView* view);

}  // namespace tarnel
