// Fuzzes the resolving of page addresses to embedded files: any address gives
// a clean table key and an answer made only of the table's own files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/asset_serving.h"
#include "shell/origins.h"

namespace tarnel::test {
EmbeddedAssets fixture_assets();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  static const EmbeddedAssets assets = test::fixture_assets();
  std::string_view path(reinterpret_cast<const char*>(data), size);

  // A key is "/"-rooted, has no empty, "." or "\\" part, and is its own key.
  std::string key = asset_key_for_path(path);
  if (key.empty() || key.front() != '/') std::abort();
  if (key.size() > 1 && key.back() == '/') std::abort();
  if (key.find("//") != std::string::npos || key.find('\\') != std::string::npos) std::abort();
  if (key.find("/./") != std::string::npos || key.ends_with("/.")) std::abort();
  if (asset_key_for_path(key) != key) std::abort();

  // Whatever the address, the answer is a file of the table (looked up by
  // key, never by a path of the file system) or the not-found text.
  std::string address = std::string(kPageOrigin) + "/" + std::string(path);
  EmbeddedResponse response = serve_embedded_request(assets, address);
  if (response.status != 200 && response.status != 500) std::abort();
  auto resolved = resolve_embedded_file(assets, request_path(address));
  if (const auto* file = std::get_if<ResolvedFile>(&resolved)) {
    if (response.status != 200 || !assets.get_file(file->key)) std::abort();
  } else if (response.status != 500) {
    std::abort();
  }
  return 0;
}
