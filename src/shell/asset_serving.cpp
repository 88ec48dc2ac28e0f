/*
 * Turns a request address of the page origin into an embedded file and the response that carries
 * it. request_path cuts the address down to its path. resolve_embedded_file then decodes that
 * path, tries up to four table keys built by asset_key_for_path, and brotli-decodes the first
 * entry that works. content_type_for picks the type by sniffing the bytes, or else from the path's
 * extension. serve_embedded_request wraps the file in a 200 answer, or the not-found text in a 500
 * answer.
 */
#include "shell/asset_serving.h"

#include <array>
#include <cstring>

#include "shell/origins.h"
#include "shell/utf8.h"

namespace tarnel {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" followed by two hex digits becomes that byte; anything else, such as "%zz" or a "%"
// near the end, is copied as written. A decoded "%2F" is a "/" and so splits segments once the key
// is built.
std::string percent_decode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// --- Sniffing -------------------------------------------------------------

bool is_html_space(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

bool starts_with_ignoring_ascii_case(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    std::uint8_t b = bytes[i];
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
    if (b != static_cast<std::uint8_t>(prefix[i])) return false;
  }
  return true;
}

// Skips leading HTML white space, then needs a tag matched without regard to ASCII case and
// followed by a space or ">". So "  <html lang" matches, "<pre>" does not (the byte after "<P" is
// "r"), and text that is exactly "<p" does not.
bool sniff_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",  "<DIV",  "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",    "<!--"};
  std::size_t start = 0;
  while (start < bytes.size() && is_html_space(bytes[start])) ++start;
  std::span<const std::uint8_t> rest = bytes.subspan(start);
  for (std::string_view tag : kTags) {
    if (rest.size() > tag.size() && starts_with_ignoring_ascii_case(rest, tag)) {
      std::uint8_t after = rest[tag.size()];
      if (after == ' ' || after == '>') return true;
    }
  }
  return false;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The file signatures, in the order they are tried; empty when none matches.
// Only HTML and WOFF2 can match the front end's own files; the others keep a
// stray binary from being answered as a page. None of them yields plain text:
// that is left to the extension.
std::string_view sniff(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  if (b.size() >= 12 && starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b.subspan(8), "WEBP"sv)) {
    return "image/webp";
  }
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
  if (b.size() >= 8 && starts_with_bytes(b, "wOF2\x00\x01\x00\x00"sv)) return "application/font-woff";
  if (b.size() >= 8 && starts_with_bytes(b, "wOFF\x00\x01\x00\x00"sv)) return "application/font-woff";
  if (starts_with_bytes(b, "\x00asm"sv)) return "application/wasm";
  if (starts_with_bytes(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(b, "\x1f\x8b"sv)) return "application/gzip";
  if (sniff_html(b)) return "text/html";
  return {};
}

std::string_view type_for_extension(std::string_view ext) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},          {"less", "text/css"},
      {"sass", "text/css"},         {"styl", "text/css"},
      {"csv", "text/csv"},          {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},         {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},   {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Row& row : kTable) {
    if (row.ext == ext) return row.type;
  }
  return "text/html";
}

}  // namespace

// Example: "a\\.\\b//c/" gives "/a/b/c", and "" gives "/". The loop runs while pos <= size so the
// segment after the last separator is taken; pos = end + 1 then passes the end and stops it.
std::string asset_key_for_path(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    // A plain loop: find_first_of looks each character up in the set.
    std::size_t end = pos;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    std::string_view segment = path.substr(pos, end - pos);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    pos = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// A known signature wins over the extension, except for a path ending ".svg" (case matters). The
// extension is what follows the last "." of the whole path, and any extension missing from the
// table gives "text/html".
std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view path) {
  if (!ends_with(path, ".svg")) {
    std::string_view sniffed = sniff(bytes);
    if (!sniffed.empty()) return std::string(sniffed);
  }
  std::size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  return std::string(type_for_extension(ext));
}

std::variant<ResolvedFile, AssetNotFound> resolve_embedded_file(const EmbeddedAssets& assets,
                                                                 std::string_view path) {
  // One trailing "/" is dropped before decoding, so "docs/" is tried as "docs" and then as
  // "docs/index.html".
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string p = percent_decode(path);
  if (!utf8_well_formed(p)) p = utf8_lossy(p);
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }

  static constexpr std::string_view kSuffixes[] = {"", ".html", "/index.html"};
  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html", then "/index.html". A key
  // missing from the table, or whose entry fails to decompress, moves on to the next. The type is
  // judged from the requested path, not from the key that answered.
  for (int candidate = 0; candidate < 4; ++candidate) {
    std::string key = candidate == 0   ? asset_key_for_path(p)
                      : candidate < 3 ? asset_key_for_path(p + std::string(kSuffixes[candidate]))
                                      : asset_key_for_path("index.html");
    const AssetEntry* entry = assets.table().find(key);
    if (!entry) continue;
    std::optional<ByteBuffer> bytes = brotli_decode(entry->compressed, entry->plain_size);
    if (!bytes) continue;
    // Only HTML entries not flagged as UTF-8 are checked, and rewritten lossily when malformed.
    if (!entry->utf8 && ends_with(key, ".html")) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (!utf8_well_formed(text)) {
        std::string fixed = utf8_lossy(text);
        bytes->assign(fixed.begin(), fixed.end());
      }
    }
    std::string type = content_type_for(*bytes, p);
    return ResolvedFile{std::move(key), std::move(*bytes), std::move(type)};
  }
  return AssetNotFound{"asset not found: " + p};
}

// Example: origin + "/app/x.js?v=1#top" gives "/app/x.js". An address that merely begins with the
// origin's text, without a "/" after it, gives "". That empty path resolves to index.html.
std::string_view request_path(std::string_view address) {
  std::size_t end = 0;
  while (end < address.size() && address[end] != '?' && address[end] != '#') ++end;
  address = address.substr(0, end);
  std::string_view origin = kPageOrigin;
  if (address.substr(0, origin.size()) != origin) return {};
  std::string_view rest = address.substr(origin.size());
  if (!rest.empty() && rest.front() != '/') return {};
  return rest;
}

EmbeddedResponse serve_embedded_request(const EmbeddedAssets& assets, std::string_view address) {
  EmbeddedResponse response;
  auto resolved = resolve_embedded_file(assets, request_path(address));
  if (auto* file = std::get_if<ResolvedFile>(&resolved)) {
    response.status = 200;
    response.headers.reserve(2);
    response.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    response.headers.emplace_back("Content-Type", std::move(file->content_type));
    response.body = std::move(file->bytes);
  } else {
    const std::string& text = std::get<AssetNotFound>(resolved).text;
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", kPageOrigin}};
    response.body.assign(text.begin(), text.end());
  }
  return response;
}

}  // namespace tarnel
