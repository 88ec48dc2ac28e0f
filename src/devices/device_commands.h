#pragma once
// The application's own command handler: the three device commands.
#include "devices/device_backend.h"
#include "shell/command_request.h"

namespace tarnel::devices {

// Takes `list_printers`, `print_raw` and `read_scale` (answering each exactly
// once, after the command has run to its end) and returns true; releases any
// other request unanswered and returns false.
bool dispatch_device_command(CommandRequest request);
// The single-use entry of the same handler.
bool dispatch_device_command_once(CommandRequest request);

// The same handler over a given backend.
bool dispatch_device_command_with(CommandRequest request, DeviceBackend& backend);

}  // namespace tarnel::devices
