// The arguments reader: the library parser's value and error text for every
// text, with arrays of bytes kept as one buffer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/args_reader.h"
#include "shell/bridge_request.h"
#include "shell/command_args.h"
#include "shell/support/same_json.h"

namespace tarnel {
namespace {

using nlohmann::json;

std::string library_outcome(const std::string& text) {
  try {
    return "value " + json::parse(text).dump();
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

TEST(ArgsReader, GivesTheLibraryParsersValueOrErrorTextForEveryText) {
  std::string deep(70, '[');
  deep += "1";
  deep += std::string(70, ']');
  const std::vector<std::string> texts = {
      // values the reader takes on its own
      R"({"kind":"usb","address":"P","data":[27,64,0,255,10]})", R"({})", R"([])", R"( { "a" : [ 1 , 2 ] } )",
      "\t[\r\n1\n]\n", R"([0])", R"([[1,2],[3],[]])", R"({"a":1,"a":[2],"b":{"c":null}})", R"([-0,-1,0,7])",
      R"([999999999999999999,-999999999999999999])", R"(["\"\\\/\b\f\n\r\t","\u00e9\u0000\ud83d\ude00"])",
      "[\"نوع چاپگر\"]", R"([true,false,null])", R"("text")", R"(5)", R"([1,"2",300])", R"([255,256])",
      R"({"data":[1,2,3],"more":[1,2,-3]})", R"([1, 2 ,3 ])", deep,
      // values the library reads
      R"([1.5,1e2,2E-3,-0.0])", R"([1e400])", R"([9999999999999999999,18446744073709551616,-9223372036854775809])",
      "\xEF\xBB\xBF[1]",
      // malformed texts
      "", " ", "[", "[1", "[1,", "[1,]", "[,1]", "[01]", "[1 2]", "[00]", "[-]", "[+1]", "[1.]", "[.5]", "[1e]",
      "[1]x", "[1]]", "{", R"({"a"})", R"({"a":})", R"({"a":1,})", R"({a:1})", R"({"a" 1})", "tru", "nul", "truex",
      R"(["\x"])", R"(["\u12"])", R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])", "[\"\n\"]",
      "[\"\xC3\"]", "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"abc", std::string("[1,\0]", 5),
      "[256", "[25", "[2555]", "[1,\"a\"", "{\"a\":[1,2}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto read = read_args_json(text);
    std::string outcome;
    if (const auto* error = std::get_if<std::string>(&read)) {
      outcome = "error " + *error;
    } else {
      const json& value = std::get<json>(read);
      const json plain = holds_byte_runs(value) ? plain_json(value) : value;
      EXPECT_TRUE(test::same_json(plain, json::parse(text)));
      outcome = "value " + plain.dump();
    }
    EXPECT_EQ(outcome, library_outcome(text));
  }
}

// Long arrays are read many characters at a time: one fault anywhere in
// them, at the edge of a stretch or inside one, is answered as the library
// answers it, and the array without a fault is one buffer of its bytes.
TEST(ArgsReader, ALongByteArrayWithOneFaultAnywhereIsReadAsTheLibraryReadsIt) {
  std::vector<std::uint8_t> stream;
  std::string list;
  for (unsigned i = 0; i < 160; ++i) {
    stream.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i % 10 : i % 3 == 0 ? 10 + i % 90 : 100 + i % 156));
    if (i) list.push_back(',');
    list += std::to_string(stream.back());
  }
  const std::string head = R"({"kind":"network","data":[)";
  const std::string clean = head + list + "]}";
  const json value = std::get<json>(read_args_json(clean));
  ASSERT_TRUE(value["data"].is_binary());
  EXPECT_EQ(std::vector<std::uint8_t>(value["data"].get_binary()), stream);

  const char* const inserts[] = {" ", "0", "9", ",", "-", ".5", "e1", "\xC3\xA9", "\n", "\"a\"", "]"};
  std::size_t faults = 0;
  for (std::size_t at = 0; at <= list.size(); ++at) {
    std::vector<std::string> lists;
    for (const char* insert : inserts) lists.push_back(list.substr(0, at) + insert + list.substr(at));
    if (at < list.size()) lists.push_back(list.substr(0, at) + list.substr(at + 1));
    for (const std::string& faulty : lists) {
      const std::string text = head + faulty + "]}";
      auto read = read_args_json(text);
      std::string outcome;
      if (const auto* error = std::get_if<std::string>(&read)) {
        outcome = "error " + *error;
        ++faults;
      } else {
        const json& read_value = std::get<json>(read);
        outcome = "value " + (holds_byte_runs(read_value) ? plain_json(read_value) : read_value).dump();
      }
      ASSERT_EQ(outcome, library_outcome(text)) << "at " << at << ": " << text;
    }
  }
  EXPECT_GT(faults, list.size());
}

TEST(ArgsReader, KeepsEachArrayOfBytesAsOneBuffer) {
  auto read = read_args_json(R"({"data":[27,64,0,255],"rows":[[1,2],[1,-2],[]],"text":"x"})");
  const json& value = std::get<json>(read);
  ASSERT_TRUE(value["data"].is_binary());
  EXPECT_EQ(std::vector<std::uint8_t>(value["data"].get_binary()), (std::vector<std::uint8_t>{27, 64, 0, 255}));
  EXPECT_TRUE(value["rows"][0].is_binary());
  EXPECT_TRUE(value["rows"][1].is_array());
  EXPECT_TRUE(value["rows"][2].is_array());
  EXPECT_TRUE(holds_byte_runs(value));
  EXPECT_FALSE(holds_byte_runs(std::get<json>(read_args_json(R"({"a":[1,"2"],"b":[]})"))));
}

TEST(ArgsReader, APrintRawBodyOfAMebibyteReachesArgBytesAsOneBuffer) {
  std::vector<std::uint8_t> stream(1 << 20);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::string body = R"({"kind":"network","address":"127.0.0.1","data":[)";
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (i) body.push_back(',');
    body += std::to_string(stream[i]);
  }
  body += "]}";
  ProtocolRequest request;
  request.method = "POST";
  request.url = "ipc://localhost/print_raw";
  request.headers = {{"Content-Type", "application/json"}, {kInvokeKeyHeader, "k"}, {"Origin", "tarnel://localhost"},
                     {kCallbackIdHeader, "1"}, {kErrorIdHeader, "2"}};
  request.body.assign(body.begin(), body.end());
  auto read = read_protocol_request(request);
  ASSERT_TRUE(std::holds_alternative<ProtocolCall>(read));
  CommandRequest call;
  call.command = "print_raw";
  call.args = std::move(std::get<ProtocolCall>(read).args);
  ASSERT_TRUE(call.args.held_json()["data"].is_binary());
  auto data = arg_bytes(call, "data");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(std::vector<std::uint8_t>((*data).begin(), (*data).end()), stream);
  // Read out without a copy: the bytes are the call's own buffer.
  EXPECT_EQ((*data).bytes().data(), call.args.held_json()["data"].get_binary().data());
  // Everyone else sees the arguments as the page wrote them.
  EXPECT_EQ(call.args.json()["data"].size(), stream.size());
  EXPECT_EQ(call.args.json()["data"][1], json(stream[1]));
}

// Every argument reader answers alike whether an array of bytes is one buffer
// or one node per element.
TEST(ArgsReader, ArgumentReadersAnswerAlikeForBothForms) {
  const char* const texts[] = {
      R"({"kind":"usb","address":"P","data":[27,64]})", R"({"kind":[1],"address":"P","data":[1]})",
      R"({"kind":"usb","address":[],"data":[1]})", R"({"kind":"usb","address":"P","data":[1,256]})",
      R"({"kind":"usb","address":"P","data":[0,-1]})", R"({"kind":"usb","address":"P","data":[]})",
      R"({"kind":"usb","address":"P","data":[[1]]})", R"({"port":[9600],"baud":[255]})", R"([1,2,3])",
      R"({"port":"ttyS0","baud":[1]})",
  };
  auto outcome = [](const CommandRequest& request) {
    std::string out;
    for (const char* key : {"kind", "address", "port"}) {
      auto text = arg_string(request, key);
      out += text.ok() ? *text : text.error();
      out += '\n';
    }
    auto baud = arg_u32(request, "baud");
    out += baud.ok() ? std::to_string(*baud) : baud.error();
    auto data = arg_bytes(request, "data");
    out += data.ok() ? json(std::vector<std::uint8_t>((*data).begin(), (*data).end())).dump() : data.error();
    return out;
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CommandRequest held;
    held.command = "print_raw";
    held.args = std::get<json>(read_args_json(text));
    CommandRequest plain;
    plain.command = "print_raw";
    plain.args = json::parse(text);
    EXPECT_EQ(outcome(held), outcome(plain));
  }
}

// Each value of a call's arguments costs a node of tens of bytes: a text of
// many small values holds far more memory than its size. The reader takes at
// most a number of values in proportion to the text (a byte array counts as
// one) and refuses more before it builds them, whether it reads the text
// itself or leaves it to the library.
TEST(ArgsReader, RefusesMoreValuesThanItsBudgetBeforeBuildingThem) {
  struct Case {
    std::string text;
    std::size_t most_values;
    bool refused;
  };
  const std::string deep = std::string(65, '[') + "{}" + std::string(65, ']');
  // More values than any budget allows at least, which the reader counts
  // before it builds them.
  std::string many = "[{}";
  for (int i = 1; i < 20000; ++i) many += ",{}";
  const std::string many_bytes = R"({"a":[1,2,3],"b":)" + many + "]}";
  const std::vector<Case> cases = {
      {many + "]", 20001, false},
      {many + "]", 20000, true},
      {many_bytes, 20003, false},  // the object, a byte array, the array, 20,000 objects
      {many_bytes, 20002, true},
      {many + ",1.5]", 20002, false},  // left to the library
      {many + ",1.5]", 20001, true},
      {many + ",]", 20002, false},  // the library's error text
      {many + ",]", 20001, true},
      {many + ",\"\\x\"]", 20002, false},
      {many + ",\"\\x\"]", 20001, true},
      {R"([{},{},{}])", 4, false},                     // the array and three objects
      {R"([{},{},{},{}])", 4, true},                   //
      {R"({"a":1,"b":[2,"x"]})", 5, false},            // object, 1, array, 2, "x"
      {R"({"a":1,"b":[2,"x"]})", 4, true},             //
      {R"({"data":[1,2,3,4,5,6,7,8,9]})", 2, false},   // a byte array is one value
      {R"([{},{},{},1.5])", 4, true},                  // left to the library: counted alike
      {R"([{},{},1.5])", 4, false},                    //
      {deep, 66, false},  // 65 arrays and an object, deeper than the reader goes
      {deep, 65, true},
      {R"([{},{},{},{},)", 3, true},                   // over the budget before the error
      {R"([{},{},)", 3, false},                        // the library's error text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size() <= 80 ? c.text : c.text.substr(0, 40) + "… " + c.text.substr(c.text.size() - 20));
    SCOPED_TRACE(c.most_values);
    auto read = read_args_json(c.text, c.most_values);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), too_many_values_text(c.most_values));
      continue;
    }
    std::string outcome;
    if (const auto* error = std::get_if<std::string>(&read)) {
      outcome = "error " + *error;
    } else {
      const json& value = std::get<json>(read);
      outcome = "value " + (holds_byte_runs(value) ? plain_json(value) : value).dump();
    }
    EXPECT_EQ(outcome, library_outcome(c.text));
  }
}

// A body of 3 MB holding a million empty objects, as a page of the shell's
// own may send, is refused with the text; a print_raw body twice its size is
// read.
TEST(ArgsReader, ABodyOfAMillionEmptyObjectsIsRefusedAndAByteArrayOfTheSameSizeIsNot) {
  std::string objects = "[";
  for (int i = 0; i < 1000000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  auto refused = read_args_json(objects);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), too_many_values_text(args_value_budget(objects.size())));

  std::string bytes = R"({"kind":"network","address":"127.0.0.1:9100","data":[)";
  for (int i = 0; i < 2000000; ++i) bytes += i ? ",1" : "1";
  bytes += "]}";
  auto read = read_args_json(bytes);
  ASSERT_TRUE(std::holds_alternative<json>(read));
  EXPECT_EQ(std::get<json>(read)["data"].get_binary().size(), 2000000u);
}

// Reads `text` with the process's data held to `margin` bytes above what it
// uses, and ends with 0 when it is refused with `refusal`. Running out of
// memory aborts.
[[noreturn]] void exit_refused_within(const std::string& text, const std::string& refusal, std::size_t margin) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t data_kib = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) == 0) data_kib = std::stoul(line.substr(7));
  }
  const rlim_t most = data_kib * 1024 + margin;
  const rlimit limit{most, most};
  if (data_kib == 0 || setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(2);
  auto read = read_args_json(text);
  const auto* error = std::get_if<std::string>(&read);
  std::_Exit(error != nullptr && *error == refusal ? 0 : 1);
}

// Refusing a text over its budget builds few of its values: with the
// process's data held to 4 MiB above what it uses, 16 MiB of empty objects
// (a budget of 131,072 values, some 10 MiB once built) is refused rather
// than ended for want of memory.
TEST(ArgsReaderDeathTest, ATextOverItsBudgetIsRefusedBeforeItsValuesAreBuilt) {
  std::string objects = "[{}";
  while (objects.size() < 16 * 1024 * 1024) objects += ",{}";
  objects += "]";
  const std::string refusal = too_many_values_text(args_value_budget(objects.size()));
  EXPECT_EXIT(exit_refused_within(objects, refusal, 4 * 1024 * 1024), ::testing::ExitedWithCode(0), "");
}

TEST(ArgsReader, AMalformedBodyIsAnsweredWithTheLibrarysText) {
  for (const char* body : {"[1,", R"({"data":[1,2)", "{\"data\":[1,01]}"}) {
    SCOPED_TRACE(body);
    ProtocolRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/print_raw";
    request.headers = {{"Content-Type", "application/json"}, {kInvokeKeyHeader, "k"}, {"Origin", "tarnel://localhost"},
                       {kCallbackIdHeader, "1"}, {kErrorIdHeader, "2"}};
    request.body.assign(body, body + std::char_traits<char>::length(body));
    auto read = read_protocol_request(request);
    ASSERT_TRUE(std::holds_alternative<ProtocolAnswer>(read));
    const auto& answer = std::get<ProtocolAnswer>(read);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ("error " + answer.body, library_outcome(body));
  }
}

}  // namespace
}  // namespace tarnel
