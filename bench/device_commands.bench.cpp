// print_raw's costs beside baselines measured in the same run:
// - reading its arguments (kind, address and the byte list) out of the call
//   as the bridge's arguments reader gives it, against that reader's reading
//   of the same JSON text, for 64 KiB, 1 MiB and 8 MiB streams sent as arrays
//   of numbers;
// - delivering a stream over loopback TCP, against the same steps written
//   plainly with blocking calls and no bound: connect, send loop, every byte
//   acknowledged (looked at without pause), end of our stream, wait for the
//   printer's end of its stream, close; each iteration
//   lasts until the receiving end has read the whole stream;
// - what the grace after the last acknowledgement costs a receipt (64 KiB)
//   to a printer that reads everything and keeps its connection open,
//   against one that closes it as soon as it has read everything;
// - ten such receipts handed to the device thread at once, against one
//   alone, and a receipt behind them to a printer that closes, against a
//   receipt alone to it.
// How long a device command takes in the program, from the page's call to
// its answer, is measured in the program itself (bench/bridge.bench.mjs).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_backend.h"
#include "devices/device_command_thread.h"
#include "devices/device_commands.h"
#include "devices/printer_end_waits.h"
#include "devices/tcp_delivery.h"
#include "shell/args_reader.h"
#include "shell/command_args.h"
#include "support/print_raw_call.h"
#include "support/ratio_reporter.h"

namespace {

// The bridge's own reading of a call's JSON text (the arguments reader, which
// keeps the byte list as one buffer).
void BM_ReadCallText(benchmark::State& state) {
  const std::string& text = tarnel::bench::print_raw_call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto read = tarnel::read_args_json(text);
    if (!std::holds_alternative<nlohmann::json>(read)) {
      state.SkipWithError("the call's text was not read");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCallText)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_DecodePrintRawArgs(benchmark::State& state) {
  tarnel::CommandRequest request;
  request.command = "print_raw";
  request.args = std::get<nlohmann::json>(
      tarnel::read_args_json(tarnel::bench::print_raw_call_text(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) {
    if (!tarnel::bench::read_print_raw_args(state, request, static_cast<std::size_t>(state.range(0)))) return;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodePrintRawArgs)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// A loopback printer that takes every connection and reads it to its end;
// then closes it, or keeps it open until the printer goes.
class Sink {
 public:
  explicit Sink(bool keeps_open = false) : keeps_open_(keeps_open) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    address_ = address;
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  const sockaddr_in& address() const { return address_; }

  // Waits until `count` connections have been read to their end.
  void wait_for(long count) {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_ >= count; });
  }

 private:
  void serve() {
    std::vector<char> buffer(1 << 20);
    while (!stop_) {
      pollfd pending{fd_, POLLIN, 0};
      if (::poll(&pending, 1, 50) != 1) continue;
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      while (::recv(peer, buffer.data(), buffer.size(), 0) > 0) {
      }
      if (keeps_open_) {
        kept_.push_back(peer);
      } else {
        ::close(peer);
      }
      {
        std::lock_guard lock(mutex_);
        ++done_;
      }
      done_cv_.notify_all();
    }
    for (int peer : kept_) ::close(peer);
  }
  bool keeps_open_;
  std::vector<int> kept_;
  int fd_;
  sockaddr_in address_{};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  long done_ = 0;
  std::thread thread_;
};

std::vector<std::uint8_t> stream(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

void BM_PlainBlockingDelivery(benchmark::State& state) {
  Sink sink;
  const std::vector<std::uint8_t> bytes = stream(static_cast<std::size_t>(state.range(0)));
  long sent = 0;
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sink.address()), sizeof(sockaddr_in)) != 0) {
      state.SkipWithError("connect failed");
      ::close(fd);
      return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // As the delivery ends: every byte acknowledged (looked at without pause),
    // our end of stream, then the printer's.
    int unacknowledged = 0;
    while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) std::this_thread::yield();
    ::shutdown(fd, SHUT_WR);
    char rest[256];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
    sink.wait_for(++sent);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_NetworkDelivery(benchmark::State& state) {
  Sink sink;
  const std::vector<std::uint8_t> bytes = stream(static_cast<std::size_t>(state.range(0)));
  tarnel::devices::SocketAddress target;
  target.ip = {127, 0, 0, 1};
  target.port = ntohs(sink.address().sin_port);
  tarnel::devices::DeviceBackend& backend = tarnel::devices::system_device_backend();
  long sent = 0;
  for (auto _ : state) {
    auto delivery = tarnel::devices::deliver_over_tcp(backend, target, bytes);
    if (delivery.stage != tarnel::devices::TcpDelivery::Stage::Delivered) {
      state.SkipWithError("delivery failed");
      return;
    }
    sink.wait_for(++sent);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The delivery and its plain form take turns, five rounds a size, so that
// other work on the machine weighs on both alike; the median round counts.
void register_deliveries() {
  for (const int size : {1 << 20, 8 << 20}) {
    for (int round = 0; round < 5; ++round) {
      benchmark::RegisterBenchmark("BM_PlainBlockingDelivery", BM_PlainBlockingDelivery)
          ->Arg(size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_NetworkDelivery", BM_NetworkDelivery)
          ->Arg(size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// One receipt to a printer that closes the connection once it has read
// everything (arg 0) or keeps it open (arg 1); the time is the command's,
// until its answer.
void BM_ReceiptDelivery(benchmark::State& state) {
  Sink sink(state.range(0) == 1);
  const std::vector<std::uint8_t> bytes = stream(64 << 10);
  tarnel::devices::SocketAddress target;
  target.ip = {127, 0, 0, 1};
  target.port = ntohs(sink.address().sin_port);
  tarnel::devices::DeviceBackend& backend = tarnel::devices::system_device_backend();
  for (auto _ : state) {
    auto delivery = tarnel::devices::deliver_over_tcp(backend, target, bytes);
    if (delivery.stage != tarnel::devices::TcpDelivery::Stage::Delivered) {
      state.SkipWithError("delivery failed");
      return;
    }
  }
}
BENCHMARK(BM_ReceiptDelivery)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten 64 KiB receipts handed to a device thread at once, each to a printer
// that keeps its connection open, and a 1 KiB receipt to a printer that
// closes it behind them; the time is from handing them over until the last
// of the ten answers (arg 0), or until the one behind answers (arg 1).
void BM_ReceiptsTogether(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Sink keeping(true);
  Sink closing;
  tarnel::devices::PrinterEndWaits end_waits;
  tarnel::devices::DeviceCommandThread thread([&](tarnel::CommandRequest request) {
    tarnel::devices::dispatch_device_command_with(std::move(request), tarnel::devices::system_device_backend(),
                                                  &end_waits);
  });
  const auto args = [](const Sink& sink, std::size_t size) {
    return nlohmann::json{{"kind", "network"},
                          {"address", "127.0.0.1:" + std::to_string(ntohs(sink.address().sin_port))},
                          {"data", stream(size)}};
  };
  const nlohmann::json receipt = args(keeping, 64 << 10);
  const nlohmann::json behind = args(closing, 1 << 10);
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable came;
    int left = 11;
    Clock::time_point last_receipt;
    Clock::time_point behind_answered;
    const auto request = [&](const nlohmann::json& call_args, bool is_behind) {
      tarnel::CommandRequest r;
      r.command = "print_raw";
      r.args = call_args;
      r.answer = tarnel::AnswerChannel([&, is_behind](tarnel::InvokeAnswer) {
        std::lock_guard lock(mutex);
        (is_behind ? behind_answered : last_receipt) = Clock::now();
        --left;
        came.notify_all();
      });
      return r;
    };
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i) thread.submit(request(receipt, false));
    thread.submit(request(behind, true));
    std::unique_lock lock(mutex);
    came.wait(lock, [&] { return left == 0; });
    const Clock::time_point end = state.range(0) == 0 ? last_receipt : behind_answered;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_ReceiptsTogether)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  register_deliveries();
  tarnel::bench::RatioReporter reporter;
  if (!tarnel::bench::run_benchmarks(argc, argv, reporter)) return 1;

  std::printf("\nreading print_raw's arguments out of the call, against the bridge's reading of its JSON text:\n");
  for (const char* size : {"65536", "1048576", "8388608"}) {
    const double parse = reporter.find(std::string("BM_ReadCallText/") + size);
    const double decode = reporter.find(std::string("BM_DecodePrintRawArgs/") + size);
    if (parse > 0 && decode > 0) {
      std::printf("  %8s bytes  reading the text %.3f ms; the arguments out of it %.6f ms, x%.2g of the reading\n", size,
                  parse, decode, decode / parse);
    }
  }
  std::printf(
      "network delivery over loopback, against the same steps as plain blocking calls without bounds (time ratio; "
      "1.0 is equal):\n");
  for (const char* size : {"1048576", "8388608"}) {
    const double plain = reporter.median(std::string("BM_PlainBlockingDelivery/") + size + "/real_time");
    const double delivery = reporter.median(std::string("BM_NetworkDelivery/") + size + "/real_time");
    if (plain > 0 && delivery > 0) std::printf("  %8s bytes  x%.2f\n", size, delivery / plain);
  }
  const double closes = reporter.find("BM_ReceiptDelivery/0/iterations:5/real_time");
  const double keeps_open = reporter.find("BM_ReceiptDelivery/1/iterations:5/real_time");
  if (closes > 0 && keeps_open > 0) {
    std::printf("a 64 KiB receipt to a printer that keeps its connection open, against one that closes it:\n");
    std::printf("  %.1f ms against %.1f ms: the grace adds %.1f ms (x%.0f)\n", keeps_open, closes, keeps_open - closes,
                keeps_open / closes);
  }
  const double ten = reporter.find("BM_ReceiptsTogether/0/iterations:3/manual_time");
  const double behind = reporter.find("BM_ReceiptsTogether/1/iterations:3/manual_time");
  if (ten > 0 && keeps_open > 0) {
    std::printf("ten 64 KiB receipts at once to a printer that keeps its connections open, against one alone:\n");
    std::printf("  the last answers at %.1f ms against %.1f ms (x%.2f; one after another: x10)\n", ten, keeps_open,
                ten / keeps_open);
  }
  if (behind > 0 && closes > 0) {
    std::printf("a 1 KiB receipt to a printer that closes, behind those ten, against a 64 KiB receipt alone to it:\n");
    std::printf("  %.1f ms against %.1f ms (x%.2f; held by a grace it would take over 1500 ms)\n", behind, closes,
                behind / closes);
  }
  return 0;
}
