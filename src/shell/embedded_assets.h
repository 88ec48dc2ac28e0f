#pragma once
// The front end compiled into the executable: every file of the front end's
// build output as one brotli stream, keyed by "/" + its relative path, plus the
// hashes of its scripts. The tables are constant data of the program; the
// record only refers to them, so copying or moving it copies a few pointers.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/perfect_hash.h"

namespace tarnel {

// Leaves new elements uninitialised: a decode buffer is written in full right
// after it is made, and zero-filling it first costs several percent of the
// decode.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A file's decompressed bytes.
using ByteBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

enum class HashKind { Script, Style };

// A hash source as a content-security policy writes it: "'sha256-<base64>'".
struct CspHash {
  HashKind hash_kind;
  std::string_view hash_source;
};

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  // The file's own size, recorded when the table is built: the decode
  // buffer starts at this size instead of growing (growing costs a quarter
  // of the decode time).
  std::size_t plain_size = 0;
};

struct PageHashEntry {
  std::string_view key;
  std::span<const CspHash> hashes;
};

using EmbeddedAssetTable = PhfMap<AssetEntry>;
using ScriptHashList = std::span<const CspHash>;
using PageHashMap = PhfMap<PageHashEntry>;

class EmbeddedAssets {
 public:
  // An empty record: no file, no hash.
  constexpr EmbeddedAssets() = default;
  constexpr EmbeddedAssets(EmbeddedAssetTable table, ScriptHashList script_hashes, PageHashMap page_hash_map)
      : table_(table), script_hashes_(script_hashes), page_hash_map_(page_hash_map) {}

  // Runs once the configured windows exist. Nothing is prepared ahead: files
  // are decompressed when asked for.
  void setup() const {}

  // The decompressed bytes stored under `key`, in a new buffer; none when no
  // key is equal or the stored stream does not decode.
  std::optional<ByteBuffer> get_file(std::string_view key) const;

  // Every entry in stored order, key and compressed bytes, referring into the
  // table.
  std::span<const AssetEntry> all_files() const { return table_.entries(); }

  // The script hashes, then the hashes the page map holds for `key`.
  std::vector<CspHash> page_hashes(std::string_view key) const;

  const EmbeddedAssetTable& table() const { return table_; }
  ScriptHashList script_hashes() const { return script_hashes_; }
  const PageHashMap& page_hash_map() const { return page_hash_map_; }

 private:
  EmbeddedAssetTable table_;
  ScriptHashList script_hashes_;
  PageHashMap page_hash_map_;
};

// Decodes one complete brotli stream into a new buffer, which starts at
// `expected_size` and grows if the stream gives more; none when the stream is
// malformed or ends early.
std::optional<ByteBuffer> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t expected_size);

// The record filled from the program's constant data (the generated table of
// the front end's build output).
EmbeddedAssets embedded_assets();

}  // namespace tarnel
