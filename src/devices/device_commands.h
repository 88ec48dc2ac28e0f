#pragma once
// The application's own command handler: the three device commands.
#include "devices/device_backend.h"
#include "shell/command_request.h"

namespace tarnel::devices {

// Takes `list_printers`, `print_raw` and `read_scale`, hands them to the
// device thread and returns true at once; the command answers exactly once,
// from that thread, when it has run to its end. Releases any other request
// unanswered and returns false.
bool dispatch_device_command(CommandRequest request);
// The single-use entry of the same handler.
bool dispatch_device_command_once(CommandRequest request);

class PrinterEndWaits;

// Runs one command over a given backend on the calling thread and answers it
// there (true), or releases an unknown one (false). With `end_waits`, a
// network print hands the wait after the printer has taken the stream to
// them and returns; the command answers from there when that wait ends.
bool dispatch_device_command_with(CommandRequest request, DeviceBackend& backend,
                                  PrinterEndWaits* end_waits = nullptr);

}  // namespace tarnel::devices
