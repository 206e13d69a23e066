/*
 * Builds the parts of an HTTP request on a libcurl easy handle: proxy exceptions, connection
 * limits, headers, URLs and a JSON POST. A caller runs ensure_curl_global_init before it makes
 * handles, then puts the common options on each handle. post_json sets just what its own request
 * needs and relies on those options being there already.
 */
#include "http.h"

#include <cctype>
#include <mutex>

namespace qvcore {

void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string no_proxy_with_loopback() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (char* value = curl_getenv(name)) {
      list = value;
      curl_free(value);
      break;
    }
  }
  // libcurl takes * as a wildcard only when it is the whole list, so adding hosts would end its
  // effect.
  if (list == "*") return list;  // everything direct already
  for (const char* host : {"localhost", "127.0.0.0/8", "::1"}) {
    if (!list.empty()) list += ',';
    list += host;
  }
  return list;
}

void apply_common_curl_options(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_with_loopback().c_str());
  // Signals act on the whole process, so libcurl's time-outs must not rely on them while other
  // threads run.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  // No total time limit is set here: a large transfer may take as long as it needs while bytes
  // keep moving.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect must not lead to file://, ftp:// or any other scheme.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

std::string curl_error_text(CURLcode code) {
  const char* text = curl_easy_strerror(code);
  if (text == nullptr || *text == '\0') return "curl perform failed";
  return std::string("curl: ") + text;
}

bool is_http_url(const std::string& url) {
  auto starts = [&](const char* scheme) {
    size_t n = std::char_traits<char>::length(scheme);
    if (url.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

bool safe_header_value(const std::string& value) {
  // The explicit length keeps the NUL in the search set; a plain literal would end before it.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void append_header(HeaderList& list, const std::string& line) {
  // A failed append leaves the old nodes as they were, still owned by the list.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  // The head returned for a non-empty list is the old one, so ownership is given up first;
  // otherwise reset would free the very nodes it now holds.
  list.reset(grown);
}

void append_bearer_header(HeaderList& list, const std::string& token) {
  append_header(list, "Authorization: Bearer " + token);
}

int32_t response_code(CURL* handle) {
  // Stays 0 when no response has arrived.
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

size_t append_to_string(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

int post_json(CURL* handle, const std::string& url, const nlohmann::json& body, const std::string& token,
              std::string& response, std::string& error) {
  std::string text = body.dump();
  HeaderList headers;
  append_header(headers, "Content-Type: application/json");
  append_bearer_header(headers, token);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Clears a verb left by an earlier request on this handle, which would be sent in place of POST.
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 0L);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so the text must live until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
  CURLcode rc = curl_easy_perform(handle);
  // The header list and the body are locals that end with this function, so the handle must not
  // keep pointing to them.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  if (rc != CURLE_OK) {
    error = curl_error_text(rc);
    return -1;
  }
  return 0;
}

std::string join_url(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (path.empty()) return base;
  if (base.back() == '/' && path.front() == '/') return base + path.substr(1);
  return base + path;
}

std::string escape_path_segment(const std::string& id) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 still give a valid index into kHex. In "a/b" the slash is
  // 0x2F, digits 2 and 15, which gives "a%2Fb".
  for (unsigned char c : id) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." alone would still name another path.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace qvcore
