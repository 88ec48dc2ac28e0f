// Build-time generator: turns every file of a folder (the front end's build
// output) into C++ source holding the embedded file table, the script hashes
// and the empty per-page hash map.
//
//   tarnel_embed_assets <input folder> <output .cpp> <qualified function name>
//
// The output defines `tarnel::EmbeddedAssets <function>()`.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/perfect_hash.h"
#include "shell/utf8.h"

namespace fs = std::filesystem;

namespace {

// Quality 11 with a 22-bit window: the smallest streams; compression runs on
// every core, so the whole front end still takes seconds.
constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;
// Average keys per bucket of the perfect hash.
constexpr std::size_t kKeysPerBucket = 5;
constexpr std::uint64_t kFirstHashKey = 0x7461726e656c2121ULL;

struct File {
  std::string key;
  std::string plain;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "tarnel_embed_assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) fail("cannot read " + path.string());
  return buffer.str();
}

std::vector<File> collect(const fs::path& root) {
  std::vector<File> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) fail("cannot list " + root.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) fail("cannot list " + root.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    File file;
    file.key = "/" + fs::relative(it->path(), root).generic_string();
    file.plain = read_file(it->path());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

void compress_all(std::vector<File>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      File& file = files[i];
      std::size_t size = BrotliEncoderMaxCompressedSize(file.plain.size());
      if (size == 0) size = file.plain.size() + 1024;  // beyond the estimate's range
      std::string out(size, '\0');
      if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, file.plain.size(),
                                 reinterpret_cast<const std::uint8_t*>(file.plain.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data()))) {
        failed = true;
        return;
      }
      out.resize(size);
      file.compressed = std::move(out);
    }
  };
  unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) fail("brotli compression failed");
}

// "'sha256-<standard base64>'" of every script's plain bytes, sorted,
// duplicates kept.
std::vector<std::string> script_hashes(const std::vector<File>& files) {
  std::vector<std::string> hashes;
  for (const File& file : files) {
    if (file.key.size() < 3 || file.key.compare(file.key.size() - 3, 3, ".js") != 0) continue;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(file.plain.data()), file.plain.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    hashes.push_back("'sha256-" + std::string(base64) + "'");
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<tarnel::PhfDisplacement> displacements;
  std::vector<std::size_t> slots;  // slot -> index into the sorted files
};

// Hash-and-displace: buckets by size, largest first; for each, the first
// displacement pair that sends all its keys to free, distinct slots.
std::optional<Layout> try_layout(const std::vector<std::string_view>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<tarnel::PhfHashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = tarnel::phf_hash(keys[i], hash_key);
    buckets[hashes[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Layout layout;
  layout.hash_key = hash_key;
  layout.displacements.assign(bucket_count, {0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  layout.slots.assign(n, kFree);
  std::vector<std::uint64_t> tried(n, 0);  // generation marks for one attempt
  std::uint64_t generation = 0;
  const auto slot_count = static_cast<std::uint32_t>(n);

  for (std::size_t b : order) {
    const std::vector<std::size_t>& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < slot_count && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slot_count && !placed; ++d2) {
        ++generation;
        bool fits = true;
        for (std::size_t i : bucket) {
          std::uint32_t slot = tarnel::phf_slot(hashes[i], {d1, d2}, slot_count);
          if (layout.slots[slot] != kFree || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
        }
        if (!fits) continue;
        for (std::size_t i : bucket) layout.slots[tarnel::phf_slot(hashes[i], {d1, d2}, slot_count)] = i;
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

Layout build_layout(const std::vector<File>& files) {
  std::vector<std::string_view> keys;
  for (const File& f : files) keys.push_back(f.key);
  if (keys.empty()) return {kFirstHashKey, {}, {}};
  for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
    if (auto layout = try_layout(keys, tarnel::phf_mix(kFirstHashKey + attempt))) return *layout;
  }
  fail("no perfect-hash layout found");
}

// A C++ string literal body: printable ASCII as it is, everything else as a
// three-digit octal escape (so a following digit can never extend it).
void append_literal(std::string& out, std::string_view bytes) {
  static const char kDigits[] = "01234567";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(kDigits[(c >> 6) & 7]);
      out.push_back(kDigits[(c >> 3) & 7]);
      out.push_back(kDigits[c & 7]);
    }
  }
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  append_literal(out, text);
  out += "\"";
  return out;
}

std::string hex64(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

std::string generate(const std::vector<File>& files, const Layout& layout, const std::vector<std::string>& hashes,
                     const std::string& function) {
  std::string out;
  std::size_t total = 0;
  for (const File& f : files) total += f.compressed.size();
  out.reserve(total * 3 + 4096);
  out += "// Generated by tarnel_embed_assets; do not edit.\n#include \"shell/embedded_assets.h\"\n\nnamespace {\n\n";

  // One blob for all streams: far quicker to compile than an initializer
  // list per file.
  std::vector<std::size_t> offsets(files.size());
  out += "alignas(16) constexpr unsigned char kBlob[] =\n";
  std::size_t offset = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    offsets[i] = offset;
    std::string_view data = files[i].compressed;
    for (std::size_t pos = 0; pos < data.size(); pos += 64) {
      out += "\"";
      append_literal(out, data.substr(pos, 64));
      out += "\"\n";
    }
    offset += data.size();
  }
  out += "\"\";\n\n";

  std::string table = "tarnel::EmbeddedAssetTable{}";
  if (!files.empty()) {
    out += "constexpr tarnel::PhfDisplacement kDisplacements[] = {\n";
    for (const auto& d : layout.displacements) out += "    {" + std::to_string(d.d1) + ", " + std::to_string(d.d2) + "},\n";
    out += "};\n\nconstexpr tarnel::AssetEntry kEntries[] = {\n";
    for (std::size_t i : layout.slots) {
      out += "    {" + cpp_literal(files[i].key) + ", {kBlob + " + std::to_string(offsets[i]) + ", " +
             std::to_string(files[i].compressed.size()) + "}, " + std::to_string(files[i].plain.size()) + ", " +
             (tarnel::utf8_well_formed(files[i].plain) ? "true" : "false") + "},\n";
    }
    out += "};\n\n";
    table = "tarnel::EmbeddedAssetTable(" + hex64(layout.hash_key) + ", kDisplacements, kEntries)";
  }
  std::string scripts = "tarnel::ScriptHashList{}";
  if (!hashes.empty()) {
    out += "constexpr tarnel::CspHash kScriptHashes[] = {\n";
    for (const std::string& h : hashes) out += "    {tarnel::HashKind::Script, " + cpp_literal(h) + "},\n";
    out += "};\n\n";
    scripts = "tarnel::ScriptHashList(kScriptHashes)";
  }
  out += "}  // namespace\n\n";

  std::string ns, name = function;
  if (auto sep = function.rfind("::"); sep != std::string::npos) {
    ns = function.substr(0, sep);
    name = function.substr(sep + 2);
  }
  if (!ns.empty()) out += "namespace " + ns + " {\n\n";
  out += "tarnel::EmbeddedAssets " + name + "() {\n  return tarnel::EmbeddedAssets(" + table + ", " + scripts +
         ",\n                                tarnel::PageHashMap(" + hex64(layout.hash_key) + ", {}, {}));\n}\n";
  if (!ns.empty()) out += "\n}  // namespace " + ns + "\n";
  return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // An unchanged table keeps its file and time stamp, so nothing recompiles.
  if (fs::exists(path, ec) && read_file(path) == text) return;
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tarnel_embed_assets <input folder> <output .cpp> <qualified function name>\n";
    return 2;
  }
  if (sodium_init() < 0) fail("libsodium could not start");
  fs::path input = argv[1];
  if (!fs::is_directory(input)) fail(input.string() + " is not a folder");

  std::vector<File> files = collect(input);
  compress_all(files);
  Layout layout = build_layout(files);
  std::vector<std::string> hashes = script_hashes(files);
  write_if_changed(argv[2], generate(files, layout, hashes, argv[3]));
  return 0;
}
