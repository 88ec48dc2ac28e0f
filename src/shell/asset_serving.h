#pragma once
// Answering the web view's requests to the page origin from the embedded
// front end. No platform header: the host hands in the request address and
// turns the answer into its web view's response.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/embedded_assets.h"

namespace tarnel {

// The file a path is answered with.
struct ResolvedFile {
  std::string key;  // the table key that found it
  ByteBuffer bytes;
  std::string content_type;
};

struct AssetNotFound {
  std::string text;  // "asset not found: " + the path
};

struct EmbeddedResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  ByteBuffer body;
};

// The table key of a path: "/" and "\" both separate segments; empty and "."
// segments are dropped, ".." stays. "/" + the segments joined with "/".
std::string asset_key_for_path(std::string_view path);

// The path's file: the path itself, then with ".html", then with
// "/index.html", and last "/index.html", the first that decodes.
std::variant<ResolvedFile, AssetNotFound> resolve_embedded_file(const EmbeddedAssets& assets, std::string_view path);

// The content type of the bytes answered for `path`: sniffed from the bytes
// first (".svg" skips that), then from the path's extension.
std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view path);

// The path part of a request address: query and fragment cut, the page origin
// removed; "" for an address outside the page origin.
std::string_view request_path(std::string_view address);

// The whole answer to one request address of the page origin.
EmbeddedResponse serve_embedded_request(const EmbeddedAssets& assets, std::string_view address);

}  // namespace tarnel
