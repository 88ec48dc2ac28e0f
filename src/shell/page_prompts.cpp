#include "shell/page_prompts.h"

#include "shell/utf8.h"

namespace tarnel {
namespace {

// Latin text (an origin, a file name) inside a Persian sentence keeps its own
// direction between these marks (first-strong isolate … pop isolate).
std::string isolated(std::string_view text) { return "\u2068" + std::string(text) + "\u2069"; }

std::string what_is_asked(PermissionKind kind, std::string_view detail) {
  switch (kind) {
    case PermissionKind::Location: return "می‌خواهد موقعیت مکانی شما را بداند";
    case PermissionKind::Notifications: return "می‌خواهد اعلان نشان دهد";
    case PermissionKind::Camera: return "می‌خواهد از دوربین استفاده کند";
    case PermissionKind::Microphone: return "می‌خواهد از میکروفون استفاده کند";
    case PermissionKind::CameraAndMicrophone: return "می‌خواهد از دوربین و میکروفون استفاده کند";
    case PermissionKind::ScreenSharing: return "می‌خواهد صفحهٔ نمایش شما را ببیند";
    case PermissionKind::PointerLock: return "می‌خواهد نشانگر ماوس را در صفحه قفل و پنهان کند";
    case PermissionKind::DeviceList: return "می‌خواهد فهرست دوربین‌ها و میکروفون‌های این دستگاه را ببیند";
    case PermissionKind::MediaKeySystem:
      return "می‌خواهد برای پخش محتوای محافظت‌شده از سامانهٔ " + isolated(detail) + " استفاده کند";
    case PermissionKind::StorageAccess:
      return "می‌خواهد در صفحه‌های " + isolated(detail) + " به داده‌های ذخیره‌شدهٔ خود دسترسی داشته باشد";
    case PermissionKind::ClipboardRead: return "می‌خواهد محتوای کلیپ‌بورد را بخواند";
    case PermissionKind::Unknown: break;
  }
  return "می‌خواهد به یکی از امکانات این دستگاه دسترسی داشته باشد";
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first `limit` bytes of `text` or fewer, never cutting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

PermissionPrompt permission_prompt(PermissionKind kind, std::string_view origin, std::string_view detail) {
  PermissionPrompt prompt;
  prompt.title = "درخواست دسترسی";
  const std::string asker = origin.empty() ? std::string("این صفحه") : isolated(origin);
  // A right-to-left mark first: toolkits that take a paragraph's direction
  // from its first strong letter (GTK's labels do, looking inside isolates)
  // would otherwise lay the sentence out from the origin's Latin letters.
  prompt.question = "\u200F" + asker + " " + what_is_asked(kind, detail) + ".";
  prompt.allow = "اجازه بده";
  prompt.deny = "اجازه نده";
  return prompt;
}

std::string save_file_name(std::string_view suggested) {
  constexpr std::size_t kMaxBytes = 255;      // a file name on the usual Linux file systems
  constexpr std::size_t kMaxExtension = 32;   // longer "extensions" are part of the name
  const std::string text = utf8_lossy(suggested);
  std::string_view last(text);
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last.remove_prefix(slash + 1);

  std::string name;
  for (char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    name += c;
  }
  // Blanks and dots at either end go: a leading dot would hide the file, a
  // trailing one is lost on some file systems.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(" .") - first + 1);

  if (name.size() > kMaxBytes) {
    std::string_view extension;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
      extension = std::string_view(name).substr(dot);
    }
    const std::string_view stem = utf8_prefix(std::string_view(name).substr(0, name.size() - extension.size()),
                                              kMaxBytes - extension.size());
    name = std::string(stem) + std::string(extension);
  }
  return name;
}

std::string download_finished_text(std::string_view file_name) {
  return "بارگیری " + isolated(file_name) + " تمام شد.";
}

std::string download_failed_text(std::string_view file_name) {
  return "بارگیری " + isolated(file_name) + " ناموفق بود.";
}

std::string find_matches_text(std::string_view search, unsigned matches) {
  if (search.empty()) return {};
  if (matches == 0) return "پیدا نشد";
  if (matches > kFindMaxMatches) return "بیش از " + persian_digits(kFindMaxMatches) + " مورد";
  return persian_digits(matches) + " مورد";
}

std::string persian_digits(unsigned long long number) {
  static constexpr const char* kDigits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  const std::string latin = std::to_string(number);
  std::string out;
  for (char digit : latin) out += kDigits[digit - '0'];
  return out;
}

}  // namespace tarnel
