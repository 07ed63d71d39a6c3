// Remote client figures against a keep-alive loopback server of the
// benchmark's own (a thread answering every request with canned bytes):
// `RETURN 1` round trips on one reused connection, and the decoding of a
// 50 MB answer of 3-column rows, alone and through the whole client.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tavrisk-sdk/src/decode.h"
#include "tavrisk-sdk/src/remote.h"

namespace {

using tavrisk::sdk::RemoteClient;

// 3-column rows (an integer, a float, a short text) up to `bytes`.
std::string big_answer(std::size_t bytes) {
  std::string out = R"({"nodes":[],"edges":[],"columns":["a","b","c"],"records":[)";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += '[' + std::to_string(i) + ',' + std::to_string(i) + ".5,\"row " + std::to_string(i % 1000) + "\"]";
  }
  out += "]}";
  return out;
}

class CannedServer {
 public:
  explicit CannedServer(std::string body) {
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buf[65536];
    while (readable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::size_t length = 0;
        const std::size_t cl = pending.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(pending.substr(cl + 16));
        if (pending.size() < end + 4 + length) break;
        pending.erase(0, end + 4 + length);
        std::size_t sent = 0;
        while (sent < reply_.size()) {
          const ssize_t w = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += static_cast<std::size_t>(w);
        }
      }
    }
    ::close(fd);
  }

  void run() {
    std::vector<std::thread> workers;
    while (readable(fd_)) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) workers.emplace_back([this, c] { serve(c); });
    }
    for (auto& w : workers) w.join();
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_RemoteReturn1(benchmark::State& state) {
  CannedServer server(R"({"nodes":[],"edges":[],"columns":["1"],"records":[[1]]})");
  RemoteClient client(server.url());
  for (auto _ : state) {
    auto r = client.query("default", "RETURN 1", nullptr);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteReturn1)->UseRealTime();

void BM_DecodeBigAnswer(benchmark::State& state) {
  const std::string body = big_answer(50'000'000);
  for (auto _ : state) {
    auto r = tavrisk::sdk::decode_query_result(body);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    state.PauseTiming();  // freeing the rows is not decoding
    r = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeBigAnswer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemoteBigAnswer(benchmark::State& state) {
  const std::string body = big_answer(50'000'000);
  CannedServer server(body);
  RemoteClient client(server.url());
  for (auto _ : state) {
    auto r = client.query("default", "BIG", nullptr);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    r = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RemoteBigAnswer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
