#pragma once
// Glob patterns for window and web-view labels. A pattern matches a label as
// a whole and case-sensitively: `*` is any run of characters (none included),
// `?` any one character, `[...]` one character of a class (`[!...]` one not in
// it, `a-z` a range, a leading `]` or a leading or trailing `-` literal); every
// other character stands for itself. Characters are UTF-8 code points.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

class GlobPattern {
 public:
  // The pattern's text as written.
  const std::string& text() const;
  bool matches(std::string_view label) const;

  struct Compiled;

 private:
  friend std::optional<GlobPattern> compile_glob(std::string_view text, std::string* error);
  explicit GlobPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  // Shared by copies: a copy costs a reference count, never a compilation.
  std::shared_ptr<const Compiled> compiled_;
};

// None (with the reason in *error, when given) for an unclosed class, a
// reversed range or text that is not UTF-8.
std::optional<GlobPattern> compile_glob(std::string_view text, std::string* error = nullptr);

}  // namespace tarnel
