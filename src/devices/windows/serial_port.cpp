// COM ports: opened for this process alone, raw 8N1 without flow control,
// DTR and RTS held inactive, reads bounded by the comm time-outs.
#include <windows.h>

#include "devices/scale_reader.h"
#include "devices/windows/windows_backend.h"
#include "devices/windows/windows_error.h"
#include "shell/utf8.h"

namespace tarnel::devices::windows {
namespace {

static_assert(sizeof(DCB) == 28, "GetCommState is given the 28-byte DCB");

// Returns at once with what is waiting, else with the first byte to come,
// else with nothing after ReadTotalTimeoutConstant.
COMMTIMEOUTS read_timeouts(std::chrono::milliseconds wait) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(wait.count());
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(SCALE_READ_TIMEOUT.count());
  return timeouts;
}

class WindowsSerialPort final : public SerialPort {
 public:
  explicit WindowsSerialPort(HANDLE handle) : handle_(handle) {}
  ~WindowsSerialPort() override { ::CloseHandle(handle_); }
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  SerialRead read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) override {
    // The port waits SCALE_READ_TIMEOUT as it was opened; only a shorter
    // wait, near the end of an attempt's time, changes it.
    if (wait != timeout_) {
      COMMTIMEOUTS timeouts = read_timeouts(wait);
      if (!::SetCommTimeouts(handle_, &timeouts)) return {SerialRead::Kind::Failed, 0};
      timeout_ = wait;
    }
    DWORD got = 0;
    if (!::ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
      return {SerialRead::Kind::Failed, 0};
    }
    if (got == 0) return {SerialRead::Kind::TimedOut, 0};
    return {SerialRead::Kind::Bytes, got};
  }

 private:
  HANDLE handle_;
  std::chrono::milliseconds timeout_ = SCALE_READ_TIMEOUT;
};

void set_line(DCB& dcb, std::uint32_t baud) {
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = 0x00;
  dcb.EofChar = 0x1A;
}

}  // namespace

std::wstring serial_device_name(const std::string& port) {
  const std::u16string units = utf8_to_utf16(port);
  std::wstring name(units.begin(), units.end());
  if (!port.empty() && port.front() == '\\') return name;
  return L"\\\\.\\" + name;
}

SerialOpen open_serial_port(const std::string& port, std::uint32_t baud) {
  const std::wstring name = serial_device_name(port);
  // No sharing: while the scale is read nobody else may hold the port.
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SerialOpen{nullptr, port_error_text(::GetLastError())};

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  COMMTIMEOUTS timeouts = read_timeouts(SCALE_READ_TIMEOUT);
  bool set_up = ::GetCommState(handle, &dcb);
  if (set_up) {
    set_line(dcb, baud);
    set_up = ::SetCommState(handle, &dcb) && ::SetCommTimeouts(handle, &timeouts);
  }
  if (!set_up) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return SerialOpen{nullptr, port_error_text(error)};
  }
  return SerialOpen{std::make_unique<WindowsSerialPort>(handle), {}};
}

}  // namespace tarnel::devices::windows
