/*
 * Turns a text/uri-list into local file paths. Lines are split on '\n', with a trailing '\r'
 * trimmed, and empty or '#' lines are skipped. Each remaining URI goes through local_path. It
 * accepts a case-insensitive file scheme with an empty or localhost authority and decodes percent
 * escapes. A malformed escape, an encoded NUL or another host drops that URI only.
 */
#include "shell/drag_drop.h"

#include <cctype>

namespace tarnel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file: URI on this machine, or empty.
std::string local_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return {};
  }
  uri.remove_prefix(scheme.size());
  // The authority: empty or "localhost"; another host is not a local file.
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return {};
  uri.remove_prefix(slash);

  std::string path;
  path.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // An escape needs two more characters. "%4" at the end of the URI drops the whole URI.
    if (i + 2 >= uri.size()) return {};
    const int high = hex_value(uri[i + 1]), low = hex_value(uri[i + 2]);
    if (high < 0 || low < 0) return {};
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return {};  // no path holds a NUL
    path += decoded;
    i += 2;
  }
  return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // A last line without '\n' consumes the rest of the list.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string path = local_path(line);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace tarnel
