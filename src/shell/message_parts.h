#pragma once
// A large message of the shell's own page comes over the message channel in
// parts: first its size in UTF-8 and the number of parts, then each part as a
// text. The parts are gathered into one text of that size, reserved once, so
// that the program never holds more of the message than that text and one
// part; a message whose parts do not add up is dropped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// The most UTF-16 code units of a part, as the relay counts them.
inline constexpr std::size_t kMessagePartLength = 256 * 1024;

struct GatheredMessage {
  std::string page;
  std::string document;
  std::string text;
};

class MessageParts {
 public:
  // Begins a message of `size` bytes in `parts` parts from `document` at
  // `page`, dropping one that is unfinished. Refused (nothing is reserved)
  // when `size` is over `largest` or the parts cannot hold it.
  bool begin(std::string page, std::string document, std::uint64_t size, std::uint64_t parts, std::size_t largest);

  // Adds the next part of `document`'s message: the whole message once its
  // last part has come, otherwise none. A part of no begun message, of
  // another document, or one that makes the text larger than its size (or a
  // last part that leaves it smaller) drops the message.
  std::optional<GatheredMessage> add(std::string_view document, std::string_view part);

  bool gathering() const { return parts_left_ > 0; }

 private:
  void drop();

  GatheredMessage message_;
  std::uint64_t size_ = 0;
  std::uint64_t parts_left_ = 0;
};

}  // namespace tarnel
