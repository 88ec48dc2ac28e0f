/*
 * Gathers one message from its parts. begin checks the announced size and part count and reserves
 * the text. add then appends parts of the same document until the count runs out. Any mismatch
 * calls drop, which clears all state, so the next message must start with begin.
 */
#include "shell/message_parts.h"

#include <utility>

namespace tarnel {

bool MessageParts::begin(std::string page, std::string document, std::uint64_t size, std::uint64_t parts,
                         std::size_t largest) {
  drop();
  // A part of n code units is at most 3n bytes of UTF-8 and at least one.
  if (size > largest || parts == 0 || parts > size || size > 3 * parts * kMessagePartLength) return false;
  message_.text.reserve(static_cast<std::size_t>(size));
  message_.page = std::move(page);
  message_.document = std::move(document);
  size_ = size;
  parts_left_ = parts;
  return true;
}

std::optional<GatheredMessage> MessageParts::add(std::string_view document, std::string_view part) {
  if (parts_left_ == 0) return std::nullopt;
  if (document != message_.document || part.empty() || part.size() > size_ - message_.text.size()) {
    drop();
    return std::nullopt;
  }
  message_.text.append(part);
  if (--parts_left_ > 0) return std::nullopt;
  if (message_.text.size() != size_) {
    drop();
    return std::nullopt;
  }
  GatheredMessage whole = std::move(message_);
  drop();
  return whole;
}

void MessageParts::drop() {
  message_ = GatheredMessage{};
  size_ = 0;
  parts_left_ = 0;
}

}  // namespace tarnel
