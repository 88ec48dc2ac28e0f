#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>

namespace tarnel {

namespace answer_buffers {
namespace {

// A recycled block starts with a header that holds its whole size, since a
// block is handed out for requests smaller than itself; the bytes follow it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

struct Kept {
  std::byte* base = nullptr;
  std::size_t size = 0;  // the bytes after the header
};

struct Store {
  std::mutex mutex;
  std::array<Kept, kMostKeptBlocks> blocks{};
  std::size_t count = 0;
  std::size_t bytes = 0;
};

Store& store() {
  // Never destroyed: answers may be let go while the process ends.
  static Store* s = new Store;
  return *s;
}

std::size_t& size_of(std::byte* base) { return *reinterpret_cast<std::size_t*>(base); }

}  // namespace

void* take(std::size_t size) {
  if (size < kRecycledFrom) return ::operator new(size);
  {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The smallest kept block that holds `size`.
    std::size_t best = s.count;
    for (std::size_t i = 0; i < s.count; ++i) {
      if (s.blocks[i].size >= size && (best == s.count || s.blocks[i].size < s.blocks[best].size)) best = i;
    }
    if (best != s.count) {
      std::byte* base = s.blocks[best].base;
      s.bytes -= s.blocks[best].size;
      s.blocks[best] = s.blocks[--s.count];
      return base + kHeader;
    }
  }
  // Whole pages, so that files of nearly the same size share blocks.
  const std::size_t rounded = (size + 4095) / 4096 * 4096;
  auto* base = static_cast<std::byte*>(::operator new(kHeader + rounded));
  size_of(base) = rounded;
  return base + kHeader;
}

void give_back(void* block, std::size_t size) noexcept {
  if (size < kRecycledFrom) {
    ::operator delete(block);
    return;
  }
  std::byte* base = static_cast<std::byte*>(block) - kHeader;
  const std::size_t block_size = size_of(base);
  if (block_size > kMostKeptBytes) {
    ::operator delete(base);
    return;
  }
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The largest blocks are kept: they serve any smaller file as well.
  while (s.count > 0 && (s.count == kMostKeptBlocks || s.bytes + block_size > kMostKeptBytes)) {
    Kept* smallest = std::min_element(s.blocks.data(), s.blocks.data() + s.count,
                                      [](const Kept& a, const Kept& b) { return a.size < b.size; });
    if (smallest->size >= block_size) break;
    ::operator delete(smallest->base);
    s.bytes -= smallest->size;
    *smallest = s.blocks[--s.count];
  }
  if (s.count < kMostKeptBlocks && s.bytes + block_size <= kMostKeptBytes) {
    s.blocks[s.count++] = Kept{base, block_size};
    s.bytes += block_size;
  } else {
    ::operator delete(base);
  }
}

std::size_t kept_bytes() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.bytes;
}

void free_kept() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  for (std::size_t i = 0; i < s.count; ++i) ::operator delete(s.blocks[i].base);
  s.count = 0;
  s.bytes = 0;
}

}  // namespace answer_buffers

namespace {

// Streaming decode from the start, for when the recorded size is not enough;
// the buffer (the one-pass attempt's, reused) doubles as needed.
std::optional<ByteBuffer> decode_growing(std::span<const std::uint8_t> stream,
                                                        ByteBuffer out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();
  if (out.size() < 4096) out.resize(4096);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t produced = 0;
  for (;;) {
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<ByteBuffer> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t expected_size) {
  // One pass into a buffer of the recorded size. It fails alike for a stream
  // that does not decode and for one longer than recorded; the streaming
  // decode tells the two apart.
  ByteBuffer out(expected_size);
  std::size_t size = out.size();
  if (expected_size > 0 &&
      BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) == BROTLI_DECODER_RESULT_SUCCESS) {
    out.resize(size);
    return out;
  }
  return decode_growing(stream, std::move(out));
}

std::optional<ByteBuffer> EmbeddedAssets::get_file(std::string_view key) const {
  const AssetEntry* entry = table_.find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->compressed, entry->plain_size);
}

std::vector<CspHash> EmbeddedAssets::page_hashes(std::string_view key) const {
  std::vector<CspHash> hashes(script_hashes_.begin(), script_hashes_.end());
  if (const PageHashEntry* page = page_hash_map_.find(key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace tarnel
