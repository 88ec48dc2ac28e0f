// print_raw's costs beside baselines measured in the same run:
// - reading its arguments (kind, address and the byte list) out of the call
//   as the bridge's arguments reader gives it, against that reader's reading
//   of the same JSON text, for 64 KiB, 1 MiB and 8 MiB streams sent as arrays
//   of numbers;
// - delivering a stream over loopback TCP, against a plain connect + send
//   loop + close of the same bytes; each iteration lasts until the receiving
//   end has read the whole stream;
// - what the grace after the last acknowledgement costs a receipt (64 KiB)
//   to a printer that reads everything and keeps its connection open,
//   against one that closes it as soon as it has read everything;
// - the time from a device command's end on the device thread to the page's
//   promise settling (measured until the page's word of it reaches the
//   shell), against a command answered on the main loop inside its own
//   event. Needs a display.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "devices/device_backend.h"
#include "devices/device_command_thread.h"
#include "devices/tcp_delivery.h"
#include "host/bridge_host.h"
#include "shell/command_authority.h"
#include "shell/permission_catalogue.h"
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
// then closes it, or keeps it open until the next connection comes.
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
      if (kept_ >= 0) ::close(kept_);
      kept_ = -1;
      if (keeps_open_) {
        kept_ = peer;
      } else {
        ::close(peer);
      }
      {
        std::lock_guard lock(mutex_);
        ++done_;
      }
      done_cv_.notify_all();
    }
    if (kept_ >= 0) ::close(kept_);
  }
  bool keeps_open_;
  int kept_ = -1;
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

void BM_PlainSendLoop(benchmark::State& state) {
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
    ::close(fd);
    sink.wait_for(++sent);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSendLoop)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_NetworkDelivery)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// A page of the private origin whose calls go to a handler that answers
// "device_answer" from the device thread and "loop_answer" on the main loop,
// each noting when its command ended. The page posts "settled" to the
// shell's "benchSettled" handler as soon as the call's promise settles.
class AnswerPage {
 public:
  using Clock = std::chrono::steady_clock;

  AnswerPage() {
    tarnel::ResolvedAccessTables tables;
    tables.allowed_commands = tarnel::build_allowed_commands();
    authority_ = tarnel::build_command_authority(tarnel::build_permission_catalogue(), std::move(tables));
    tarnel::BridgeRouting routing;
    routing.invoke_key = "KEY-0123456789abcdef";
    routing.authority = &authority_;
    routing.handler = [this](tarnel::CommandRequest request) {
      if (request.command == "loop_answer") {
        answer(request);
        return true;
      }
      if (request.command == "device_answer") {
        device_thread_.submit(std::move(request));
        return true;
      }
      return false;
    };
    host_ = std::make_unique<tarnel::BridgeHost>(std::move(routing));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::benchSettled",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                       static_cast<AnswerPage*>(data)->settled_at_ = Clock::now();
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager, "benchSettled");
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    host_->attach(view_, "main", "main");
    gtk_widget_show_all(window_);
    bool loaded = false;
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view_, "<!doctype html><html><body>bench</body></html>", "tarnel://localhost/index.html");
    pump_until([&] { return loaded; });
    g_signal_handlers_disconnect_by_data(view_, &loaded);
  }
  ~AnswerPage() { gtk_widget_destroy(window_); }

  // Seconds from the command's end to the page's word that it settled, or a
  // negative value when it did not come.
  double call(const char* command) {
    ended_at_.reset();
    settled_at_.reset();
    const std::string script = std::string("CommandBridge.invoke('") + command +
                               "').finally(() => window.webkit.messageHandlers.benchSettled.postMessage(''))";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    pump_until([&] { return settled_at_.has_value(); });
    std::lock_guard lock(mutex_);
    if (!settled_at_ || !ended_at_) return -1;
    return std::chrono::duration<double>(*settled_at_ - *ended_at_).count();
  }

 private:
  void answer(tarnel::CommandRequest& request) {
    {
      std::lock_guard lock(mutex_);
      ended_at_ = Clock::now();
    }
    tarnel::return_invoke_result(request, tarnel::InvokeAnswer::ok_json("null"));
  }
  static void pump_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  }

  tarnel::CommandAuthority authority_;
  std::unique_ptr<tarnel::BridgeHost> host_;
  tarnel::devices::DeviceCommandThread device_thread_{[this](tarnel::CommandRequest request) { answer(request); }};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::mutex mutex_;
  std::optional<Clock::time_point> ended_at_;
  std::optional<Clock::time_point> settled_at_;
};

AnswerPage* answer_page() {
  static AnswerPage* page = gtk_init_check(nullptr, nullptr) ? new AnswerPage : nullptr;
  return page;
}

void answer_to_settle(benchmark::State& state, const char* command) {
  AnswerPage* page = answer_page();
  if (!page) {
    state.SkipWithError("no display");
    return;
  }
  for (int warm = 0; warm < 5; ++warm) page->call(command);
  for (auto _ : state) {
    const double seconds = page->call(command);
    if (seconds < 0) {
      state.SkipWithError("the page's promise did not settle");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_AnswerToSettle_MainLoop(benchmark::State& state) { answer_to_settle(state, "loop_answer"); }
BENCHMARK(BM_AnswerToSettle_MainLoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_AnswerToSettle_DeviceThread(benchmark::State& state) { answer_to_settle(state, "device_answer"); }
BENCHMARK(BM_AnswerToSettle_DeviceThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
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
  std::printf("network delivery over loopback, against a plain send loop (time ratio; 1.0 is equal):\n");
  for (const char* size : {"1048576", "8388608"}) {
    const double plain = reporter.find(std::string("BM_PlainSendLoop/") + size + "/real_time");
    const double delivery = reporter.find(std::string("BM_NetworkDelivery/") + size + "/real_time");
    if (plain > 0 && delivery > 0) std::printf("  %8s bytes  x%.2f\n", size, delivery / plain);
  }
  const double closes = reporter.find("BM_ReceiptDelivery/0/iterations:5/real_time");
  const double keeps_open = reporter.find("BM_ReceiptDelivery/1/iterations:5/real_time");
  if (closes > 0 && keeps_open > 0) {
    std::printf("a 64 KiB receipt to a printer that keeps its connection open, against one that closes it:\n");
    std::printf("  %.1f ms against %.1f ms: the grace adds %.1f ms (x%.0f)\n", keeps_open, closes, keeps_open - closes,
                keeps_open / closes);
  }
  const double on_loop = reporter.find("BM_AnswerToSettle_MainLoop/iterations:200/manual_time");
  const double on_thread = reporter.find("BM_AnswerToSettle_DeviceThread/iterations:200/manual_time");
  if (on_loop > 0 && on_thread > 0) {
    std::printf("a device command's end to the page's promise settling (goal: under 5 ms):\n");
    std::printf("  %.3f ms from the device thread, x%.2f of an answer given on the main loop (%.3f ms)\n",
                on_thread / 1000, on_thread / on_loop, on_loop / 1000);
  }
  return 0;
}
