/*
 * Turns the environment's proxy variables into WebKit's proxy settings for one data manager. The
 * exception list is the built-in loopback hosts plus the entries of no_proxy; all_proxy becomes
 * the default proxy, and the http and https ones are set on top for their schemes. Without a proxy
 * variable the manager is left as it is, and a no_proxy of "*" turns proxies off.
 */
#include "proxy_policy.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/http_client.h"

namespace qv::platform::detail {
namespace {

// The first of these variables that holds a value, or empty.
std::string env_value(std::initializer_list<const char*> names) {
  // An empty variable counts as unset, so the next name is tried.
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

void set_proxy_policy(WebKitWebsiteDataManager* manager) {
  const std::string all = env_value({"all_proxy", "ALL_PROXY"});
  const std::string http = env_value({"http_proxy"});
  const std::string https = env_value({"https_proxy", "HTTPS_PROXY"});
  if (all.empty() && http.empty() && https.empty()) return;
  const std::string no_proxy = env_value({"no_proxy", "NO_PROXY"});
  if (no_proxy == "*") {
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  std::vector<std::string> ignore;
  for (std::string_view host : http::kLoopbackProxyExceptions) ignore.emplace_back(host);
  std::size_t at = 0;
  // For "a, b" (size 4) the first round takes "a" and sets at to 2; the second finds no comma,
  // takes " b", trims it to "b" and sets at to 5, which ends the loop.
  while (at <= no_proxy.size()) {
    const std::size_t comma = std::min(no_proxy.find(',', at), no_proxy.size());
    std::string entry = no_proxy.substr(at, comma - at);
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (!entry.empty()) ignore.push_back(std::move(entry));
    at = comma + 1;
  }
  std::vector<const char*> hosts;
  // The pointers lead into the strings of ignore, so they are taken once that list has stopped
  // growing.
  for (const auto& host : ignore) hosts.push_back(host.c_str());
  hosts.push_back(nullptr);
  // libcurl reads a proxy without a scheme as an http proxy.
  auto uri = [](const std::string& proxy) { return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy; };
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(all.empty() ? nullptr : uri(all).c_str(), hosts.data());
  if (!http.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", uri(http).c_str());
  if (!https.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", uri(https).c_str());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace qv::platform::detail
