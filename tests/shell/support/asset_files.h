#pragma once
// Reading the files behind an embedded table, for tests that compare the two.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/embedded_assets.h"

namespace tarnel::testing_support {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string text(const ByteBuffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace tarnel::testing_support
