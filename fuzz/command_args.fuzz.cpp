// Fuzzes the device commands' argument readers. Input layout: one byte that
// picks raw bytes or JSON arguments, then the arguments. Every read gives the
// value found under its key or the argument error text naming key and command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/args_reader.h"
#include "shell/command_args.h"
#include "shell/utf8.h"

namespace {

using nlohmann::json;

void check_failure(const std::string& text, std::string_view key) {
  std::string prefix = "invalid args `" + std::string(key) + "` for command `print_raw`: ";
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) std::abort();
  if (!tarnel::utf8_well_formed(text)) std::abort();
}

const json* found(const tarnel::CommandRequest& request, std::string_view key) {
  if (request.args.is_bytes() || !request.args.json().is_object()) return nullptr;
  const json& args = request.args.json();
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  if (size == 0) return 0;
  CommandRequest request;
  request.command = "print_raw";
  if (data[0] & 1) {
    request.args = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    // As the bridge reads a body: byte arrays kept as binary nodes.
    auto parsed = read_args_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!std::holds_alternative<json>(parsed)) return 0;
    request.args = std::move(std::get<json>(parsed));
  }

  for (std::string_view key : {"kind", "address", "data", "port", "baud", ""}) {
    const json* value = found(request, key);
    auto text = arg_string(request, key);
    if (text.ok()) {
      if (value == nullptr || !value->is_string() || value->get<std::string>() != *text) std::abort();
    } else {
      check_failure(text.error(), key);
    }
    auto number = arg_u32(request, key);
    if (number.ok()) {
      if (value == nullptr || !value->is_number_integer() || value->get<std::int64_t>() != *number) std::abort();
    } else {
      check_failure(number.error(), key);
    }
    auto bytes = arg_bytes(request, key);
    if (bytes.ok()) {
      if (value == nullptr || !value->is_array() || value->size() != (*bytes).size()) std::abort();
      for (std::size_t i = 0; i < (*bytes).size(); ++i) {
        if ((*value)[i] != json((*bytes)[i])) std::abort();
      }
    } else {
      check_failure(bytes.error(), key);
    }
  }
  return 0;
}
