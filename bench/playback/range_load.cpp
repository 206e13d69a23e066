// range_load <port> <path> <file bytes> <clients> <requests> [range bytes]:
// the load a seeking player puts on a media server, one request per
// connection: `clients` threads each connect, ask for one range of
// `range bytes` (default 64 KiB) at a random offset, read the reply to its
// end and close, until `requests` replies have come in all together. The
// offsets come from a fixed seed, so every server is asked the same ranges.
// Prints one line: "replies <n> seconds <s> rate <replies/s> p50_ms <x>
// p99_ms <y> failures <f>"; a reply that is not 206 with exactly the range's
// bytes is a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::uint16_t port = 0;
  std::string path;
  std::uint64_t file_bytes = 0;
  std::uint64_t range_bytes = 64 * 1024;
};

// One request on a new connection; true when the reply is the 206 asked for.
bool fetch(const Settings& settings, std::uint64_t first, std::vector<char>& buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const std::string request = "GET " + settings.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                              std::to_string(first) + "-" + std::to_string(first + settings.range_bytes - 1) +
                              "\r\nConnection: close\r\n\r\n";
  ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string head;
  std::uint64_t total = 0;
  std::size_t head_end = std::string::npos;
  for (ssize_t n; ok && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    total += static_cast<std::uint64_t>(n);
    if (head_end == std::string::npos) {
      head.append(buffer.data(), static_cast<std::size_t>(n));
      head_end = head.find("\r\n\r\n");
      if (head_end != std::string::npos) head_end += 4;
    }
  }
  ::close(fd);
  return ok && head.starts_with("HTTP/1.1 206") && head_end != std::string::npos &&
         total - head_end == settings.range_bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: range_load <port> <path> <file bytes> <clients> <requests> [range bytes]\n");
    return 2;
  }
  Settings settings;
  settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  settings.path = argv[2];
  settings.file_bytes = std::strtoull(argv[3], nullptr, 10);
  const int clients = std::max(1, std::atoi(argv[4]));
  const long requests = std::max(1L, std::atol(argv[5]));
  if (argc > 6) settings.range_bytes = std::strtoull(argv[6], nullptr, 10);
  if (settings.file_bytes < settings.range_bytes) return 2;

  std::atomic<long> next{0};
  std::atomic<long> failures{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> buffer(256 * 1024);
      for (long i; (i = next.fetch_add(1)) < requests;) {
        // The i-th request asks for the same range whichever server answers.
        std::mt19937_64 pick(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL);
        const std::uint64_t first = pick() % (settings.file_bytes - settings.range_bytes + 1);
        const auto asked = Clock::now();
        if (!fetch(settings, first, buffer)) ++failures;
        latencies[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double share) { return all[std::min(all.size() - 1, static_cast<std::size_t>(share * all.size()))]; };
  std::printf("replies %zu seconds %.3f rate %.1f p50_ms %.3f p99_ms %.3f failures %ld\n", all.size(), seconds,
              static_cast<double>(all.size()) / seconds, at(0.50), at(0.99), failures.load());
  return failures.load() == 0 ? 0 : 1;
}
