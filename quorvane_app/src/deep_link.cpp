// Deep-link routing, argument masking and the WHATWG parse of our scheme.
#include "deep_link.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "logger.h"
#include "quorvane/platform/url_scheme.h"
#include "quorvane/record_json.h"

namespace qv {
namespace {

// Turns a launch argument into a normalised deep link, keeps it as the current one and emits it to
// the page, and masks token values in arguments meant for the log. The parser strips stray
// whitespace, checks the scheme, cuts off fragment and query, then rebuilds the URL piece by
// piece, with an encode set for each kind of piece. A second launch is routed first, then logged
// with masked arguments, then the main window is shown. The current link is the state shared
// between threads, and DeepLinks guards it with its own mutex.
constexpr std::array<std::string_view, 4> kMaskedKeys = {"code", "access_token", "refresh_token", "id_token"};

// Copies the text up to and including "key=", writes the placeholder and skips the value, once for
// each hit. For key "code", "code=abc&x=1" becomes "code=<redacted>&x=1".
std::string redact_key(std::string_view text, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    const size_t value_start = hit + needle.size();
    out.append(text.substr(pos, value_start - pos)).append(kRedactedText);
    // "&" is looked for first, so a "#" ahead of it counts as part of the value: "code=a#b&c"
    // becomes "code=<redacted>&c".
    size_t value_end = text.find('&', value_start);
    if (value_end == std::string_view::npos) value_end = text.find('#', value_start);
    if (value_end == std::string_view::npos) value_end = text.size();
    // Resuming at the delimiter leaves it to be copied by the next append, and a needle inside the
    // masked value is not matched again.
    pos = value_end;
  }
  out.append(text.substr(pos));
  return out;
}

// ---- WHATWG URL, for schemes without special handling ----

enum class EncodeSet { c0, fragment, query, path, userinfo };

// "%" is in none of the sets, so escapes already present, such as "%2F", pass through and are not
// encoded twice. Bytes above 0x7E are encoded in each set, which covers all bytes of a non-ASCII
// UTF-8 character.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return in(" \"<>`");
    case EncodeSet::query: return in(" \"#<>");
    case EncodeSet::path: return in(" \"#<>?^`{}");
    case EncodeSet::userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needs_encoding(c, set)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::optional<std::string> serialize_ipv6(std::string_view inside) {
  std::array<std::uint8_t, 16> bytes{};
  // inet_pton needs a terminated string, hence the copy of the view.
  if (inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  // The address bytes are in network order: 0x20 and 0x01 give the piece 0x2001.
  for (size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is compressed.
  size_t best_start = 8, best_len = 1;
  // For 1:0:0:2:0:0:0:3 this ends with start 4 and length 3. The strict comparison keeps the first
  // of equally long runs, the initial length 1 leaves a lone zero alone, and start 8 means no run
  // was found.
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  char buffer[8];
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // An earlier piece has already written its own colon, so one more completes the "::". Only a
      // run at index 0 has to write both.
      out += (i == 0) ? "::" : ":";
      // One less than the run length, because the loop's own increment adds the last step.
      i += best_len - 1;
      continue;
    }
    snprintf(buffer, sizeof buffer, "%x", pieces[i]);
    out += buffer;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_opaque_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    return serialize_ipv6(host.substr(1, host.size() - 2));
  }
  // The length is explicit because the list begins with a NUL, where a view built from the bare
  // literal would end.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 18};
  if (host.find_first_of(kForbidden) != std::string_view::npos) return std::nullopt;
  std::string out;
  append_encoded(out, host, EncodeSet::c0);
  return out;
}

// "//userinfo@host:port" without the slashes; answers the serialised authority.
std::optional<std::string> parse_authority(std::string_view authority) {
  std::string out;
  // The last "@" separates the userinfo; earlier ones belong to it and are encoded, so "a@b@h"
  // becomes "a%40b@h".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    std::string user, pass;
    append_encoded(user, userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) append_encoded(pass, userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    // Empty credentials vanish together with their "@": "@h" gives "h", and "u:@h" gives "u@h".
    if (!user.empty() || !pass.empty()) out += user + (pass.empty() ? "" : ":" + pass) + "@";
  }
  size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" the port starts after the
    // "]".
    if (authority[i] == ':' && !in_brackets) { port_colon = i; break; }
  }
  const std::string_view host = authority.substr(0, port_colon);
  if (host.empty() && (port_colon != std::string_view::npos || at != std::string_view::npos)) return std::nullopt;
  auto parsed_host = parse_opaque_host(host);
  if (!parsed_host) return std::nullopt;
  out += *parsed_host;
  if (port_colon != std::string_view::npos) {
    const std::string_view port = authority.substr(port_colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the value far from overflow however long the port is.
      // Leading zeros disappear, so "0080" becomes 80, and a colon without digits is dropped.
      if (value > 65535) return std::nullopt;
    }
    if (!port.empty()) out += ":" + std::to_string(value);
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path (after its first "/") into segments, dot segments resolved.
std::vector<std::string> parse_path(std::string_view path) {
  // "a/./b/../c" yields the segments "a" and "c".
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view raw = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(raw)) {
      // At the root there is nothing to remove, so surplus ".." segments are ignored.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash: "a/b/.."
      // becomes "a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, raw, EncodeSet::path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = slash + 1;
  }
  return segments;
}

// rest_start is set only on success and then points just past the colon.
std::optional<std::string> parse_scheme(std::string_view text, size_t& rest_start) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  rest_start = i + 1;
  return lowered(text.substr(0, i));
}

}  // namespace

std::string redact_sensitive_query_values(std::string_view text) {
  std::string out(text);
  // Each pass works on the output of the one before, so a text holding several keys has all of
  // them masked.
  for (auto key : kMaskedKeys) out = redact_key(out, key);
  return out;
}

std::vector<std::string> redact_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) out.push_back(redact_sensitive_query_values(arg));
  return out;
}

std::vector<std::string> collect_startup_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return redact_args(args);
}

std::optional<std::string> parse_url_with_scheme(std::string_view text, std::string_view scheme) {
  const std::string input = clean_input(text);
  size_t rest_start = 0;
  auto parsed_scheme = parse_scheme(input, rest_start);
  // The parsed scheme is already in lower case, so the scheme passed in must be too or nothing
  // matches.
  if (!parsed_scheme || *parsed_scheme != scheme) return std::nullopt;
  std::string_view rest = std::string_view(input).substr(rest_start);
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment.
  const size_t hash = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, hash);
  const size_t question = before_fragment.find('?');
  std::string_view body = before_fragment.substr(0, question);

  std::string out = *parsed_scheme + ":";
  if (body.starts_with("//")) {
    body.remove_prefix(2);
    const size_t slash = body.find('/');
    auto authority = parse_authority(body.substr(0, slash));
    if (!authority) return std::nullopt;
    out += "//" + *authority;
    if (slash != std::string_view::npos) {
      for (const auto& segment : parse_path(body.substr(slash + 1))) out += "/" + segment;
    }
  } else if (body.starts_with('/')) {
    const auto segments = parse_path(body.substr(1));
    // Without a host, a path starting with an empty segment would read as one.
    if (segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const auto& segment : segments) out += "/" + segment;
  } else {
    // A body without a leading slash is opaque: its dot segments are not resolved.
    append_encoded(out, body, EncodeSet::c0);
  }
  // The position is tested, not the text, so an empty query keeps its "?"; the fragment below does
  // the same with "#".
  if (question != std::string_view::npos) {
    out += "?";
    append_encoded(out, before_fragment.substr(question + 1), EncodeSet::query);
  }
  if (hash != std::string_view::npos) {
    out += "#";
    append_encoded(out, rest.substr(hash + 1), EncodeSet::fragment);
  }
  return out;
}

std::string list_literal(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    json::append_quoted(out, items[i]);
  }
  return out + "]";
}

bool DeepLinks::route(const std::vector<std::string>& args) {
  // A launch with further arguments is not treated as a deep link, even if one of them is a valid
  // URL.
  if (args.size() != 2) return false;
  auto url = parse_url_with_scheme(args[1], kDeepLinkScheme);
  if (!url) return false;
  {
    // The lock ends before the event is emitted, so a listener may call current() or route()
    // without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    current_ = {*url};
  }
  // Calling an empty std::function would throw; without an emitter the link is still stored and
  // true is answered.
  if (emit_) emit_(kDeepLinkEvent, nlohmann::json::array({*url}).dump());
  return true;
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void route_secondary_instance(DesktopShell& shell, DeepLinks& links, const std::vector<std::string>& args,
                              std::string_view working_dir) {
  // Routing gets the unmasked arguments because the page needs the real values; masking applies to
  // the log line alone. The answer is ignored, so the window also comes forward for a launch
  // without a link.
  links.route(args);
  write_log(log_level::info, log_target::app, "secondary app instance routed to primary cwd=" + std::string(working_dir) +
                               " args_count=" + std::to_string(args.size()) + " args=" + list_literal(redact_args(args)));
  show_main_window(shell);
}

// The job captures nothing from its caller, and a failed registration ends in the log, not in the
// returned handle.
JobHandle<void> start_scheme_registration() {
  // xdg-mime can take a second: the GUI thread must not wait for it.
  return Runtime::global().spawn_blocking([] {
    if (auto registered = platform::register_url_scheme(kDeepLinkScheme, "Quorvane"); registered) {
      write_log(log_level::info, log_target::app, "deep link schemes registered for current executable");
    } else {
      write_log(log_level::warn, log_target::app, "deep link scheme registration failed: " + registered.error());
    }
  });
}

}  // namespace qv
