// Second launches and deep links: which arguments of a launch reach the web UI
// as "deep-link://new-url", the masking of token values in logged arguments,
// the current deep link and the scheme's registration for this program. Part
// of the desktop_behavior module.
//
// Not here: the socket between the two processes (platform/single_instance.h)
// and the scheme's desktop entry and xdg-mime call (platform/url_scheme.h).
//
// Thread rules: `DeepLinks` may be used from any thread (its own lock); the
// routing functions run on the event-loop thread because they show the window.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_behavior.h"
#include "quorvane/runtime.h"

namespace qv {

inline constexpr std::string_view kDeepLinkScheme = "quorvane";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kRedactedText = "<redacted>";

// Replaces the values of code=, access_token=, refresh_token= and id_token=
// (exact bytes, also inside longer names) up to the next "&", else the next
// "#", else the end.
std::string redact_sensitive_query_values(std::string_view text);
std::vector<std::string> redact_args(const std::vector<std::string>& args);
// The process's own arguments (program path first), each masked.
std::vector<std::string> collect_startup_args(int argc, const char* const* argv);

// `text` parsed as an absolute URL and written back by the WHATWG URL rules
// (scheme in lower case, paths normalised, percent-encoding applied) when it
// parses and its scheme is `scheme`; none otherwise. Only schemes without
// special WHATWG handling are supported (ours is one).
std::optional<std::string> parse_url_with_scheme(std::string_view text, std::string_view scheme);

// A list written as a list literal: ["a", "b \"q\""], with backslashes,
// double quotes and control characters escaped.
std::string list_literal(const std::vector<std::string>& items);

// The deep-link facility: the current deep link and the event to the page.
class DeepLinks {
 public:
  using Emit = std::function<void(std::string_view event, const std::string& payload_json)>;
  explicit DeepLinks(Emit emit) : emit_(std::move(emit)) {}

  // Exactly the program path plus one URL of our scheme: becomes the current
  // deep link and is emitted as a one-element JSON array. Answers whether it was.
  bool route(const std::vector<std::string>& args);
  std::vector<std::string> current() const;

 private:
  Emit emit_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// A second launch reached this instance: route, log the masked arguments and
// bring the main window forward.
void route_secondary_instance(DesktopShell& shell, DeepLinks& links, const std::vector<std::string>& args,
                              std::string_view working_dir);

// Registers the deep-link scheme for the running executable on the blocking
// pool and answers at once; the job writes the info line on success, the warn
// line with the error otherwise. Any thread.
[[nodiscard]] JobHandle<void> start_scheme_registration();

}  // namespace qv
