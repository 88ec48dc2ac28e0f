/*
 * Builds the bridge's page script from the embedded script bytes by swapping each quoted
 * placeholder for a JSON string literal: the invoke key, the bridge base address, the header and
 * message member names, the largest request size, the too-large error text and the operating
 * system name. The page thus reads the same constants that the shell's request and message parsing
 * use.
 */
#include "shell/bridge_script.h"

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/bridge_message.h"
#include "shell/bridge_request.h"
#include "shell/origins.h"

extern const std::span<const unsigned char> tarnel_bridge_script_js;

namespace tarnel {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value that itself contains the placeholder
  // is not scanned again and cannot loop.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name) {
  std::string script(reinterpret_cast<const char*>(tarnel_bridge_script_js.data()), tarnel_bridge_script_js.size());
  // Each placeholder includes its quotes and each value is a dumped JSON string, so a quoted
  // placeholder becomes a quoted, escaped literal; the size limit is also a string.
  const std::pair<std::string_view, std::string> values[] = {
      {"\"__TARNEL_INVOKE_KEY__\"", nlohmann::json(std::string(invoke_key)).dump()},
      {"\"__TARNEL_BRIDGE_BASE__\"", nlohmann::json(kIpcBaseUrl).dump()},
      {"\"__TARNEL_KEY_HEADER__\"", nlohmann::json(kInvokeKeyHeader).dump()},
      {"\"__TARNEL_CALLBACK_HEADER__\"", nlohmann::json(kCallbackIdHeader).dump()},
      {"\"__TARNEL_ERROR_HEADER__\"", nlohmann::json(kErrorIdHeader).dump()},
      {"\"__TARNEL_STATUS_HEADER__\"", nlohmann::json(kInvokeStatusHeader).dump()},
      {"\"__TARNEL_KEY_MEMBER__\"", nlohmann::json(kMessageInvokeKey).dump()},
      {"\"__TARNEL_LARGEST_MESSAGE__\"", nlohmann::json(std::to_string(kLargestRequestBody)).dump()},
      {"\"__TARNEL_TOO_LARGE_TEXT__\"", nlohmann::json(request_too_large_text()).dump()},
      {"\"__TARNEL_OS_NAME__\"", nlohmann::json(std::string(os_name)).dump()},
  };
  // Placeholders missing from the script are left alone; repeated ones are all replaced.
  for (const auto& [placeholder, value] : values) replace_all(script, placeholder, value);
  return script;
}

}  // namespace tarnel
