// The HTML window (the update helper's status window) in a real GTK +
// WebKitGTK window under Xvfb, behind a proxy that the environment names:
// requests to this machine go direct, a host elsewhere goes through the proxy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "../desktop_host/test_support.h"
#include "quorvane/platform/html_window.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {
namespace {

using nlohmann::json;

// What the page fetched, as it posted it back.
json run_page(const std::string& local_url) {
  // Dumping the address as JSON yields a quoted and escaped script string. The second fetch uses
  // no-cors, which hides the response from the page, so it can only report 'answered' or the error
  // text.
  const std::string html =
      "<!doctype html><body><script>"
      "(async () => {"
      "  const out = {};"
      "  try { out.local = await (await fetch(" + json(local_url).dump() + ")).text(); }"
      "  catch (e) { out.local = String(e); }"
      "  out.elsewhere = await fetch('http://quorvane-proxy-test.invalid/probe', {mode: 'no-cors'})"
      "      .then(() => 'answered', (e) => String(e));"
      "  window.ipc.postMessage(JSON.stringify(out));"
      "})();"
      "</script></body>";
  std::optional<json> posted;
  // The message callback stores the result and then ends the loop started below. Parsing with
  // exceptions off yields a discarded value for bad text, so nothing is thrown through the GUI
  // toolkit.
  auto window = platform::HtmlWindow::create(
      {.title = "Proxy check", .html = html},
      {.on_message = [&](const std::string& text) {
        posted = json::parse(text, nullptr, false);
        platform::quit_gui_loop();
      }});
  EXPECT_TRUE(window) << window.error();
  if (!window) return {};
  (*window)->present();
  platform::run_gui_loop();
  return posted.value_or(json());
}

TEST(HtmlWindowBehindAProxy, ThisMachineGoesDirectlyAndOtherHostsThroughTheProxy) {
  TempEnv env("html-window");
  auto display = start_gui_display(env.root() / "fb");
  ASSERT_TRUE(display) << display.error();
  // The page's origin differs from the stub's, so the page may read this body only because of the
  // Access-Control-Allow-Origin header.
  StubServer local(StubOptions{
      .answers = json::array({{{"body", "direct"}, {"headers", {{"Access-Control-Allow-Origin", "*"}}}, {"repeat", true}}})});
  StubServer proxy(StubOptions{.script = "proxy_stub.py",
                               .answers = json::array({{{"body", "via proxy"}, {"repeat", true}}})});
  struct Case {
    const char* variable;
    // In the second case nothing exempts this machine, yet its requests must still go direct.
    const char* no_proxy;  // nullptr: unset
  } const cases[] = {{"http_proxy", "localhost"}, {"ALL_PROXY", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " no_proxy=" + (c.no_proxy ? c.no_proxy : "(unset)"));
    EnvScope scope;
    // Both spellings are cleared, so that proxy settings of the machine running the test can't
    // decide the outcome.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      scope.unset(name);
    }
    scope.set(c.variable, proxy.base_url());
    if (c.no_proxy != nullptr) scope.set("no_proxy", c.no_proxy);
    // One proxy stub serves both cases and its list of requests grows, so each case counts from
    // here: 0 to 1, then 1 to 2.
    const std::size_t proxied_before = proxy.requests().size();

    const json outcome = run_page(local.base_url() + "/status");
    EXPECT_EQ(outcome.value("local", ""), "direct") << outcome;
    EXPECT_EQ(outcome.value("elsewhere", ""), "answered") << outcome;
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), proxied_before + 1) << "only the host elsewhere goes through the proxy";
    // A full address as the target is the form a client sends to a proxy. Names under .invalid
    // never resolve, so only the proxy can have answered.
    EXPECT_EQ(seen.back()["target"], "http://quorvane-proxy-test.invalid/probe");
  }
}

}  // namespace
}  // namespace qv::test
