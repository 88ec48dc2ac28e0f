// Fuzzes the reading of fallback messages, the check of their head that comes
// before anything of them is built, and the scripts written back. The head
// check agrees with the whole read: a message whose head is refused is
// unreadable as a whole, and one read whole has the head's command, ids and
// key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_message.h"
#include "shell/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = read_message_head(text);
  auto read = read_fallback_message(text);
  if (const auto* unreadable = std::get_if<UnreadableMessage>(&read)) {
    std::string script = console_error_script("document", unreadable->reason);
    if (!tarnel::utf8_well_formed(script)) std::abort();
    return 0;
  }
  const auto* checked = std::get_if<MessageHead>(&head);
  if (checked == nullptr) std::abort();
  const auto& message = std::get<FallbackMessage>(read);
  if (checked->command != message.command || checked->callback_id != message.callback_id ||
      checked->error_id != message.error_id || checked->invoke_key != message.invoke_key) {
    std::abort();
  }
  std::string script =
      answer_script(message.command, message.error_id, invoke_error_from_text("Command " + message.command + " not found"));
  if (!tarnel::utf8_well_formed(script)) std::abort();
  return 0;
}
