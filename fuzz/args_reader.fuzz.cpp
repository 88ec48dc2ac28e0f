// Differential fuzzing of the arguments reader against the JSON library's
// parser: for every text, the same value (byte arrays written out) or the
// same error text. Read again with a budget no text of its size can pass, the
// same value; with one value fewer than the value holds (a byte array counting
// as one; a name given twice holds only its last value but the reader read
// both) it is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/shell/support/same_json.h"
#include "shell/args_reader.h"

namespace {

std::size_t count_values(const nlohmann::json& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const nlohmann::json& item : value) count += count_values(item);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tarnel::read_args_json(text);
  nlohmann::json expected;
  try {
    expected = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    const auto* error = std::get_if<std::string>(&read);
    if (error == nullptr || *error != e.what()) std::abort();
    return 0;
  }
  const auto* value = std::get_if<nlohmann::json>(&read);
  if (value == nullptr) std::abort();
  const nlohmann::json plain = tarnel::holds_byte_runs(*value) ? tarnel::plain_json(*value) : *value;
  if (!tarnel::test::same_json(plain, expected)) std::abort();

  const std::size_t values = count_values(*value);
  auto within = tarnel::read_args_json(text, text.size());
  const auto* again = std::get_if<nlohmann::json>(&within);
  if (again == nullptr || *again != *value) std::abort();
  auto over = tarnel::read_args_json(text, values - 1);
  const auto* refusal = std::get_if<std::string>(&over);
  if (refusal == nullptr || *refusal != tarnel::too_many_values_text(values - 1)) std::abort();
  return 0;
}
