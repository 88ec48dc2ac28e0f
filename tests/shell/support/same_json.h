#pragma once
// Whether two JSON values are the same value of the same kinds, member for
// member: an unsigned 5 is not a signed 5, and 5.0 is neither. The argument
// reader's value must be the library parser's in this sense.
#include <nlohmann/json.hpp>

namespace tarnel::test {

inline bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace tarnel::test
