/*
 * Splits a URL into lower-case scheme and host with libcurl's URL parser, and decides from the
 * text of a host alone, without a name lookup, whether it means this machine.
 */
#include <curl/curl.h>

#include <memory>

#include "quorvane/http_client.h"
#include "quorvane/text.h"

namespace qv::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // Takes ownership before the copy, so libcurl's buffer is released even if building the string
  // throws.
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  // libcurl takes a C string and would parse only the text before an embedded NUL.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  // A URL without a host still succeeds, with an empty host.
  return UrlParts{ascii_lower(*scheme), ascii_lower(part(url.get(), CURLUPART_HOST).value_or(""))};
}

bool is_loopback_host(std::string_view raw) {
  const std::string host = ascii_lower(raw);
  // libcurl's parser keeps the brackets around an IPv6 host, so the bracketed form is compared.
  if (host == "localhost" || host == "[::1]") return true;
  // An IPv4 address in 127.0.0.0/8 written as four decimal parts; anything
  // else (127.evil.example, 127.0.0.1.example.com, 127.0.0.256) is a name a
  // resolver may send anywhere.
  int parts = 0;
  std::size_t at = 0;
  // The <= lets a trailing dot produce one more, empty part, so "127.0.0.1." is refused.
  while (at <= host.size()) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = std::string_view(host).substr(at, dot - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // At most three digits get here, so stoi cannot overflow.
    if (std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127")) return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace qv::http
