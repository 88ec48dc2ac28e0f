// Fuzzes the reading of protocol requests. Input layout: one byte that picks
// the method and whether a web view is there, then the address on the first
// line, "name: value" header lines up to an empty line, and the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_request.h"
#include "shell/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace tarnel;
  static const char* const methods[] = {"POST", "POST", "POST", "OPTIONS", "GET", "PUT"};
  ProtocolRequest request;
  request.method = methods[data[0] % 6];
  request.has_webview = (data[0] & 0x80) == 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto line = [&rest]() {
    std::size_t end = rest.find('\n');
    std::string_view out = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
  };
  request.url = line();
  while (!rest.empty()) {
    std::string_view header = line();
    if (header.empty()) break;
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
  }
  request.body.assign(rest.begin(), rest.end());

  auto read = read_protocol_request(request);
  if (const auto* answer = std::get_if<ProtocolAnswer>(&read)) {
    if (answer->status != 200 && answer->status != 405 && answer->status != 500) std::abort();
    return 0;
  }
  const auto& call = std::get<ProtocolCall>(read);
  // Error texts carry the command name as a JSON string: it must be writable.
  if (!tarnel::utf8_well_formed(call.command)) std::abort();
  ProtocolAnswer answer = protocol_answer(invoke_error_from_text("Command " + call.command + " not found"));
  if (answer.status != 200) std::abort();
  return 0;
}
