#pragma once
// What the window says and decides when a page asks for something that the
// web view leaves to the program on this desktop: a permission, a download,
// a search of the page. The toolkit side shows it; nothing here is stored.
#include <string>
#include <string_view>

namespace tarnel {

// What a page asks to use.
enum class PermissionKind {
  Location,
  Notifications,
  Camera,
  Microphone,
  CameraAndMicrophone,
  ScreenSharing,
  PointerLock,
  DeviceList,      // the names of the cameras and microphones
  MediaKeySystem,  // a decryption system for protected media
  StorageAccess,   // an embedded site's own stored data
  ClipboardRead,
  Unknown,
};

// What the prompt shows; the answer buttons are Allow and Deny.
struct PermissionPrompt {
  std::string title;
  std::string question;
  std::string allow;
  std::string deny;
};

// `origin` is the asking page's origin (empty when it has none, as for a
// `data:` page); `detail` is the media key system's name, or the site whose
// pages embed the asker for StorageAccess.
PermissionPrompt permission_prompt(PermissionKind kind, std::string_view origin, std::string_view detail = {});

// The save dialog's texts.
inline constexpr const char* kSaveDialogTitle = "ذخیرهٔ فایل";
inline constexpr const char* kSaveButton = "ذخیره";
inline constexpr const char* kCancelButton = "انصراف";

// The name the save dialog proposes for a download: the last part of the
// suggested name, without control characters, never hidden, "." or "..",
// at most 255 bytes with its extension kept; "download" when nothing is left.
std::string save_file_name(std::string_view suggested);

// The notice once a download has ended.
std::string download_finished_text(std::string_view file_name);
std::string download_failed_text(std::string_view file_name);
inline constexpr const char* kCloseNotice = "بستن";

// The find bar's texts.
inline constexpr const char* kFindPlaceholder = "جستجو در صفحه";
inline constexpr const char* kFindPrevious = "مورد قبلی";
inline constexpr const char* kFindNext = "مورد بعدی";
inline constexpr const char* kFindClose = "بستن";
// The most matches the find bar counts and highlights.
inline constexpr unsigned kFindMaxMatches = 1000;
// How many matches the page holds; `matches` above kFindMaxMatches means
// more than that. Empty for an empty search.
std::string find_matches_text(std::string_view search, unsigned matches);

// A number in Persian digits.
std::string persian_digits(unsigned long long number);

}  // namespace tarnel
