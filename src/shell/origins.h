#pragma once
// The addresses under which the shell serves its pages and takes page calls.
// They stay the same from one version to the next: the pages' stored data
// (local storage, indexed database) belong to the page origin.

namespace tarnel {

// Pages: tarnel://localhost/<path>
inline constexpr const char* kPageScheme = "tarnel";
inline constexpr const char* kPageHost = "localhost";
inline constexpr const char* kPageOrigin = "tarnel://localhost";
inline constexpr const char* kStartPageUrl = "tarnel://localhost/index.html";

// Page calls (the command bridge's protocol transport): ipc://localhost/<command>
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcBaseUrl = "ipc://localhost/";

}  // namespace tarnel
