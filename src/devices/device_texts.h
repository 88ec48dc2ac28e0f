#pragma once
// The device commands' fixed texts, the forms of system error texts, and the
// JSON text of answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/device_backend.h"

namespace tarnel::devices {

inline constexpr std::string_view kInvalidKindText = "نوع چاپگر نامعتبر است";
inline constexpr std::string_view kInvalidAddressPrefix = "آدرس نامعتبر: ";
inline constexpr std::string_view kAddressSyntaxText = "invalid socket address syntax";
inline constexpr std::string_view kConnectPrefix = "اتصال به چاپگر: ";
inline constexpr std::string_view kScaleSilentText = "پاسخی از ترازو دریافت نشد";
inline constexpr std::string_view kTimedOutText = "connection timed out";
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";
// A printer that cut the connection after its system had acknowledged every
// byte: neither success nor a plain failure, since it may have printed ("the
// printer cut the connection after receiving the receipt; before printing
// again, check whether it printed").
inline constexpr std::string_view kCutAfterDeliveryText =
    "چاپگر پس از دریافت رسید اتصال را قطع کرد؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.";
// A printer that ended its own side of the connection before the receipt
// went out, and so gave no sign that it read it: "the printer closed the
// connection before receiving the receipt; before printing again, check
// whether it printed".
inline constexpr std::string_view kEndedBeforeStreamText =
    "چاپگر پیش از دریافت رسید اتصال را بست؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.";
// The message of a spooler that did not answer within SPOOLER_ANSWER_TIMEOUT.
inline constexpr std::string_view kSpoolerSilentMessage = "The print spooler did not answer.";
// Put before a spooler failure when the job may have reached the spooler and
// could not be called off: the cashier checks the printer before printing
// again ("the receipt may still print; look at the printer before printing
// it again").
inline constexpr std::string_view kMayStillPrintNote =
    "ممکن است رسید هنوز چاپ شود؛ پیش از چاپ دوباره، چاپگر را ببینید.";

// "<message> (os error <code>)".
std::string os_error_text(std::string_view message, int code);
// "connection timed out", "failed to write whole buffer", the text of a
// printer that cut the connection after taking the stream, or the system's
// text as os_error_text gives it.
std::string format_io_error(const IoError& error);
// A spooler status in the manner of a Windows error, the code as "0x" and
// eight upper-case hexadecimal digits: "<message> (0x00000406)", or the code
// alone when there is no message.
std::string spooler_error_text(std::string_view message, std::uint32_t status);
// "The print spooler did not answer. (0x00000502)": a spooler call that ran
// out of time (0x0502: CUPS's "service unavailable").
std::string spooler_silent_text();
// kMayStillPrintNote, a blank, then the failure's own text.
std::string may_still_print_text(std::string_view failure);
// "پورت {port}: {system text}".
std::string serial_open_error_text(std::string_view port, std::string_view system_text);

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, \u00xx for other
// control characters, everything else as it is. Bytes that are not UTF-8
// become U+FFFD so the answer always parses.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace tarnel::devices
