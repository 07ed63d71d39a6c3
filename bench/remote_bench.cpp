// Remote client figures against a keep-alive loopback server of the
// benchmark's own (a thread answering every request with canned bytes):
// `RETURN 1` round trips on one reused connection, and the decoding of a
// 50 MB answer of 3-column rows, alone and through the whole client.
#include <benchmark/benchmark.h>

#include <string>

#include "tavrisk-sdk/src/decode.h"
#include "tavrisk-sdk/src/remote.h"
#include "tests/sdk/loopback_server.h"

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

// Every request gets `body` as a 200 answer.
class CannedServer : public tavrisk::test_support::LoopbackServer {
 public:
  explicit CannedServer(std::string_view body) : LoopbackServer(answer("HTTP/1.1 200 OK", body)) {}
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
