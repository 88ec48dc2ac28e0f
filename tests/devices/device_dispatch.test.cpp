// The handler's contract over a backend that touches nothing: which names it
// takes, the argument texts, the order of decoding, and that no device is
// reached before every argument has decoded.
#include <gtest/gtest.h>

#include "devices/device_commands.h"
#include "devices/device_texts.h"
#include "devices/support/fake_backend.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::make_request;
using testing::Recorded;

// Pairs whether the handler claimed the command name with the recorder its answer goes to; each
// `Dispatched` makes its own `Recorded`, so every case starts with `answered` false and no earlier
// answer can leak into it.
struct Dispatched {
  bool taken = false;
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
};

// Wraps the command and arguments in a request that answers into `out.recorded`, and hands it to
// `dispatch_device_command_with` with the given backend; the tests read the recorded answer right
// after this returns, without waiting on it.
Dispatched dispatch(FakeBackend& backend, std::string command, InvokeArgs args) {
  Dispatched out;
  out.taken = dispatch_device_command_with(make_request(std::move(command), std::move(args), out.recorded), backend);
  return out;
}

// Builds arguments from JSON text, as the bridge would after parsing a page's
// body, so numbers keep the JSON reader's own types.
json args(std::string_view text) { return json::parse(text); }

// The arguments are valid for `print_raw` with kind "usb", so a decline here cannot come from
// decoding: only the name decides, and a declined name must neither answer nor make any system
// call.
TEST(DeviceDispatch, DeclinesEveryOtherNameWithoutAnsweringOrRunning) {
  // The three byte counts match those of "list_printers", "print_raw" and "read_scale", so these
  // names differ from served ones by a single letter's case, and a check on length alone would not
  // reject them.
  const char* names[] = {
      "List_printers", "LIST_PRINTERS", " list_printers", "list_printers ", "list_printersX", "list_printers\n",
      "list_printerz",  // 13 bytes
      "print_RAW",      // 9 bytes
      "read_scalE",     // 10 bytes
      "print_raw_",     "read_scale_x", "list_printer", "", "plugin:process|exit",
  };
  // A fresh backend per name keeps `system_calls()` counting only this one dispatch.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    FakeBackend backend;
    Dispatched d = dispatch(backend, name, args(R"({"kind":"usb","address":"Q","data":[1]})"));
    EXPECT_FALSE(d.taken);
    EXPECT_FALSE(d.recorded->answered);
    EXPECT_EQ(backend.system_calls(), 0);
  }
}

// An object with wrongly typed keys, an array and a bytes payload all give the same listing, so
// `list_printers` never decodes its arguments and can never fail on them.
TEST(DeviceDispatch, ListPrintersIgnoresItsArgumentsWhateverTheirForm) {
  const InvokeArgs forms[] = {json::object(), args(R"({"port":3,"kind":[],"x":{"y":null}})"), json::array(),
                              std::vector<std::uint8_t>{1, 2, 3}};
  for (const InvokeArgs& form : forms) {
    FakeBackend backend;
    // A name with a space and non-Latin letters must come back unescaped and unchanged, both as
    // `name` and as `address`.
    backend.listing.names = {"Kitchen", "چاپگر صندوق"};
    Dispatched d = dispatch(backend, "list_printers", form);
    ASSERT_TRUE(d.taken);
    ASSERT_TRUE(d.recorded->answered);
    EXPECT_EQ(d.recorded->answer.kind, InvokeAnswer::Kind::Ok);
    // The body is compact JSON text in the backend's order, each entry with kind "usb" and the
    // queue name repeated as its address.
    EXPECT_EQ(std::get<std::string>(d.recorded->answer.body),
              R"([{"name":"Kitchen","kind":"usb","address":"Kitchen"},)"
              R"({"name":"چاپگر صندوق","kind":"usb","address":"چاپگر صندوق"}])");
    EXPECT_EQ(backend.list_calls, 1);
    // The backend records the bound passed with each spooler call; a single entry equal to
    // `SPOOLER_ANSWER_TIMEOUT` shows one call with that bound.
    EXPECT_EQ(backend.spooler_timeouts, std::vector<std::chrono::milliseconds>{SPOOLER_ANSWER_TIMEOUT});
  }
}

// Each row fails in decoding: the answer is the argument error, and nothing
// reached the system.
struct ArgumentCase {
  // Labels the case in the trace; `text` below is the whole expected error, prefix included.
  const char* what;
  const char* command;
  InvokeArgs arguments;
  const char* text;
};

// Keys decode in a fixed order, port then baud for `read_scale`, kind then address then data for
// `print_raw`, and the first failure names its key. In the first row the port is missing and baud
// is "fast", yet the error names port, so baud is never read. 4294967296 is one above the u32
// maximum, and 96e2 is read as a float and shown as 9600.0. Kind "fax" decodes as a string, so the
// element 256 fails first. A bytes payload fails on the first key.
TEST(DeviceDispatch, ArgumentErrorsNameTheFirstFailingKeyAndRunNothing) {
  const ArgumentCase cases[] = {
      {"read_scale without port, with a faulty baud", "read_scale", args(R"({"baud":"fast"})"),
       "invalid args `port` for command `read_scale`: command read_scale missing required key port"},
      {"keys are case-sensitive", "read_scale", args(R"({"Port":"ttyS0","baud":9600})"),
       "invalid args `port` for command `read_scale`: command read_scale missing required key port"},
      {"arguments that are not a record", "read_scale", args(R"(["ttyS0",9600])"),
       "invalid args `port` for command `read_scale`: command read_scale missing required key port"},
      {"port as a number", "read_scale", args(R"({"port":3,"baud":9600})"),
       "invalid args `port` for command `read_scale`: invalid type: integer `3`, expected a string"},
      {"port as null", "read_scale", args(R"({"port":null,"baud":9600})"),
       "invalid args `port` for command `read_scale`: invalid type: null, expected a string"},
      {"baud missing", "read_scale", args(R"({"port":"ttyS0"})"),
       "invalid args `baud` for command `read_scale`: command read_scale missing required key baud"},
      {"baud above u32", "read_scale", args(R"({"port":"ttyS0","baud":4294967296})"),
       "invalid args `baud` for command `read_scale`: invalid value: integer `4294967296`, expected u32"},
      {"baud negative", "read_scale", args(R"({"port":"ttyS0","baud":-1})"),
       "invalid args `baud` for command `read_scale`: invalid value: integer `-1`, expected u32"},
      {"baud with a fraction", "read_scale", args(R"({"port":"ttyS0","baud":9600.5})"),
       "invalid args `baud` for command `read_scale`: invalid type: floating point `9600.5`, expected u32"},
      {"baud with an exponent", "read_scale", args(R"({"port":"ttyS0","baud":96e2})"),
       "invalid args `baud` for command `read_scale`: invalid type: floating point `9600.0`, expected u32"},
      {"baud as text", "read_scale", args(R"({"port":"ttyS0","baud":"9600"})"),
       "invalid args `baud` for command `read_scale`: invalid type: string \"9600\", expected u32"},
      {"baud as a boolean", "read_scale", args(R"({"port":"ttyS0","baud":true})"),
       "invalid args `baud` for command `read_scale`: invalid type: boolean `true`, expected u32"},
      {"baud as a list", "read_scale", args(R"({"port":"ttyS0","baud":[9600]})"),
       "invalid args `baud` for command `read_scale`: invalid type: sequence, expected u32"},
      {"baud as a record", "read_scale", args(R"({"port":"ttyS0","baud":{}})"),
       "invalid args `baud` for command `read_scale`: invalid type: map, expected u32"},
      {"read_scale sent as raw bytes", "read_scale", std::vector<std::uint8_t>{0x7b, 0x7d},
       "invalid args `port` for command `read_scale`: command read_scale expected a value for key port "
       "but the IPC call used a bytes payload"},
      {"print_raw without kind, with a faulty data", "print_raw", args(R"({"address":"Q","data":[256]})"),
       "invalid args `kind` for command `print_raw`: command print_raw missing required key kind"},
      {"kind as a number", "print_raw", args(R"({"kind":1,"address":"Q","data":[]})"),
       "invalid args `kind` for command `print_raw`: invalid type: integer `1`, expected a string"},
      {"an invalid kind without address", "print_raw", args(R"({"kind":"fax","data":[1]})"),
       "invalid args `address` for command `print_raw`: command print_raw missing required key address"},
      {"an invalid kind and an element 256", "print_raw", args(R"({"kind":"fax","address":"Q","data":[1,256]})"),
       "invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8"},
      {"a negative element", "print_raw", args(R"({"kind":"usb","address":"Q","data":[0,-1]})"),
       "invalid args `data` for command `print_raw`: invalid value: integer `-1`, expected u8"},
      {"an element with a fraction", "print_raw", args(R"({"kind":"usb","address":"Q","data":[1.5]})"),
       "invalid args `data` for command `print_raw`: invalid type: floating point `1.5`, expected u8"},
      {"an element with an exponent", "print_raw", args(R"({"kind":"usb","address":"Q","data":[1e1]})"),
       "invalid args `data` for command `print_raw`: invalid type: floating point `10.0`, expected u8"},
      {"the first failing element decides", "print_raw", args(R"({"kind":"usb","address":"Q","data":[1,"2",300]})"),
       "invalid args `data` for command `print_raw`: invalid type: string \"2\", expected u8"},
      {"data as text", "print_raw", args(R"({"kind":"usb","address":"Q","data":"\u001b@"})"),
       "invalid args `data` for command `print_raw`: invalid type: string \"\\u{1b}@\", expected a sequence"},
      {"data as a record", "print_raw", args(R"({"kind":"usb","address":"Q","data":{"0":27}})"),
       "invalid args `data` for command `print_raw`: invalid type: map, expected a sequence"},
      {"print_raw sent as raw bytes", "print_raw", std::vector<std::uint8_t>{27, 64},
       "invalid args `kind` for command `print_raw`: command print_raw expected a value for key kind "
       "but the IPC call used a bytes payload"},
  };
  // `taken` is true even though decoding fails: the name is served, and the argument error is its
  // answer.
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBackend backend;
    Dispatched d = dispatch(backend, c.command, c.arguments);
    ASSERT_TRUE(d.taken);
    ASSERT_TRUE(d.recorded->is_error());
    EXPECT_EQ(d.recorded->error_text(), c.text);
    EXPECT_EQ(backend.system_calls(), 0);
  }
}

// The error names a long text by its head and size, so that it does not
// carry the page's megabytes back to it; a short one is quoted whole.
TEST(DeviceDispatch, ALongTextInPlaceOfTheStreamIsNamedByItsHeadAndSize) {
  // "a" plus 33 two-byte letters gives 67 bytes; the 32nd letter spans bytes 63 and 64, so a
  // 64-byte head would split it, and the head stops at 63 bytes instead.
  std::string persian = "a";
  for (int i = 0; i < 33; ++i) persian += "ب";
  // Each newline is named by its two-character escape; the head covers 64 source bytes, so 64
  // escapes, while the size stays 100.
  std::string escaped_newlines;
  for (int i = 0; i < 64; ++i) escaped_newlines += "\\n";
  const std::string prefix = "invalid args `data` for command `print_raw`: invalid type: string \"";
  // `named` is the expected text after the opening quote, up to the ", expected a sequence" that
  // every case ends with.
  const struct {
    const char* what;
    std::string data;
    std::string named;
  } cases[] = {
      {"64 bytes, quoted whole", std::string(64, 'x'), std::string(64, 'x') + "\""},
      {"65 bytes", std::string(65, 'x'), std::string(64, 'x') + "…\" of 65 bytes"},
      {"10 MiB", std::string(10 * 1024 * 1024, 'x'), std::string(64, 'x') + "…\" of 10485760 bytes"},
      {"a cut inside a character falls before it", persian, persian.substr(0, 63) + "…\" of 67 bytes"},
      {"escapes count as the bytes they stand for", std::string(100, '\n'), escaped_newlines + "…\" of 100 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBackend backend;
    // The stream is given as a JSON string where a sequence of bytes is expected, so decoding
    // fails on `data` after kind and address have passed.
    Dispatched d = dispatch(backend, "print_raw", json{{"kind", "usb"}, {"address", "Q"}, {"data", c.data}});
    ASSERT_TRUE(d.recorded->is_error());
    EXPECT_EQ(d.recorded->error_text(), prefix + c.named + ", expected a sequence");
    EXPECT_EQ(backend.system_calls(), 0);
  }
}

// 0 and 4294967295 are the two ends of u32; both must reach the serial open as they are, and the
// one scripted line lets the read finish so the answer is that line as a JSON string.
TEST(DeviceDispatch, BaudAtTheEdgesOfU32ReachesThePortUnchanged) {
  for (std::uint32_t baud : {0u, 9600u, 4294967295u}) {
    FakeBackend backend;
    backend.scale_script = {{SerialRead::Kind::Bytes, "1.5\n"}};
    Dispatched d = dispatch(backend, "read_scale", json{{"port", "ttyUSB0"}, {"baud", baud}});
    ASSERT_EQ(backend.serial_opens.size(), 1u);
    EXPECT_EQ(backend.serial_opens[0], std::make_pair(std::string("ttyUSB0"), baud));
    EXPECT_EQ(std::get<std::string>(d.recorded->answer.body), "\"1.5\"");
  }
}

// Case, surrounding spaces, the empty string and an unknown word are all refused with
// `kInvalidKindText`. Address and data are valid, so this check runs only once every argument has
// decoded, and no device is reached.
TEST(DeviceDispatch, KindIsComparedByteForByteOnlyAfterEveryArgumentDecoded) {
  for (const char* kind : {"USB", " usb", "usb ", "Network", "", "serial"}) {
    SCOPED_TRACE(kind);
    FakeBackend backend;
    Dispatched d = dispatch(backend, "print_raw", json{{"kind", kind}, {"address", "Q"}, {"data", {1, 2}}});
    ASSERT_TRUE(d.recorded->is_error());
    EXPECT_EQ(d.recorded->error_text(), kInvalidKindText);
    EXPECT_EQ(backend.system_calls(), 0);
  }
}

// The queue name is passed verbatim, quotes included, and all 256 byte values arrive in order;
// success answers the JSON text "null".
TEST(DeviceDispatch, UsbPrintsTheWholeStreamToTheNamedQueueAndAnswersNull) {
  std::vector<std::uint8_t> stream(256);
  for (int i = 0; i < 256; ++i) stream[i] = static_cast<std::uint8_t>(i);
  FakeBackend backend;
  Dispatched d = dispatch(backend, "print_raw", json{{"kind", "usb"}, {"address", "Kitchen \"1\""}, {"data", stream}});
  ASSERT_TRUE(d.recorded->answered);
  EXPECT_EQ(d.recorded->answer.kind, InvokeAnswer::Kind::Ok);
  EXPECT_EQ(std::get<std::string>(d.recorded->answer.body), "null");
  ASSERT_EQ(backend.spooler_jobs.size(), 1u);
  EXPECT_EQ(backend.spooler_jobs[0].first, "Kitchen \"1\"");
  EXPECT_EQ(backend.spooler_jobs[0].second, stream);
  EXPECT_EQ(backend.spooler_timeouts, std::vector<std::chrono::milliseconds>{SPOOLER_ANSWER_TIMEOUT});

  // An empty data array is not refused before the spooler: it still reaches the backend as one job
  // with no bytes, and the spooler's own text comes back unchanged.
  FakeBackend failing;
  failing.spooler_error = "The printer or class does not exist. (0x00000406)";
  d = dispatch(failing, "print_raw", json{{"kind", "usb"}, {"address", "nope"}, {"data", json::array()}});
  ASSERT_TRUE(d.recorded->is_error());
  EXPECT_EQ(d.recorded->error_text(), "The printer or class does not exist. (0x00000406)");
  ASSERT_EQ(failing.spooler_jobs.size(), 1u);
  EXPECT_TRUE(failing.spooler_jobs[0].second.empty());
}

TEST(DeviceDispatch, NetworkAddressesGetTheDefaultPortAndAreNeverLookedUp) {
  struct Case {
    const char* address;
    std::uint16_t port;  // 0: the address error, nothing contacted
  };
  // Per this table, only a numeric IPv4 address gets 9100 when it has no port, and a bracketed
  // IPv6 address is taken only with a port. Host names, leading zeros, surrounding spaces and a
  // port above 65535 are all refused, with nothing resolved or contacted.
  const Case cases[] = {
      {"192.168.1.50", 9100}, {"192.168.1.50:6001", 6001}, {"[fe80::1]:9100", 9100},
      {"printer.local", 0},   {"printer.local:9100", 0},   {"fe80::1", 0},
      {"[fe80::1]", 0},       {"", 0},                     {" 192.168.1.50", 0},
      {"192.168.1.50 ", 0},   {"192.168.1.001", 0},        {"192.168.1.50:65536", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    FakeBackend backend;
    Dispatched d = dispatch(backend, "print_raw", json{{"kind", "network"}, {"address", c.address}, {"data", {27, 64}}});
    // Every refused address gives the same text, a fixed prefix followed by the parse error,
    // whichever part of the address was wrong.
    if (c.port == 0) {
      ASSERT_TRUE(d.recorded->is_error());
      EXPECT_EQ(d.recorded->error_text(), "آدرس نامعتبر: invalid socket address syntax");
      EXPECT_EQ(backend.system_calls(), 0);
    } else {
      EXPECT_EQ(std::get<std::string>(d.recorded->answer.body), "null");
      ASSERT_EQ(backend.socket_sends.size(), 1u);
      EXPECT_EQ(backend.socket_sends[0].first.port, c.port);
      EXPECT_EQ(backend.socket_sends[0].second, (std::vector<std::uint8_t>{27, 64}));
      // The connection attempt is bounded at 4 seconds, recorded by the backend for the single
      // send.
      EXPECT_EQ(backend.connect_timeouts[0], std::chrono::seconds(4));
    }
  }
}

// Only a failure while connecting gets the connection prefix; a failure while sending is the bare
// I/O text. OS errors read "message (os error N)", and a timeout or a short write has its own
// fixed text.
TEST(DeviceDispatch, NetworkFailuresCarryThePrefixOnlyForTheConnection) {
  struct Case {
    bool at_connect;
    IoError error;
    const char* text;
  };
  const Case cases[] = {
      {true, {IoError::Kind::TimedOut, 0, {}}, "اتصال به چاپگر: connection timed out"},
      {true, {IoError::Kind::Os, 111, "Connection refused"}, "اتصال به چاپگر: Connection refused (os error 111)"},
      {false, {IoError::Kind::Os, 32, "Broken pipe"}, "Broken pipe (os error 32)"},
      {false, {IoError::Kind::WriteZero, 0, {}}, "failed to write whole buffer"},
  };
  for (const Case& c : cases) {
    FakeBackend backend;
    (c.at_connect ? backend.connect_error : backend.send_error) = c.error;
    Dispatched d = dispatch(backend, "print_raw", json{{"kind", "network"}, {"address", "10.0.0.9"}, {"data", json::array({1})}});
    ASSERT_TRUE(d.recorded->is_error());
    EXPECT_EQ(d.recorded->error_text(), c.text);
  }
}

// The first line's surrounding spaces and its "\r\n" are trimmed away, and the second scripted
// line is never used, since one line is the answer.
TEST(DeviceDispatch, ScaleAnswersTheTrimmedLineAfterThePortIsClosed) {
  FakeBackend backend;
  backend.scale_script = {{SerialRead::Kind::Bytes, "  12.50 kg\r\n"}, {SerialRead::Kind::Bytes, "99\n"}};
  bool closed_at_answer = false;
  auto recorded = std::make_shared<Recorded>();
  CommandRequest request = make_request("read_scale", json{{"port", "COM3"}, {"baud", 9600}}, recorded);
  // The replacement channel samples `port_closed` at the moment of answering, which proves the
  // port was closed before the answer was sent, not merely by the time dispatch returned.
  request.answer = AnswerChannel([&, recorded](InvokeAnswer answer) {
    closed_at_answer = backend.port_closed;
    recorded->answered = true;
    recorded->answer = std::move(answer);
  });
  ASSERT_TRUE(dispatch_device_command_with(std::move(request), backend));
  EXPECT_TRUE(closed_at_answer);
  EXPECT_EQ(recorded->body(), json("12.50 kg"));
}

// An open failure is the port name behind a fixed prefix, followed by the OS text; a scale that
// never answers gets its own fixed text, and its port is still closed.
TEST(DeviceDispatch, ScaleFailuresAreItsTwoTexts) {
  FakeBackend missing;
  missing.serial_open_error = "No such file or directory (os error 2)";
  Dispatched d = dispatch(missing, "read_scale", json{{"port", "COM3"}, {"baud", 9600}});
  ASSERT_TRUE(d.recorded->is_error());
  EXPECT_EQ(d.recorded->error_text(), "پورت COM3: No such file or directory (os error 2)");

  FakeBackend silent;  // every read times out at once
  d = dispatch(silent, "read_scale", json{{"port", "ttyS0"}, {"baud", 9600}});
  ASSERT_TRUE(d.recorded->is_error());
  EXPECT_EQ(d.recorded->error_text(), "پاسخی از ترازو دریافت نشد");
  EXPECT_TRUE(silent.port_closed);
}

// A default `FakeBackend` lists no queues, which answers "[]" rather than an error; a listing
// failure passes the spooler's text through unchanged.
TEST(DeviceDispatch, ListingAnswersAnEmptyArrayOrTheSpoolerText) {
  FakeBackend empty;
  Dispatched d = dispatch(empty, "list_printers", json::object());
  EXPECT_EQ(std::get<std::string>(d.recorded->answer.body), "[]");

  FakeBackend failing;
  failing.listing.ok = false;
  failing.listing.error = "Bad file descriptor (0x00000502)";
  d = dispatch(failing, "list_printers", json::object());
  ASSERT_TRUE(d.recorded->is_error());
  EXPECT_EQ(d.recorded->error_text(), "Bad file descriptor (0x00000502)");
}

// Unlike the other tests, this entry takes no backend and answers later: a served command is
// awaited with `wait()`. A declined name returns false and leaves the same recorder unanswered.
TEST(DeviceDispatch, OnceEntryServesAndDeclinesLikeTheHandler) {
  auto recorded = std::make_shared<Recorded>();
  EXPECT_FALSE(dispatch_device_command_once(make_request("list_printer", json::object(), recorded)));
  EXPECT_FALSE(recorded->answered);
  // Served without reaching any device: the decoding fails first.
  EXPECT_TRUE(dispatch_device_command_once(make_request("read_scale", json::object(), recorded)));
  ASSERT_TRUE(recorded->wait());
  ASSERT_TRUE(recorded->is_error());
  EXPECT_EQ(recorded->error_text(),
            "invalid args `port` for command `read_scale`: command read_scale missing required key port");
}

}  // namespace
}  // namespace tarnel::devices
