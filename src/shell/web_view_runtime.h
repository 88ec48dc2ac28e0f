#pragma once
// The notice shown when the web view's runtime cannot be found, and the
// start-up error that follows it.

namespace tarnel {

// Text of the fatal start-up error after "Failed to setup app: ".
inline constexpr const char* kRuntimeMissingError =
    "runtime error: Could not find the webview runtime, make sure it is installed";

// The error dialog: title, then three parts separated by blank lines; the
// second ends with a link whose text is its address.
inline constexpr const char* kRuntimeMissingTitle = "Error";
inline constexpr const char* kRuntimeMissingLine1 = "Could not find the WebKitGTK runtime (WebKitGTK 4.1).";
inline constexpr const char* kRuntimeMissingLine2 =
    "Make sure it is installed (the libwebkit2gtk-4.1-0 package) or download it from ";
inline constexpr const char* kRuntimeDownloadUrl = "https://packages.debian.org/libwebkit2gtk-4.1-0";
inline constexpr const char* kRuntimeMissingLine3 =
    "You may have it installed in another location, but it is not available to this program.";

}  // namespace tarnel
