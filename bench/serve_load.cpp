// A load run against an HTTP server: CONNECTIONS keep-alive connections share
// REQUESTS requests, spread over the given paths in turn; prints errors,
// requests per second and the latency percentiles.
// Usage: serve_load HOST PORT REQUESTS CONNECTIONS PATH...
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: serve_load HOST PORT REQUESTS CONNECTIONS PATH...\n");
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const size_t requests = std::strtoul(argv[3], nullptr, 10);
  const size_t connections = std::strtoul(argv[4], nullptr, 10);
  // Every argument from the fifth on is a path, and argc of at least 6 guarantees one, so the
  // modulo below never divides by zero.
  const std::vector<std::string> paths(argv + 5, argv + argc);

  using Clock = std::chrono::steady_clock;
  std::atomic<size_t> next{0}, errors{0}, bytes{0};
  // One latency list per connection, written only by its own thread, so no lock is needed; the
  // lists are merged after the joins.
  std::vector<std::vector<double>> latencies(connections);
  const auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client(host, port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      // Threads claim shared indices until REQUESTS are taken, so faster connections serve more;
      // with three paths, indices 0, 3, 6 and 9 go to the first path.
      for (size_t i; (i = next.fetch_add(1)) < requests;) {
        const auto start = Clock::now();
        const httplib::Result res = client.Get(paths[i % paths.size()]);
        // Failed requests are timed too, so the percentiles include errors.
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200)
          ++errors;
        else
          bytes += res->body.size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // at(q) takes the sorted sample at index q times the count, clamped to the last; with 200
  // samples p99 is index 198.
  const auto at = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * all.size()))]; };
  std::printf("requests %zu  errors %zu  %.0f requests/s  p50 %.2f ms  p99 %.2f ms  %.1f MB received\n", all.size(),
              errors.load(), static_cast<double>(all.size()) / seconds, at(0.50), at(0.99), bytes.load() / 1e6);
  return errors == 0 ? 0 : 1;
}
