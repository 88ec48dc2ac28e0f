/*
 * Decodes the three device commands, runs them over a DeviceBackend and turns each result into an
 * InvokeAnswer. list_printers asks the spooler, print_raw sends to the spooler for "usb" or over
 * TCP for "network", and read_scale reads one line from a serial port. dispatch_device_command
 * checks only the name and queues the request on the device thread, whose run function calls
 * dispatch_device_command_with. A network print whose wait after delivery is still pending returns
 * an Outcome with end_wait set; that wait goes to the printer-end waits, or is finished in place
 * when none are given, and the request is answered from there.
 */
#include "devices/device_commands.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "devices/device_command_thread.h"
#include "devices/device_texts.h"
#include "devices/network_target.h"
#include "devices/printer_end_waits.h"
#include "devices/printer_info.h"
#include "devices/scale_reader.h"
#include "devices/tcp_delivery.h"
#include "shell/command_args.h"

namespace tarnel::devices {
namespace {

enum class Command { None, ListPrinters, PrintRaw, ReadScale };

// Length first, then every byte: no trimming, no case folding.
Command match_command(std::string_view name) {
  // is compares only wanted.size() bytes, and the switch calls it only where name.size() equals
  // that length, so it never reads past name and a match covers the whole name.
  const auto is = [&](std::string_view wanted) {
    return std::memcmp(name.data(), wanted.data(), wanted.size()) == 0;
  };
  switch (name.size()) {
    case 13: return is("list_printers") ? Command::ListPrinters : Command::None;
    case 9: return is("print_raw") ? Command::PrintRaw : Command::None;
    case 10: return is("read_scale") ? Command::ReadScale : Command::None;
    default: return Command::None;
  }
}

InvokeAnswer success(std::string json_text) { return InvokeAnswer{InvokeAnswer::Kind::Ok, std::move(json_text)}; }
// failure quotes its text as a JSON string, while success takes JSON that is already formed, such
// as "null" or a printer list.
InvokeAnswer failure(std::string_view text) { return InvokeAnswer{InvokeAnswer::Kind::Error, json_string(text)}; }

InvokeAnswer list_printers(DeviceBackend& backend) {
  PrinterListing listing = backend.list_printers(SPOOLER_ANSWER_TIMEOUT);
  if (!listing.ok) return failure(listing.error);
  std::vector<PrinterInfo> printers;
  printers.reserve(listing.names.size());
  for (const std::string& name : listing.names) printers.push_back(printer_info_from_name(name));
  return success(printer_list_json(printers));
}

InvokeAnswer answer_of(const TcpDelivery& delivery) {
  // Only a connect failure gets kConnectPrefix; a write failure gives format_io_error's text
  // alone, for example "connection timed out".
  switch (delivery.stage) {
    case TcpDelivery::Stage::Delivered:
      return success("null");
    case TcpDelivery::Stage::Connect:
      return failure(std::string(kConnectPrefix).append(format_io_error(delivery.error)));
    case TcpDelivery::Stage::Write:
      break;
  }
  return failure(format_io_error(delivery.error));
}

// A command's answer, or the printer's wait that gives it.
struct Outcome {
  InvokeAnswer answer;
  std::unique_ptr<PrinterEndWait> end_wait;
};

Outcome print_via_tcp(DeviceBackend& backend, std::string_view address, std::span<const std::uint8_t> data) {
  std::optional<SocketAddress> target = parse_socket_address(network_target(address));
  if (!target) return {failure(std::string(kInvalidAddressPrefix).append(kAddressSyntaxText)), {}};
  TcpHandOver hand_over = hand_over_stream(backend, *target, data);
  // When a wait is returned, the answer stays default-constructed and unused; the caller answers
  // from the wait instead.
  if (hand_over.end_wait) return {{}, std::move(hand_over.end_wait)};
  return {answer_of(hand_over.answer), {}};
}

Outcome print_raw(DeviceBackend& backend, const CommandRequest& request) {
  // Arguments are checked in the order kind, address, data; the first one that is missing or wrong
  // gives its own error text, and nothing reaches the backend.
  ArgResult<std::string> kind = arg_string(request, "kind");
  if (!kind.ok()) return {failure(kind.error()), {}};
  ArgResult<std::string> address = arg_string(request, "address");
  if (!address.ok()) return {failure(address.error()), {}};
  ArgResult<ArgBytes> data = arg_bytes(request, "data");
  if (!data.ok()) return {failure(data.error()), {}};

  // kind is compared exactly, so "USB" or " usb" ends in kInvalidKindText; for "usb" the address
  // is the spooler's printer name.
  if (*kind == "usb") {
    std::optional<std::string> error = backend.print_to_spooler(*address, *data, SPOOLER_ANSWER_TIMEOUT);
    return {error ? failure(*error) : success("null"), {}};
  }
  if (*kind == "network") return print_via_tcp(backend, *address, *data);
  return {failure(kInvalidKindText), {}};
}

InvokeAnswer read_scale(DeviceBackend& backend, const CommandRequest& request) {
  ArgResult<std::string> port = arg_string(request, "port");
  if (!port.ok()) return failure(port.error());
  ArgResult<std::uint32_t> baud = arg_u32(request, "baud");
  if (!baud.ok()) return failure(baud.error());

  std::optional<std::string> line;
  {
    SerialOpen opened = backend.open_serial(*port, *baud);
    if (!opened.port) return failure(serial_open_error_text(*port, opened.error));
    line = read_scale_line(*opened.port);
  }  // the port is closed here, before the answer
  // A silent scale gives kScaleSilentText; a line that did arrive is answered as a JSON string.
  if (!line) return failure(kScaleSilentText);
  return success(json_string(*line));
}

}  // namespace

bool dispatch_device_command_with(CommandRequest request, DeviceBackend& backend, PrinterEndWaits* end_waits) {
  const Command command = match_command(request.command);
  // An unknown name is released unanswered, as in dispatch_device_command, so a direct caller gets
  // the same false.
  if (command == Command::None) {
    drop_invoke(std::move(request));
    return false;
  }
  Outcome outcome;
  switch (command) {
    case Command::ListPrinters: outcome.answer = list_printers(backend); break;
    case Command::PrintRaw: outcome = print_raw(backend, request); break;
    case Command::ReadScale: outcome.answer = read_scale(backend, request); break;
    // Unreachable after the check above; listed so that the switch names every enumerator.
    case Command::None: break;
  }
  if (!outcome.end_wait) {
    return_invoke_result(request, std::move(outcome.answer));
  } else if (!end_waits) {
    return_invoke_result(request, answer_of(outcome.end_wait->finish()));
  } else {
    // The request goes with its wait and is answered where the wait ends.
    auto waiting = std::make_shared<std::pair<CommandRequest, std::unique_ptr<PrinterEndWait>>>(
        std::move(request), std::move(outcome.end_wait));
    end_waits->hand_over([waiting] { return_invoke_result(waiting->first, answer_of(waiting->second->finish())); });
  }
  return true;
}

bool dispatch_device_command(CommandRequest request) {
  if (match_command(request.command) == Command::None) {
    drop_invoke(std::move(request));
    return false;
  }
  // Only the name is checked here; arguments are read on the device thread, where a bad argument
  // is answered as an error.
  device_command_thread().submit(std::move(request));
  return true;
}

bool dispatch_device_command_once(CommandRequest request) { return dispatch_device_command(std::move(request)); }

}  // namespace tarnel::devices
