/*
 * Builds printer records from spooler names and writes them as compact JSON, one object per
 * printer inside a single array.
 */
#include "devices/printer_info.h"

#include "devices/device_texts.h"
#include "shell/utf8.h"

namespace tarnel::devices {

PrinterInfo printer_info_from_name(std::string_view spooler_name) {
  // Both fields are copied from the checked name, so an ill-formed name gives empty strings for
  // both.
  std::string name = utf8_well_formed(spooler_name) ? std::string(spooler_name) : std::string();
  std::string address = name;
  return PrinterInfo{std::move(name), "usb", std::move(address)};
}

void serialize_printer_info(const PrinterInfo& info, std::string& out) {
  out.append("{\"name\":");
  append_json_string(out, info.name);
  out.append(",\"kind\":");
  append_json_string(out, info.kind);
  out.append(",\"address\":");
  append_json_string(out, info.address);
  out.push_back('}');
}

std::string printer_list_json(const std::vector<PrinterInfo>& printers) {
  std::string out = "[";
  for (std::size_t i = 0; i < printers.size(); ++i) {
    // A comma goes before every element but the first, so one printer gives "[{…}]".
    if (i > 0) out.push_back(',');
    serialize_printer_info(printers[i], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace tarnel::devices
