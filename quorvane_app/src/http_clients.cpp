// The client cache by proxy mode and time limit.
#include "http_clients.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "task_store/config_values.h"
#include "quorvane/poison_lock.h"

namespace qv::app {
namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// Longer limits are the same as none in practice and would overflow in ms.
constexpr std::uint64_t kLongestTimeoutSec = 100ULL * 365 * 24 * 3600;

using Key = std::pair<std::string, std::uint64_t>;
using Cache = std::map<Key, std::shared_ptr<http::Client>>;

PoisonLock<Cache>& cache() {
  static PoisonLock<Cache> instance;
  return instance;
}

}  // namespace

Result<std::shared_ptr<http::Client>> http_client_for_proxy_mode(std::string_view proxy_mode,
                                                                 std::uint64_t timeout_sec) {
  Key key{normalize_proxy_mode(proxy_mode), timeout_sec};
  {
    QV_TRY_ASSIGN(auto guard, cache().lock(kPoisoned));
    if (auto found = guard->find(key); found != guard->end()) return found->second;
  }
  // Built outside the lock: two first callers may each build one; the later
  // stays cached and each uses its own.
  auto built = http::Client::create(http::ClientOptions{
      .proxy = key.first == "system" ? http::ProxyMode::system : http::ProxyMode::none,
      .connect_timeout = kConnectTimeout,
      .timeout = std::chrono::seconds(std::min(timeout_sec, kLongestTimeoutSec)),
  });
  if (!built) return fail(built.error().text);
  QV_TRY_ASSIGN(auto guard, cache().lock(kPoisoned));
  (*guard)[std::move(key)] = *built;
  return *built;
}

}  // namespace qv::app
