#pragma once
// One listed printer and the JSON text of the printer list.
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::devices {

struct PrinterInfo {
  std::string name;
  std::string kind;
  std::string address;
  bool operator==(const PrinterInfo&) const = default;
};

// A spooler printer: kind "usb", address a copy of the name. A name that is
// not valid UTF-8 is not repaired: it lists as an empty name and address.
PrinterInfo printer_info_from_name(std::string_view spooler_name);

// Appends {"name":…,"kind":…,"address":…} with no white space.
void serialize_printer_info(const PrinterInfo& info, std::string& out);
// The answer of list_printers: a JSON array, "[]" when empty.
std::string printer_list_json(const std::vector<PrinterInfo>& printers);

}  // namespace tarnel::devices
