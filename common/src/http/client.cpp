// The HTTP client over libcurl's easy interface (see quorvane/http_client.h).
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane/http_client.h"
#include "quorvane/os_error.h"

namespace qv::http {
namespace {

// libcurl's global state is set up once per process and never torn down: other
// threads may still hold handles while static destructors run.
CURLcode global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  return result;
}

}  // namespace

bool init_process_state() { return global_init() == CURLE_OK; }

namespace {

Error make_error(ErrorKind kind, std::string text, std::string detail = {}) {
  return Error{kind, std::move(text), std::move(detail)};
}

std::string for_url(std::string_view what, std::string_view url) {
  return std::string(what) + " for url (" + std::string(url) + ")";
}

// The URL must parse and use http or https: libcurl would otherwise happily
// speak file://, ftp:// and friends (the protocol limits below catch those
// too, but with a less helpful text).
std::optional<Error> check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return make_error(ErrorKind::builder, for_url("builder error", url), "out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return make_error(ErrorKind::builder, for_url("builder error", url), curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return make_error(ErrorKind::builder, for_url("builder error", url), "URL has no scheme");
  }
  std::string text(scheme);
  curl_free(scheme);
  if (text != "http" && text != "https") {
    return make_error(ErrorKind::builder, for_url("builder error", url), "URL scheme is not allowed");
  }
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything one send() needs inside libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  Response response;
  bool head_delivered = false;
  bool head_stop = false;
  bool body_stop = false;
  bool too_large = false;
  bool cancelled = false;

  void deliver_head() {
    if (head_delivered) return;
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) response.url = url;
    if (request->on_head && !request->on_head(response)) head_stop = true;
  }
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One header line at a time; a status line starts a new header block, so only
// the final answer's headers (after redirects and 1xx answers) remain.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return line.size();
  }
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
  if (content.empty()) return line.size();
  if ((content.front() == ' ' || content.front() == '\t') && !t->response.headers.empty()) {
    auto& last = t->response.headers.back().value;
    last += ' ';
    last += trim_blanks(content);
    return line.size();
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return line.size();
  t->response.headers.push_back(
      Header{std::string(trim_blanks(content.substr(0, colon))), std::string(trim_blanks(content.substr(colon + 1)))});
  return line.size();
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->deliver_head();
  if (t->head_stop) return 0;  // makes libcurl stop with a write error
  const Request& r = *t->request;
  if (r.on_body) {
    if (!r.on_body(std::string_view(data, n))) {
      t->body_stop = true;
      return 0;
    }
    return n;
  }
  if (r.max_body_bytes != 0 && t->response.body.size() + n > r.max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

std::size_t on_upload_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->upload_reader(std::span<char>(buffer, size * count));
}

// Per-request resources that must outlive curl_easy_perform.
struct Resources {
  Slist headers;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::unique_ptr<std::FILE, FileCloser> upload;
};

std::optional<Error> add_headers(const Request& r, Resources& res) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    // The head never changes after the first append; owning it once is enough.
    if (list == nullptr) res.headers.reset(next);
    list = next;
    return true;
  };
  for (const auto& h : r.headers) {
    if (!valid_header_name(h.name)) return make_error(ErrorKind::builder, "invalid HTTP header name");
    if (!valid_header_value(h.value)) {
      return make_error(ErrorKind::builder, "invalid HTTP header value for " + h.name);
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return make_error(ErrorKind::builder, "builder error", "out of memory");
    }
  }
  if (r.only_given_headers) {
    // "Name:" takes libcurl's own header of that name out of the request.
    for (std::string_view own : {"Accept", "Content-Type", "User-Agent"}) {
      const bool given = std::any_of(r.headers.begin(), r.headers.end(), [&](const Header& h) {
        return std::equal(h.name.begin(), h.name.end(), own.begin(), own.end(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        });
      });
      if (!given && !append(std::string(own) + ":")) {
        return make_error(ErrorKind::builder, "builder error", "out of memory");
      }
    }
  }
  // Uploads go out at once: some storage hosts answer "Expect: 100-continue"
  // badly, and a reader cannot be rewound for a second try anyway.
  if ((r.upload_file || r.upload_reader || !r.form.empty()) && !append("Expect:")) {
    return make_error(ErrorKind::builder, "builder error", "out of memory");
  }
  return std::nullopt;
}

std::optional<Error> set_form(CURL* curl, const Request& r, Resources& res) {
  res.mime.reset(curl_mime_init(curl));
  for (const auto& part : r.form) {
    curl_mimepart* p = curl_mime_addpart(res.mime.get());
    curl_mime_name(p, part.name.c_str());
    if (part.file) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(*part.file, ec)) {
        return make_error(ErrorKind::builder,
                          "failed to open upload file: " + os_error_text(ec ? ec.value() : ENOENT));
      }
      if (curl_mime_filedata(p, part.file->c_str()) != CURLE_OK) {
        return make_error(ErrorKind::builder, "failed to open upload file: " + os_error_text(ENOENT));
      }
      curl_mime_filename(p, part.file_name.empty() ? nullptr : part.file_name.c_str());
    } else {
      curl_mime_data(p, part.value.data(), part.value.size());
    }
    if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, res.mime.get());
  if (r.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  return std::nullopt;
}

std::optional<Error> set_body(CURL* curl, const Request& r, Transfer& t, Resources& res) {
  if (!r.form.empty()) return set_form(curl, r, res);
  if (r.upload_file || r.upload_reader) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    if (r.upload_file) {
      res.upload.reset(std::fopen(r.upload_file->c_str(), "rbe"));
      if (!res.upload) return make_error(ErrorKind::builder, "failed to open upload file: " + last_os_error_text());
      std::error_code ec;
      auto size = std::filesystem::file_size(*r.upload_file, ec);
      if (ec) return make_error(ErrorKind::builder, "failed to open upload file: " + os_error_text(ec.value()));
      curl_easy_setopt(curl, CURLOPT_READDATA, res.upload.get());
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else {
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &t);
      if (r.upload_size) curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*r.upload_size));
    }
    if (r.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    return std::nullopt;
  }
  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return std::nullopt;
}

// Connections are opened close-on-exec: a program started while a request
// runs (a detached helper, a relaunched application) never inherits one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The environment's proxy exceptions as libcurl reads them (no_proxy, else
// NO_PROXY), with this machine added: a server here is never reached through
// a proxy, whatever the environment says (libcurl does not take
// no_proxy=localhost to cover 127.0.0.1, and a proxy elsewhere cannot reach
// our 127.0.0.1 at all). libcurl checks the list for every hop, so a redirect
// to this machine goes direct as well. Read per request, as libcurl would.
std::string no_proxy_with_loopback() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (char* value = curl_getenv(name)) {
      list = value;
      curl_free(value);
      break;
    }
  }
  if (list == "*") return list;  // everything direct already
  for (std::string_view host : kLoopbackProxyExceptions) {
    if (!list.empty()) list += ',';
    list += host;
  }
  return list;
}

void set_connection(CURL* curl, const ClientOptions& o, const Request& r, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, o.redirects_https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
  // An empty proxy text switches off the environment's proxies as well.
  if (o.proxy == ProxyMode::none) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (o.proxy == ProxyMode::system) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy_with_loopback().c_str());
  auto connect = r.connect_timeout.count() != 0 ? r.connect_timeout : o.connect_timeout;
  auto total = r.timeout.count() != 0 ? r.timeout : o.timeout;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (r.stall_time.count() != 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.stall_min_bytes_per_sec));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_time.count()));
  }
  if (!o.user_agent.empty() && !r.only_given_headers) curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (r.receive_buffer_bytes != 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(r.receive_buffer_bytes));
}

Error transfer_error(CURLcode rc, const Transfer& t, const std::string& url, const char* error_buffer) {
  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  if (t.too_large) {
    return make_error(ErrorKind::too_large,
                      "response body is larger than " + std::to_string(t.request->max_body_bytes) + " bytes for url (" +
                          url + ")");
  }
  if (t.cancelled || t.body_stop || rc == CURLE_ABORTED_BY_CALLBACK) {
    return make_error(ErrorKind::cancelled, for_url("request cancelled", url));
  }
  // The URL was checked before, so an unsupported protocol can only come from
  // a redirect target.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS) {
    return make_error(ErrorKind::redirect, for_url("error following redirect", url), std::move(detail));
  }
  ErrorKind kind = ErrorKind::send;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: kind = ErrorKind::timeout; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: kind = ErrorKind::connect; break;
    default: break;
  }
  if (t.head_delivered) {
    return make_error(kind == ErrorKind::timeout ? kind : ErrorKind::body, for_url("error reading response body", url),
                      std::move(detail));
  }
  return make_error(kind, for_url("error sending request", url), std::move(detail));
}

}  // namespace

struct Client::Impl {
  std::mutex mutex;
  std::vector<CURL*> idle;  // handles keep their connections between requests

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    // Forget this request's options (and pointers into its resources) but keep
    // the live connections.
    curl_easy_reset(h);
    std::lock_guard lock(mutex);
    idle.push_back(h);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

HttpResult<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return std::unexpected(make_error(ErrorKind::builder, "builder error", curl_easy_strerror(rc)));
  }
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

HttpResult<Response> Client::send(const Request& request) const {
  if (auto bad = check_url(request.url)) return std::unexpected(std::move(*bad));
  Resources res;
  if (auto bad = add_headers(request, res)) return std::unexpected(std::move(*bad));

  // Declared before the handle: it gives the handle back (and resets it) first.
  Transfer t;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* curl = impl_->take();
  if (curl == nullptr) {
    return std::unexpected(make_error(ErrorKind::builder, for_url("builder error", request.url), "curl init failed"));
  }
  auto give_back = [this](CURL* h) { impl_->give(h); };
  std::unique_ptr<CURL, decltype(give_back)> handle(curl, give_back);
  t.request = &request;
  t.curl = curl;
  set_connection(curl, options_, request, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (res.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, res.headers.get());
  if (auto bad = set_body(curl, request, t, res)) return std::unexpected(std::move(*bad));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.cancel) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    t.deliver_head();  // an empty body never reached the write callback
    return std::move(t.response);
  }
  if (t.head_stop) return std::move(t.response);
  return std::unexpected(transfer_error(rc, t, request.url, error_buffer));
}

}  // namespace qv::http
