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

// Decode buffers of kRecycledFrom bytes and more are kept when let go, a few
// at a time, and handed to the next answer that fits in one: serving a file
// then writes into memory already mapped instead of faulting in fresh pages
// (the allocator would give such a block back to the system when freed).
namespace answer_buffers {
inline constexpr std::size_t kRecycledFrom = 64 * 1024;
// What is kept at most, in blocks and in bytes: the largest files of the
// front end, not all of it.
inline constexpr std::size_t kMostKeptBlocks = 4;
inline constexpr std::size_t kMostKeptBytes = 512 * 1024;

// A block of at least `size` bytes; a kept one when one fits.
void* take(std::size_t size);
// Keeps the block taken with `size` for the next answer, or frees it.
void give_back(void* block, std::size_t size) noexcept;
// The bytes of the blocks kept now.
std::size_t kept_bytes();
// Frees every kept block: for when serving has gone quiet.
void free_kept();
}  // namespace answer_buffers

// Leaves new elements uninitialised (a decode buffer is written in full right
// after it is made, and zero-filling it first costs several percent of the
// decode), and takes large buffers from the recycled ones.
template <class T>
struct AnswerBufferAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = AnswerBufferAllocator<U>;
  };
  AnswerBufferAllocator() = default;
  template <class U>
  AnswerBufferAllocator(const AnswerBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(answer_buffers::take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { answer_buffers::give_back(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const AnswerBufferAllocator<U>&) const noexcept {
    return true;
  }
};

// A file's decompressed bytes.
using ByteBuffer = std::vector<std::uint8_t, AnswerBufferAllocator<std::uint8_t>>;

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
  // The file is well-formed UTF-8, as checked when the table was built: a
  // page need not be checked again each time it is answered.
  bool utf8 = false;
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
