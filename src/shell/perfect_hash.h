#pragma once
// A read-only exact-match map laid out at build time: one hash of the key
// picks a bucket, the bucket's displacement pair picks the slot, and one key
// comparison decides. The build-time generator and the lookup share the hash
// below, so both sides must stay byte-for-byte identical.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel {

struct PhfHashes {
  std::uint32_t g;   // picks the bucket
  std::uint32_t f1;  // with f2 and the bucket's pair, picks the slot
  std::uint32_t f2;
};

struct PhfDisplacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

constexpr std::uint64_t phf_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Two independent 64-bit lanes over the key's bytes, read little-endian
// whatever the machine, so a table generated on one host matches the lookup
// on another.
constexpr PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key) {
  std::uint64_t a = hash_key ^ 0x243f6a8885a308d3ULL;
  std::uint64_t b = phf_mix(hash_key + 0x13198a2e03707344ULL);
  std::size_t i = 0;
  while (i < key.size()) {
    std::uint64_t chunk = 0;
    for (int k = 0; k < 8 && i < key.size(); ++k, ++i) {
      chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(key[i])) << (8 * k);
    }
    a = phf_mix(a ^ chunk);
    b = phf_mix(b + chunk * 0x9e3779b97f4a7c15ULL);
  }
  a = phf_mix(a ^ key.size());
  b = phf_mix(b ^ (static_cast<std::uint64_t>(key.size()) << 32));
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b >> 32)};
}

constexpr std::uint32_t phf_slot(const PhfHashes& h, PhfDisplacement d, std::uint32_t slots) {
  // Wrapping 32-bit arithmetic, as the generator computes it.
  return static_cast<std::uint32_t>(d.d2 + h.f1 * d.d1 + h.f2) % slots;
}

// Entry must have a `key` member convertible to std::string_view.
template <class Entry>
class PhfMap {
 public:
  constexpr PhfMap() = default;
  constexpr PhfMap(std::uint64_t hash_key, std::span<const PhfDisplacement> displacements,
                   std::span<const Entry> entries)
      : hash_key_(hash_key), displacements_(displacements), entries_(entries) {}

  // The entry whose key equals `key`, or null. No allocation, no scan.
  constexpr const Entry* find(std::string_view key) const {
    if (entries_.empty() || displacements_.empty()) return nullptr;
    PhfHashes h = phf_hash(key, hash_key_);
    PhfDisplacement d = displacements_[h.g % displacements_.size()];
    const Entry& entry = entries_[phf_slot(h, d, static_cast<std::uint32_t>(entries_.size()))];
    return std::string_view(entry.key) == key ? &entry : nullptr;
  }

  constexpr std::uint64_t hash_key() const { return hash_key_; }
  constexpr std::span<const PhfDisplacement> displacements() const { return displacements_; }
  constexpr std::span<const Entry> entries() const { return entries_; }
  constexpr std::size_t size() const { return entries_.size(); }

 private:
  std::uint64_t hash_key_ = 0;
  std::span<const PhfDisplacement> displacements_;
  std::span<const Entry> entries_;
};

}  // namespace tarnel
