// The spooler path: the printer list and one RAW job per delivery.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "devices/windows/windows_backend.h"
#include "devices/windows/windows_error.h"
#include "shell/utf8.h"

namespace tarnel::devices::windows {
namespace {

constexpr DWORD kLocalAndConnections = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
constexpr DWORD kNameOnlyLevel = 4;

// A name with an unpaired surrogate lists with an empty name.
std::string printer_name(const wchar_t* name) {
  if (!name) return {};
  std::u16string_view units(reinterpret_cast<const char16_t*>(name));
  return utf16_to_utf8(units).value_or(std::string());
}

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

PrinterListing spooler_list_printers() {
  DWORD needed = 0;
  DWORD count = 0;
  // Sizing only: its own result does not matter, the next call decides.
  ::EnumPrintersW(kLocalAndConnections, nullptr, kNameOnlyLevel, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed, 0);
  if (!::EnumPrintersW(kLocalAndConnections, nullptr, kNameOnlyLevel, buffer.empty() ? nullptr : buffer.data(),
                       static_cast<DWORD>(buffer.size()), &needed, &count)) {
    const HRESULT error = last_windows_error();
    return PrinterListing{false, {}, format_windows_error(error)};
  }
  PrinterListing listing;
  listing.names.reserve(count);
  const auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) listing.names.push_back(printer_name(entries[i].pPrinterName));
  return listing;
}

std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data) {
  // WritePrinter counts in 32 bits: a longer stream is refused whole rather
  // than cut short.
  if (data.size() > MAXDWORD) return format_windows_error(windows_error_from_code(ERROR_ARITHMETIC_OVERFLOW));
  std::wstring name = wide(printer);
  HANDLE handle = nullptr;
  if (!::OpenPrinterW(name.data(), &handle, nullptr)) return format_windows_error(last_windows_error());

  std::wstring document = L"Tarnel Receipt";
  std::wstring data_type = L"RAW";
  DOC_INFO_1W job{document.data(), nullptr, data_type.data()};
  if (::StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&job)) == 0) {
    const HRESULT error = last_windows_error();
    ::ClosePrinter(handle);
    return format_windows_error(error);
  }
  ::StartPagePrinter(handle);
  DWORD written = 0;
  const BOOL wrote = ::WritePrinter(handle, const_cast<std::uint8_t*>(data.data()), static_cast<DWORD>(data.size()),
                                    &written);
  const HRESULT write_error = wrote ? S_OK : last_windows_error();
  ::EndPagePrinter(handle);
  ::EndDocPrinter(handle);
  ::ClosePrinter(handle);
  if (!wrote) return format_windows_error(write_error);
  return std::nullopt;
}

}  // namespace tarnel::devices::windows
