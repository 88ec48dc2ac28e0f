/*
 * Compiles a glob pattern once into tokens and matches labels against it by code point.
 * compile_glob decodes the pattern with next_code_point and turns each character into a literal,
 * `?`, `*` or class token, failing on malformed UTF-8. It keeps the result in a shared Compiled.
 * matches then steps through the label with the same decoder and backtracks only to the latest
 * `*`. A pattern with no wildcard or class keeps no tokens and is compared as bytes.
 */
#include "shell/glob_pattern.h"

#include <utility>
#include <vector>

namespace tarnel {

namespace {

// Bytes that are not UTF-8 stand for themselves, as values no code point has,
// so `?` and `*` still step over them and no literal matches them.
constexpr char32_t kStrayByteBase = 0x110000;

// Decodes the code point at `i` and moves past it; false for malformed UTF-8
// (then `i` moves one byte).
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  // The lead byte's high bits give the length: 0xE2 has top nibble 0xE, so it starts a three-byte
  // sequence.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    out = kStrayByteBase + lead;
    ++i;
    return false;
  }
  char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      out = kStrayByteBase + lead;
      ++i;
      return false;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, so overlong forms are rejected: C0 80, a two-byte zero, becomes a stray
  // byte. So do values past 0x10FFFF and UTF-16 surrogates.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kStrayByteBase + lead;
    ++i;
    return false;
  }
  out = cp;
  i += length;
  return true;
}

struct Token {
  enum class Kind { Literal, AnyOne, AnyRun, Class };
  Kind kind;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t c) const {
    switch (kind) {
      case Kind::Literal: return c == literal;
      case Kind::AnyOne: return true;
      case Kind::AnyRun: return true;
      case Kind::Class:
        for (const auto& [low, high] : ranges) {
          if (c >= low && c <= high) return !negated;
        }
        return negated;
    }
    return false;
  }
};

}  // namespace

struct GlobPattern::Compiled {
  std::string text;
  // A pattern without wildcards is compared as bytes: the common case ("main").
  bool literal_only = true;
  std::vector<Token> tokens;
};

const std::string& GlobPattern::text() const { return compiled_->text; }

bool GlobPattern::matches(std::string_view label) const {
  const Compiled& c = *compiled_;
  if (c.literal_only) return label == c.text;

  // Each token but `*` takes exactly one character, so remembering the last
  // `*` and retrying it one character further is enough.
  const std::vector<Token>& tokens = c.tokens;
  std::size_t t = 0, at = 0;
  std::size_t star_token = tokens.size(), star_at = 0;
  while (at < label.size() || t < tokens.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::AnyRun) {
      star_token = t++;
      star_at = at;
      continue;
    }
    if (t < tokens.size() && at < label.size()) {
      std::size_t next = at;
      char32_t ch;
      // The result is ignored: a malformed byte still advances one byte and yields a stray value,
      // so labels need not be valid UTF-8.
      next_code_point(label, next, ch);
      if (tokens[t].accepts(ch)) {
        ++t;
        at = next;
        continue;
      }
    }
    // Backtrack: the last `*` swallows one more character and the tokens after it are retried. For
    // "a*c" on "abc", `c` fails at "b", the star takes "b", and `c` then matches.
    if (star_token == tokens.size() || star_at >= label.size()) return false;
    char32_t skipped;
    next_code_point(label, star_at, skipped);
    t = star_token + 1;
    at = star_at;
  }
  return true;
}

std::optional<GlobPattern> compile_glob(std::string_view text, std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<GlobPattern> {
    // For example "unclosed character class in pattern `[ab`".
    if (error) *error = std::move(reason) + " in pattern `" + std::string(text) + "`";
    return std::nullopt;
  };
  auto compiled = std::make_shared<GlobPattern::Compiled>();
  compiled->text = std::string(text);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    // Rejecting malformed UTF-8 here keeps stray-byte values out of every literal and range.
    if (!next_code_point(text, i, c)) return fail("invalid UTF-8");
    if (c == U'*') {
      compiled->literal_only = false;
      // A run of stars means what one star means.
      if (compiled->tokens.empty() || compiled->tokens.back().kind != Token::Kind::AnyRun) {
        compiled->tokens.push_back(Token{Token::Kind::AnyRun, 0, false, {}});
      }
    } else if (c == U'?') {
      compiled->literal_only = false;
      compiled->tokens.push_back(Token{Token::Kind::AnyOne, 0, false, {}});
    } else if (c == U'[') {
      compiled->literal_only = false;
      Token token{Token::Kind::Class, 0, false, {}};
      std::size_t k = i;
      // A `!` right after `[` negates the class.
      if (k < text.size() && text[k] == '!') {
        token.negated = true;
        ++k;
      }
      bool closed = false;
      bool first = true;
      while (k < text.size()) {
        char32_t low;
        if (!next_code_point(text, k, low)) return fail("invalid UTF-8");
        // A `]` as the class's first member is literal, so "[]a]" holds `]` and `a`.
        if (low == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t high = low;
        // `a-z`, unless the `-` is the class's last character.
        if (k + 1 < text.size() && text[k] == '-' && text[k + 1] != ']') {
          ++k;
          if (!next_code_point(text, k, high)) return fail("invalid UTF-8");
          if (high < low) return fail("reversed range");
        }
        token.ranges.emplace_back(low, high);
      }
      if (!closed) return fail("unclosed character class");
      // Resumes after the closing `]`.
      i = k;
      compiled->tokens.push_back(std::move(token));
    } else {
      compiled->tokens.push_back(Token{Token::Kind::Literal, c, false, {}});
    }
  }
  // No tokens are kept for a literal pattern, since matches compares its text directly.
  if (compiled->literal_only) compiled->tokens.clear();
  return GlobPattern(std::move(compiled));
}

}  // namespace tarnel
