// Fuzzes the reading of fallback messages and the scripts written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_message.h"
#include "shell/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = read_fallback_message(text);
  if (const auto* unreadable = std::get_if<UnreadableMessage>(&read)) {
    std::string script = console_error_script(unreadable->reason);
    if (!tarnel::utf8_well_formed(script)) std::abort();
    return 0;
  }
  const auto& message = std::get<FallbackMessage>(read);
  std::string script = answer_script(message.error_id, invoke_error_from_text("Command " + message.command + " not found"));
  if (!tarnel::utf8_well_formed(script)) std::abort();
  return 0;
}
