// The process-wide cache of shared HTTP clients, one per normalised proxy mode
// and overall time limit, so repeated long transfers (signed-URL uploads)
// share connections and the client is configured once.
//
// Not here: the client itself (quorvane/http_client.h), what callers send.
//
// Thread rules: any thread; the cache lock is held only for the lookup and the
// insertion, never while a client is built or used. Clients are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvane/http_client.h"
#include "quorvane/result.h"

namespace qv::app {

// The cached client for (normalize_proxy_mode(proxy_mode), seconds): connect
// limit 3 s, overall limit `timeout_sec`, environment proxies for "system",
// none for any other mode. Fails with "poisoned lock: another task failed
// inside" or the client's build error.
[[nodiscard]] Result<std::shared_ptr<http::Client>> http_client_for_proxy_mode(std::string_view proxy_mode,
                                                                                std::uint64_t timeout_sec);

}  // namespace qv::app
