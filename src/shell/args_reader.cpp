#include "shell/args_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "shell/utf8.h"

namespace tarnel {
namespace {

using nlohmann::json;

// Deeper values go to the library, whose parser needs no call stack for them.
constexpr int kMaxDepth = 64;
// Whole numbers of up to 18 digits fit 64 bits whatever they are; longer
// ones, which may turn into floating point, go to the library.
constexpr std::ptrdiff_t kMaxWholeDigits = 18;
// Text bytes per value allowed, and the fewest values any text may hold.
constexpr std::size_t kTextBytesPerValue = 128;
constexpr std::size_t kFewestValuesAllowed = 16384;
// A byte array's buffer is zero-filled this many bytes ahead of the writing.
constexpr std::size_t kByteRunStep = 64 * 1024;

unsigned digit_value(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

template <class Text>
void append_utf8(Text& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// A word of the text, its first character in the lowest byte.
template <class Word>
Word load_little_endian(const char* at) {
  Word word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, sizeof word);
  } else {
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
      word |= static_cast<Word>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
  }
  return word;
}

constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;

// The top bit of each byte of `word` that is not `c`: a byte that is not 0
// after the XOR carries into its top bit when 0x7F is added to its low seven.
std::uint64_t bytes_other_than(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kEachByte * static_cast<unsigned char>(c));
  return (((x & ~kTopBits) + ~kTopBits) | x) & kTopBits;
}

// The top bit of each byte of `word` that is not a digit: after the XOR the
// digits are 0 to 9, and 0x76 carries anything more into the top bit.
std::uint64_t bytes_not_digits(std::uint64_t word) {
  const std::uint64_t x = word ^ (kEachByte * '0');
  return (((x & ~kTopBits) + kEachByte * 0x76) | x) & kTopBits;
}

// Bit i of the result is the top bit of byte i.
unsigned gather_top_bits(std::uint64_t top_bits) {
  return static_cast<unsigned>((top_bits * 0x0002040810204081u) >> 56);
}

// The value of an element of one to three digits at `start`, whose first
// four characters (as far as they belong to the text) are `word`; more than
// 255 for a leading zero or a value over 255. Written without branches: with
// random bytes, neither the length nor the digits can be foretold.
unsigned byte_value(const char* start, std::size_t length, std::uint32_t word) {
  // The digits as 0 to 9, moved up so that the last one is the third byte.
  const std::uint32_t digits = (word ^ 0x30303030u) << (8 * (3 - length));
  const unsigned value = (digits & 0xFFu) * 100 + ((digits >> 8) & 0xFFu) * 10 + ((digits >> 16) & 0xFFu);
  const unsigned leading_zero = static_cast<unsigned>(length > 1) & static_cast<unsigned>(start[0] == '0');
  return value | (leading_zero << 8);
}

// The buffer of a byte array being read: reserved for the most elements its
// text can hold but filled a step at a time, so that only the pages written
// to are ever touched; it becomes the binary node itself.
class ByteRun {
 public:
  explicit ByteRun(std::size_t most) : most_(most) {
    bytes_.reserve(most_);
    restart();
  }
  // Nothing written, for another reading of the same text.
  void restart() { bytes_.resize(std::min(most_, kByteRunStep)); }
  // Where the bytes after `put` (nullptr: the first) go, with room for
  // `count` more of them, or as many as the most leaves.
  std::uint8_t* room(std::uint8_t* put, std::size_t count) {
    const std::size_t written = put == nullptr ? 0 : static_cast<std::size_t>(put - bytes_.data());
    if (bytes_.size() - written < count && bytes_.size() < most_) {
      bytes_.resize(std::min(most_, std::max(written + count, bytes_.size() + kByteRunStep)));
    }
    return bytes_.data() + written;
  }
  // The bytes written end before `put`.
  void end_at(std::uint8_t* put) { bytes_.resize(static_cast<std::size_t>(put - bytes_.data())); }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::size_t most_;
  std::vector<std::uint8_t> bytes_;
};

// Stands for a value, a text or a byte array in a reading that only counts
// the values: whatever is put into it is dropped.
class Nothing {
 public:
  Nothing() = default;
  explicit Nothing(std::size_t) {}
  Nothing(const Nothing&) = delete;
  Nothing& operator=(const Nothing&) { return *this; }
  template <class T>
  Nothing& operator=(T&&) {
    return *this;
  }
  void append(std::string_view) {}
  void push_back(char) {}
  // As a byte array's buffer: room for the bytes of one block at a time,
  // written over by the next.
  void restart() {}
  std::uint8_t* room(std::uint8_t*, std::size_t) { return scratch_; }
  void end_at(std::uint8_t*) {}

 private:
  // No reading asks for room for more than 64 bytes at once.
  std::uint8_t scratch_[64];
};

// A strict JSON reader for the common forms of arguments. Every read_ member
// returns false when the text is left to the library: something it does not
// take on its own, or something malformed, whose error text is the library's.
// Value is json, or Nothing for a reading that builds nothing and decides
// exactly as the building one does: a text over the budget is known to be
// before any of its values are built.
template <class Value>
class StrictReader {
  static constexpr bool kBuilds = std::is_same_v<Value, json>;
  using Text = std::conditional_t<kBuilds, std::string, Nothing>;
  using Run = std::conditional_t<kBuilds, ByteRun, Nothing>;

 public:
  StrictReader(std::string_view text, std::size_t most_values)
      : at_(text.data()), end_(text.data() + text.size()), values_left_(most_values) {}

  bool read_document(Value& out) {
    skip_space();
    if (!read_value(out, 0)) return false;
    skip_space();
    return at_ == end_;
  }
  // Whether reading stopped at a value over the budget.
  bool over_budget() const { return over_budget_; }

 private:
  void skip_space() {
    while (at_ != end_ && is_space(*at_)) ++at_;
  }

  bool next_is(char c) const { return at_ != end_ && *at_ == c; }

  bool read_value(Value& out, int depth) {
    if (at_ == end_) return false;
    if (values_left_ == 0) {
      over_budget_ = true;
      return false;
    }
    --values_left_;
    switch (*at_) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        Text text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return read_word("true", json(true), out);
      case 'f':
        return read_word("false", json(false), out);
      case 'n':
        return read_word("null", json(nullptr), out);
      default:
        return read_whole_number(out);
    }
  }

  bool read_word(std::string_view word, json value, Value& out) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_object(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    if constexpr (kBuilds) out = json::object();
    skip_space();
    if (next_is('}')) {
      ++at_;
      return true;
    }
    while (true) {
      if (!next_is('"')) return false;
      Text key;
      if (!read_string(key)) return false;
      skip_space();
      if (!next_is(':')) return false;
      ++at_;
      skip_space();
      // A name given twice keeps its last value, as with the library.
      if (!read_value(member(out, key), depth)) return false;
      skip_space();
      if (next_is(',')) {
        ++at_;
        skip_space();
        continue;
      }
      if (!next_is('}')) return false;
      ++at_;
      return true;
    }
  }

  static json& member(json& object, const std::string& key) { return object[key]; }
  static Nothing& member(Nothing& object, const Nothing&) { return object; }

  bool read_array(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    skip_space();
    if (next_is(']')) {
      ++at_;
      if constexpr (kBuilds) out = json::array();
      return true;
    }
    const char* first = at_;
    if (read_byte_run(out)) return true;
    at_ = first;
    if constexpr (kBuilds) out = json::array();
    while (true) {
      if (!read_value(next_element(out), depth)) return false;
      skip_space();
      if (next_is(',')) {
        ++at_;
        skip_space();
        continue;
      }
      if (!next_is(']')) return false;
      ++at_;
      return true;
    }
  }

  static json& next_element(json& array) {
    auto& items = array.get_ref<json::array_t&>();
    items.emplace_back();
    return items.back();
  }
  static Nothing& next_element(Nothing& array) { return array; }

  // The elements of a non-empty array up to its "]" when every one is a
  // whole number from 0 to 255: one binary node. Reading stops at the first
  // element that is anything else; the array is then read again as usual.
  bool read_byte_run(Value& out) {
    if (at_ == end_ || digit_value(*at_) > 9) return false;
    // Such an array holds no other "]": the first one ends it, and stops
    // every scan below, so none needs to look for the end of the text.
    const auto* close = static_cast<const char*>(std::memchr(at_, ']', static_cast<std::size_t>(end_ - at_)));
    if (close == nullptr) return false;
    // Each element takes a digit and all but the last a comma.
    Run run(static_cast<std::size_t>(close - at_) / 2 + 1);
    if (!read_packed_byte_run(close, run)) {
      run.restart();
      if (!read_spaced_byte_run(run)) return false;
    }
    at_ = close + 1;
    if constexpr (kBuilds) out = json::binary(run.take());
    return true;
  }

  // The elements up to `close` as pages write them: each in its shortest
  // form, a single comma between two, nothing else. Anything else gives
  // false, and the general reading below takes the text or refuses it. The
  // text is looked at 64 characters at a time: the commas first, as a mask,
  // then each element between two of them, so that no element's reading
  // waits for the one before it (random bytes have one to three digits,
  // which no branch foretells).
  bool read_packed_byte_run(const char* close, Run& run) const {
    const char* start = at_;
    const char* block = at_;
    std::uint8_t* put = run.room(nullptr, 0);
    while (block != close) {
      const std::size_t size = std::min<std::size_t>(64, static_cast<std::size_t>(close - block));
      std::uint64_t commas = 0;
      if (size == 64) {
        std::uint64_t strays = 0;
        for (int w = 0; w < 8; ++w) {
          const std::uint64_t word = load_little_endian<std::uint64_t>(block + 8 * w);
          const std::uint64_t not_comma = bytes_other_than(word, ',');
          strays |= not_comma & bytes_not_digits(word);
          commas |= static_cast<std::uint64_t>(gather_top_bits(~not_comma & kTopBits)) << (8 * w);
        }
        if (strays != 0) return false;
      } else {
        for (std::size_t i = 0; i < size; ++i) {
          if (block[i] == ',') commas |= std::uint64_t{1} << i;
          else if (digit_value(block[i]) > 9) return false;
        }
      }
      put = run.room(put, 64);
      for (; commas != 0; commas &= commas - 1) {
        const char* comma = block + std::countr_zero(commas);
        const auto length = static_cast<std::size_t>(comma - start);
        if (length - 1 > 2) return false;
        const unsigned value = byte_value(start, length, element_word(start, length));
        if (value > 255) return false;
        *put++ = static_cast<std::uint8_t>(value);
        start = comma + 1;
      }
      block += size;
    }
    // The last element, ended by the "]": only its own characters are read.
    const auto length = static_cast<std::size_t>(close - start);
    if (length - 1 > 2) return false;
    const unsigned value = byte_value(start, length, element_word(start, length));
    if (value > 255) return false;
    put = run.room(put, 1);
    *put++ = static_cast<std::uint8_t>(value);
    run.end_at(put);
    return true;
  }

  // The four characters from an element's first, as one word; those past
  // the end of the text are 0. Only the element's own characters count.
  std::uint32_t element_word(const char* start, std::size_t length) const {
    if (end_ - start >= 4) return load_little_endian<std::uint32_t>(start);
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < length; ++i) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(start[i])) << (8 * i);
    }
    return word;
  }

  // The elements one at a time, with spaces around the commas allowed.
  bool read_spaced_byte_run(Run& run) const {
    std::uint8_t* put = run.room(nullptr, 0);
    const char* at = at_;
    while (true) {
      unsigned value = digit_value(at[0]);
      if (value > 9) return false;
      unsigned digit = digit_value(at[1]);
      if (value == 0 || digit > 9) {
        at += 1;
      } else {
        value = value * 10 + digit;
        digit = digit_value(at[2]);
        if (digit > 9) {
          at += 2;
        } else {
          value = value * 10 + digit;
          at += 3;
          if (value > 255) return false;
        }
      }
      put = run.room(put, 1);
      *put++ = static_cast<std::uint8_t>(value);
      // A leading zero, a fourth digit, a fraction or an exponent leave
      // something other than a separator here.
      while (is_space(*at)) ++at;
      if (*at == ',') {
        ++at;
        while (is_space(*at)) ++at;
        continue;
      }
      if (*at != ']') return false;
      run.end_at(put);
      return true;
    }
  }

  // "-"? then "0" or a digit run without a leading zero, with no fraction or
  // exponent after it.
  bool read_whole_number(Value& out) {
    const bool negative = next_is('-');
    if (negative) ++at_;
    const char* digits = at_;
    if (at_ == end_ || digit_value(*at_) > 9) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && digit_value(*at_) <= 9) ++at_;
    }
    if (at_ != end_ && (digit_value(*at_) <= 9 || *at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    if (at_ - digits > kMaxWholeDigits) return false;
    std::uint64_t value = 0;
    for (const char* c = digits; c != at_; ++c) value = value * 10 + digit_value(*c);
    if (negative) {
      out = json(static_cast<json::number_integer_t>(-static_cast<std::int64_t>(value)));
    } else {
      out = json(static_cast<json::number_unsigned_t>(value));
    }
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    if (end_ - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = *at_;
      std::uint32_t nibble;
      if (c >= '0' && c <= '9') nibble = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') nibble = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') nibble = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      out = out * 16 + nibble;
    }
    return true;
  }

  bool read_string(Text& out) {
    ++at_;
    while (true) {
      const char* run = at_;
      while (at_ != end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++at_;
      }
      if (at_ == end_) return false;
      // Neither '"' nor '\\' can sit inside a UTF-8 sequence, so checking each
      // run alone checks the whole text.
      const std::string_view plain(run, static_cast<std::size_t>(at_ - run));
      if (!utf8_well_formed(plain)) return false;
      out.append(plain);
      const char c = *at_++;
      if (c == '"') return true;
      if (c != '\\' || at_ == end_) return false;
      switch (*at_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code_point = 0;
          if (!read_hex4(code_point)) return false;
          if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* at_;
  const char* end_;
  std::size_t values_left_;
  bool over_budget_ = false;
};

// Walks a text with the library's own parser, building nothing: whether it
// holds more values than allowed, or else the library's error text if it is
// malformed.
class ValueCounter : public nlohmann::json_sax<json> {
 public:
  explicit ValueCounter(std::size_t most_values) : values_left_(most_values) {}

  bool null() override { return take(); }
  bool boolean(bool) override { return take(); }
  bool number_integer(number_integer_t) override { return take(); }
  bool number_unsigned(number_unsigned_t) override { return take(); }
  bool number_float(number_float_t, const string_t&) override { return take(); }
  bool string(string_t&) override { return take(); }
  bool binary(binary_t&) override { return take(); }
  bool start_object(std::size_t) override { return take(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return take(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  bool over_budget() const { return over_budget_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool take() {
    if (values_left_ == 0) {
      over_budget_ = true;
      return false;
    }
    --values_left_;
    return true;
  }
  std::size_t values_left_;
  bool over_budget_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::size_t args_value_budget(std::size_t text_size) {
  return std::max(kFewestValuesAllowed, text_size / kTextBytesPerValue);
}

std::string too_many_values_text(std::size_t most_values) {
  return "the arguments hold more than " + std::to_string(most_values) +
         " values (a byte array counts as one): too many for the size of the call";
}

std::variant<nlohmann::json, std::string> read_args_json(std::string_view text) {
  return read_args_json(text, args_value_budget(text.size()));
}

std::variant<nlohmann::json, std::string> read_args_json(std::string_view text, std::size_t most_values) {
  {
    // The first reading builds no more values than any text may hold; a text
    // that holds more is counted, building nothing, before it is built in
    // full, so that a text over its budget is refused having built few.
    const std::size_t first_most = std::min(most_values, kFewestValuesAllowed);
    json value;
    StrictReader<json> reader(text, first_most);
    if (reader.read_document(value)) return value;
    bool over_budget = reader.over_budget();
    if (over_budget && first_most < most_values) {
      value = json();
      Nothing nothing;
      StrictReader<Nothing> counter(text, most_values);
      const bool counted = counter.read_document(nothing);
      over_budget = counter.over_budget();
      // Otherwise the building reading fails where the counting one did, and
      // the text goes to the library.
      if (counted) {
        StrictReader<json> full(text, most_values);
        if (full.read_document(value)) return value;
      }
    }
    if (over_budget) return too_many_values_text(most_values);
  }
  ValueCounter counter(most_values);
  json::sax_parse(text.begin(), text.end(), &counter);
  if (counter.over_budget()) return too_many_values_text(most_values);
  if (counter.error()) return *counter.error();
  try {
    return json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

namespace {

bool holds_byte_runs_within(const json& value, int depth) {
  if (value.is_binary()) return true;
  if (depth > kMaxDepth || !value.is_structured()) return false;
  for (const json& item : value) {
    if (holds_byte_runs_within(item, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool holds_byte_runs(const nlohmann::json& value) { return holds_byte_runs_within(value, 0); }

nlohmann::json plain_json(const nlohmann::json& value) {
  if (value.is_binary()) {
    json items = json::array();
    auto& out = items.get_ref<json::array_t&>();
    const auto& bytes = value.get_binary();
    out.reserve(bytes.size());
    for (std::uint8_t byte : bytes) out.emplace_back(static_cast<json::number_unsigned_t>(byte));
    return items;
  }
  if (value.is_array()) {
    json items = json::array();
    for (const json& item : value) items.push_back(plain_json(item));
    return items;
  }
  if (value.is_object()) {
    json members = json::object();
    for (const auto& [name, item] : value.items()) members[name] = plain_json(item);
    return members;
  }
  return value;
}

}  // namespace tarnel
