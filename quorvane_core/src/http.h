// The core's small HTTP layer over libcurl's easy interface, shared by the
// media-server calls (upload, analysis job, manifest). The application's own
// HTTP client cannot be used here (the core stands alone), so the same rules
// are kept: http and https only, also on every redirect; no header value may
// carry a line break or NUL; libcurl failures become "curl: <text>".
// Handles are never shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace qvcore {

struct CurlCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCloser>;

struct HeaderListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCloser>;

// libcurl's global set-up, once per process.
void ensure_curl_global_init();

// The environment's proxy exceptions as libcurl reads them (no_proxy, else
// NO_PROXY) with this machine added: a server here is never reached through a
// proxy (libcurl does not take no_proxy=localhost to cover 127.0.0.1, and a
// proxy elsewhere cannot reach our 127.0.0.1). The application's HTTP client
// keeps the same list.
std::string no_proxy_with_loopback();

// Connection settings of every request: no signals, 10 s to connect, abort
// below 1 byte/s for 30 s, keep-alive, redirects followed (http/https only),
// the environment's proxies except for this machine (on every hop).
void apply_common_curl_options(CURL* handle);

// "curl: <libcurl's description>", or "curl perform failed" without one.
std::string curl_error_text(CURLcode code);

// True when the URL's scheme is http or https (any case).
bool is_http_url(const std::string& url);

// True when the text can stand in a header value (no CR, LF or NUL).
bool safe_header_value(const std::string& value);

// Appends "<name>: <value>"; the value must have passed safe_header_value.
void append_header(HeaderList& list, const std::string& line);
void append_bearer_header(HeaderList& list, const std::string& token);

int32_t response_code(CURL* handle);

// POSTs the value as compact JSON with the bearer header. 0 when the transfer
// completed (whatever the status), -1 with `error` set otherwise.
int post_json(CURL* handle, const std::string& url, const nlohmann::json& body, const std::string& token,
              std::string& response, std::string& error);

// Base and path with one "/" at the seam when both bring one.
std::string join_url(const std::string& base, const std::string& path);

// An id as one URL path segment: everything but unreserved characters
// percent-encoded, so "/", "?", "#" or ".." cannot change the path.
std::string escape_path_segment(const std::string& id);

// Write callback collecting into a std::string.
size_t append_to_string(char* data, size_t size, size_t count, void* target);

}  // namespace qvcore
