#pragma once
// Drops onto the web view belong to the shell: it reports them to the pages
// as its own drag events instead of letting the page receive the files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  // Local paths of the dragged files (Enter and Drop).
  std::vector<std::string> paths;
  // Pointer position in the web view's client area, physical pixels (all but
  // Leave).
  double x = 0, y = 0;
};

using DragDropListener = std::function<void(const DragDropEvent&)>;

// The local file paths of a text/uri-list (RFC 2483): one URI a line,
// comment lines begin with '#'. URIs that name no local file are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace tarnel
