// Argument masking, deep-link routing and the second-launch log line.
#include "deep_link.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace qv {
namespace {

// Checks what counts as a sensitive key and where its value ends.
TEST(Redaction, MasksTokenValues) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // Keys match as case-sensitive substrings, so `qrcode=` is masked through its `code=` tail while
  // `Code=` is left alone. A value runs to the next `&` even across a `#`: in `code=abc#frag&x=1`
  // the whole `abc#frag` goes. Only with no `&` ahead does the `#` end it.
  const Case cases[] = {
      {"code then state", "quorvane://auth?code=abc123&state=xyz", "quorvane://auth?code=<redacted>&state=xyz"},
      {"fragment tokens", "quorvane://cb#access_token=a1&refresh_token=r2&id_token=i3&x=1",
       "quorvane://cb#access_token=<redacted>&refresh_token=<redacted>&id_token=<redacted>&x=1"},
      {"code ends at #", "quorvane://a?code=abc#frag", "quorvane://a?code=<redacted>#frag"},
      {"# then & runs to the &", "quorvane://a?code=abc#frag&x=1", "quorvane://a?code=<redacted>&x=1"},
      {"inside a longer name", "q?qrcode=zzz&b=1", "q?qrcode=<redacted>&b=1"},
      {"capital Code untouched", "q?Code=zzz", "q?Code=zzz"},
      {"trailing code=", "q?code=", "q?code=<redacted>"},
      {"two codes", "code=1&code=2", "code=<redacted>&code=<redacted>"},
      {"no keys", "/usr/bin/quorvane_app", "/usr/bin/quorvane_app"},
      {"empty value before &", "code=&a", "code=<redacted>&a"},
      {"id_token inside a longer name", "xid_token=1", "xid_token=<redacted>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive_query_values(c.in), c.out);
  }
  // Masking works on each argument by itself and needs no URL around the key.
  EXPECT_EQ(redact_args({"/bin/q", "code=1"}), (std::vector<std::string>{"/bin/q", "code=<redacted>"}));
}

TEST(DeepLinkParse, WhatwgFormOfOurScheme) {
  struct Case {
    const char* name;
    std::string_view in;
    // nullopt means the input must be rejected.
    std::optional<std::string_view> out;
  };
  // The scheme is not one of the WHATWG special ones, which explains several results: the host
  // keeps its case, and port `0080` becomes `80` but is not dropped as a default. In `/a/./b/../c`
  // the `.` vanishes and `..` removes `b`, leaving `/a/c`. A tab inside the text is deleted, not
  // encoded.
  const Case cases[] = {
      {"upper-case scheme", "QUORVANE://x", "quorvane://x"},
      {"query kept", "quorvane://auth/callback?code=1&state=2", "quorvane://auth/callback?code=1&state=2"},
      {"host case kept, dot segments resolved", "quorvane://Host/a/./b/../c", "quorvane://Host/a/c"},
      {"spaces encoded per component", "quorvane://h/a b?c d#e f", "quorvane://h/a%20b?c%20d#e%20f"},
      {"surrounding blanks and tabs dropped", "  quorvane://x/\ty \n", "quorvane://x/y"},
      {"opaque path", "quorvane:open?x=1", "quorvane:open?x=1"},
      {"port normalised", "quorvane://h:0080/", "quorvane://h:80/"},
      {"userinfo", "quorvane://u:p@h", "quorvane://u:p@h"},
      {"ipv6 host", "quorvane://[0:0:0:0:0:0:0:1]/", "quorvane://[::1]/"},
      {"empty host", "quorvane:///p", "quorvane:///p"},
      {"non-ASCII encoded", "quorvane://h/\xc3\xa9", "quorvane://h/%C3%A9"},
      {"other scheme", "https://x", std::nullopt},
      {"not a URL", "just text", std::nullopt},
      {"bad port", "quorvane://h:99999", std::nullopt},
      {"forbidden host character", "quorvane://a<b", std::nullopt},
      {"host missing after userinfo", "quorvane://u@", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_url_with_scheme(c.in, "quorvane");
    // Stops the test on a mismatch, so the dereference below is reached only when a value is
    // present.
    ASSERT_EQ(parsed.has_value(), c.out.has_value()) << parsed.value_or("<none>");
    if (c.out) {
      EXPECT_EQ(*parsed, *c.out);
    }
  }
}

// Records what DeepLinks emits. The callback captures `this`, so an instance must stay where it
// was built, and `events` is declared first so that it outlives `links`.
struct Routed {
  std::vector<std::pair<std::string, std::string>> events;
  DeepLinks links{[this](std::string_view event, const std::string& payload) {
    events.emplace_back(std::string(event), payload);
  }};
};

TEST(DeepLinkRouting, OnlyProgramPlusOneUrlReachesThePage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The expected payload is a JSON array holding the one URL; nullopt means no event at all.
    std::optional<std::string_view> payload;
  };
  const Case cases[] = {
      {"one url", {"/bin/q", "QUORVANE://x"}, R"(["quorvane://x"])"},
      {"no arguments", {"/bin/q"}, std::nullopt},
      {"two arguments", {"/bin/q", "quorvane://x", "--flag"}, std::nullopt},
      {"other scheme", {"/bin/q", "https://x"}, std::nullopt},
      {"not a url", {"/bin/q", "hello"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so the events and the current link start empty.
    Routed r;
    EXPECT_EQ(r.links.route(c.args), c.payload.has_value());
    if (c.payload) {
      ASSERT_EQ(r.events.size(), 1u);
      EXPECT_EQ(r.events[0].first, "deep-link://new-url");
      EXPECT_EQ(r.events[0].second, *c.payload);
      EXPECT_EQ(r.links.current(), (std::vector<std::string>{"quorvane://x"}));
    } else {
      EXPECT_TRUE(r.events.empty());
      EXPECT_TRUE(r.links.current().empty());
    }
  }
}

TEST(SecondLaunch, LogsMaskedArgumentsAndShowsTheWindow) {
  const testing::AppDir app_dir("second");
  const auto& dir = app_dir.path();
  testing::FakeShell shell;
  shell.window_visible = false;
  Routed r;
  // The URL carries both a secret and characters that need escaping, so one log line shows masking
  // and quoting together: `"` becomes `\"` and `\` becomes `\\`. The working directory is logged
  // without quotes, even with a space in it.
  route_secondary_instance(shell, r.links, {"/opt/q", "quorvane://cb?code=s3cret&x=\"y\\z"}, "/home/u/work dir");
  EXPECT_EQ(shell.shows, 1);
  EXPECT_EQ(r.events.size(), 1u);
  const auto log = testing::session_log_text(dir);
  EXPECT_NE(log.find("[info] [app] secondary app instance routed to primary cwd=/home/u/work dir args_count=2 "
                     "args=[\"/opt/q\", \"quorvane://cb?code=<redacted>&x=\\\"y\\\\z\"]"),
            std::string::npos)
      << log;
  // Searches the whole session log, so a leak in any other line would fail too.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);

  route_secondary_instance(shell, r.links, {"/opt/q"}, "/");
  EXPECT_EQ(shell.shows, 2) << "shown even without arguments";
  // Still the one event from the first launch: a launch without a link shows the window but emits
  // nothing.
  EXPECT_EQ(r.events.size(), 1u);
  EXPECT_NE(testing::session_log_text(dir).find("args_count=1 args=[\"/opt/q\"]"), std::string::npos);
}

TEST(SecondLaunch, ListLiteralEscapesControls) {
  EXPECT_EQ(list_literal({}), "[]");
  EXPECT_EQ(list_literal({"a\tb\nc\x01", "d"}), "[\"a\\tb\\nc\\u{1}\", \"d\"]");
}

}  // namespace
}  // namespace qv
