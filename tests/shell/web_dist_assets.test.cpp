// The program's own table against the front end's build output on disk.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_serving.h"
#include "shell/support/asset_files.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// The front end's build output under the source tree; the test reads it live, so the table is
// checked against the current build.
const fs::path kWebDist = fs::path(TARNEL_SOURCE_DIR) / "web-dist";

using testing_support::read_file;
using testing_support::text;

// Builds a CSP hash source: the SHA-256 digest in padded standard base64, wrapped as 'sha256-…'.
// The 32-byte digest gives 44 base64 characters, and the 9 wrapper characters bring it to 53, the
// length checked below.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(WebDistAssets, TableHoldsTheBuildOutputAndServesIt) {
  // libsodium must be initialised before the hashing calls.
  ASSERT_GE(sodium_init(), 0);
  const EmbeddedAssets assets = embedded_assets();

  std::map<std::string, std::string> on_disk;
  std::vector<std::string> expected_hashes;
  for (const auto& entry : fs::recursive_directory_iterator(kWebDist)) {
    if (!entry.is_regular_file()) continue;
    // The key is "/" plus the relative path with forward slashes, e.g. "/_next/static/a.js", the
    // same form the table uses.
    std::string key = "/" + fs::relative(entry.path(), kWebDist).generic_string();
    std::string bytes = read_file(entry.path());
    if (key.ends_with(".js")) expected_hashes.push_back(sha256_source(bytes));
    on_disk.emplace(std::move(key), std::move(bytes));
  }
  // Several lookups below fall back to this page, so its absence would make them meaningless.
  ASSERT_TRUE(on_disk.contains("/index.html"));

  // Every file, byte for byte, and nothing else.
  ASSERT_EQ(assets.all_files().size(), on_disk.size());
  // Sizes are summed so that the compressed data need only be smaller in total; a single file may
  // grow under compression.
  std::size_t compressed = 0, plain = 0;
  for (const AssetEntry& entry : assets.all_files()) {
    SCOPED_TRACE(entry.key);
    auto file = on_disk.find(std::string(entry.key));
    ASSERT_NE(file, on_disk.end());
    auto bytes = assets.get_file(entry.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(text(*bytes), file->second);
    compressed += entry.compressed.size();
    plain += bytes->size();
  }
  EXPECT_LT(compressed, plain);

  // Script hashes: one per script, sorted, duplicates kept.
  std::sort(expected_hashes.begin(), expected_hashes.end());
  std::vector<std::string> hashes;
  for (const CspHash& hash : assets.script_hashes()) {
    EXPECT_EQ(hash.hash_kind, HashKind::Script);
    EXPECT_EQ(hash.hash_source.size(), 53u);
    hashes.emplace_back(hash.hash_source);
  }
  EXPECT_EQ(hashes, expected_hashes);
  // No per-page hashes are expected.
  EXPECT_EQ(assets.page_hash_map().size(), 0u);

  // Lookups that the build output makes possible.
  struct Case {
    const char* address;
    const char* key;
    const char* type;
  };
  // An unknown chunk falls back to the index page as HTML. The "/pos" case expects its own page
  // only if the build produced one.
  const Case kCases[] = {
      {"tarnel://localhost/", "/index.html", "text/html"},
      {"tarnel://localhost/index.html", "/index.html", "text/html"},
      {"tarnel://localhost/404", "/404.html", "text/html"},
      {"tarnel://localhost/404/", "/404.html", "text/html"},
      {"tarnel://localhost/_not-found/", "/_not-found/index.html", "text/html"},
      {"tarnel://localhost/_not-found/index.txt?_rsc=abc", "/_not-found/index.txt", "text/plain"},
      {"tarnel://localhost/index.txt", "/index.txt", "text/plain"},
      {"tarnel://localhost/_next/static/chunks/no-such-chunk.js", "/index.html", "text/html"},
      {"tarnel://localhost/pos", on_disk.contains("/pos/index.html") ? "/pos/index.html" : "/index.html", "text/html"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    EmbeddedResponse response = serve_embedded_request(assets, c.address);
    EXPECT_EQ(response.status, 200);
    // Exactly two headers are required; only the second, Content-Type, is compared.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Content-Type", c.type}));
    EXPECT_EQ(text(response.body), on_disk.at(c.key));
  }
  // Each script as JavaScript, each page-data file as plain text.
  for (const auto& [key, bytes] : on_disk) {
    // Only scripts and ".txt" files are checked here; every other extension is skipped.
    std::string type = key.ends_with(".js") ? "text/javascript" : key.ends_with(".txt") ? "text/plain" : "";
    if (type.empty()) continue;
    EmbeddedResponse response = serve_embedded_request(assets, "tarnel://localhost" + key);
    EXPECT_EQ(response.headers[1].second, type) << key;
  }
}

}  // namespace
}  // namespace tarnel
