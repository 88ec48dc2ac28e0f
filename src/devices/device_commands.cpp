#include "devices/device_commands.h"

namespace tarnel::devices {

bool dispatch_device_command(CommandRequest request) {
  drop_invoke(std::move(request));
  return false;
}

bool dispatch_device_command_once(CommandRequest request) { return dispatch_device_command(std::move(request)); }

}  // namespace tarnel::devices
