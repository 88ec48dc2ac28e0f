#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <memory>
#include <new>

namespace tarnel {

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
