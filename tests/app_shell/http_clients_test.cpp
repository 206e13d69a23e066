// The process-wide HTTP client cache: keys by normalised proxy mode and time
// limit, and what each mode does with the environment's proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "http_clients.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

using nlohmann::json;

TEST(HttpClientCache, OneClientPerNormalisedModeAndTimeLimit) {
  // Blanks around the mode are dropped but case counts: " system " is system, while "System" falls
  // to none, as do the empty text and unknown names.
  struct Case {
    const char* mode;
    http::ProxyMode expected;
  } const cases[] = {
      {"system", http::ProxyMode::system}, {" system ", http::ProxyMode::system}, {"System", http::ProxyMode::none},
      {" none ", http::ProxyMode::none},   {"", http::ProxyMode::none},           {"socks", http::ProxyMode::none},
  };
  auto system = http_client_for_proxy_mode("system", 1200);
  auto none = http_client_for_proxy_mode("none", 1200);
  ASSERT_TRUE(system && none);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto client = http_client_for_proxy_mode(c.mode, 1200);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->options().proxy, c.expected);
    // Compares addresses, not settings: spellings that normalise to the same mode must yield the
    // very same client object as the reference made above.
    EXPECT_EQ(client->get(), c.expected == http::ProxyMode::system ? system->get() : none->get());
    EXPECT_EQ((*client)->options().connect_timeout, std::chrono::seconds(3));
    EXPECT_EQ((*client)->options().timeout, std::chrono::seconds(1200));
  }
  // The time limit is part of the key, so the same mode with 30 s instead of 1200 s has to give a
  // different client.
  auto shorter = http_client_for_proxy_mode("system", 30);
  ASSERT_TRUE(shorter);
  EXPECT_NE(shorter->get(), system->get());
  EXPECT_EQ((*shorter)->options().timeout, std::chrono::seconds(30));
}

TEST(HttpClientCache, SystemHonoursTheEnvironmentProxyAndNoneBypassesIt) {
  // The two servers answer with different bodies, so the body alone tells which route a request
  // took.
  test::StubServer proxy(test::StubOptions{.answers = json::array({{{"body", "via proxy"}, {"repeat", true}}})});
  test::StubServer direct(test::StubOptions{.answers = json::array({{{"body", "direct"}, {"repeat", true}}})});
  test::EnvScope env;
  env.set("http_proxy", proxy.base_url());
  // Variables inherited from the machine could exempt a host from the proxy or name another one,
  // so they are cleared for this test.
  for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) env.unset(name);

  // The limit of 60 s is not used by the test above, so these clients cannot be ones it left in
  // the cache.
  auto system = http_client_for_proxy_mode(" system ", 60);
  auto none = http_client_for_proxy_mode("none", 60);
  ASSERT_TRUE(system && none);
  // A host elsewhere (one that resolves nowhere: only the proxy can answer
  // for it) goes through the proxy; this machine is always asked directly.
  const std::string elsewhere = "http://quorvane-proxy-test.invalid/page";
  auto via = (*system)->send(http::Request{.url = elsewhere});
  auto local = (*system)->send(http::Request{.url = direct.base_url() + "/page"});
  auto bypass = (*none)->send(http::Request{.url = direct.base_url() + "/page"});
  ASSERT_TRUE(via && local && bypass);
  EXPECT_EQ(via->body, "via proxy");
  EXPECT_EQ(local->body, "direct");
  EXPECT_EQ(bypass->body, "direct");
  // Three requests were sent and one reached the proxy, so neither request to the local server
  // passed through it. The target is the full URL, the form in which an HTTP client addresses a
  // proxy.
  ASSERT_EQ(proxy.requests().size(), 1U);
  EXPECT_EQ(proxy.requests()[0]["target"], elsewhere);
}

}  // namespace
}  // namespace qv::app
