#include "shell/thread_name.h"

#include <windows.h>

#include "shell/utf8.h"

namespace tarnel {
void set_os_thread_name(const std::string& name) {
  // SetThreadDescription came with Windows 10 1607; older systems keep no
  // thread names, and the program must still start there.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  const std::u16string units = utf8_to_utf16(name);
  const std::wstring wide(units.begin(), units.end());
  set_description(::GetCurrentThread(), wide.c_str());
}
}  // namespace tarnel
