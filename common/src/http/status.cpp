// Reason phrases, status texts and the header checks of the HTTP client.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/http_client.h"

namespace qv::http {
namespace {

// The array length is deduced, so a row can be added without changing a count. The phrases are
// views of string literals and stay valid for the life of the program.
constexpr auto kReasonPhrases = std::to_array<std::pair<int, std::string_view>>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). The
  // neighbours stay out, since '@' becomes '`' and '[' becomes '{', and bytes from 0x80 up remain
  // above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Scans the table from the front and returns the first match. A code without a row, such as 299,
// gets the placeholder text instead of an error, so callers can always print the result.
std::string_view reason_phrase(int status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "<unknown status code>";
}

std::string status_text(int status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

// Only the 4xx and 5xx ranges change the wording; any other status keeps the general one. For
// example, 404 gives "HTTP status client error (404 Not Found) for url (...)".
std::string status_error_text(int status, std::string_view url) {
  std::string_view family = "HTTP status error";
  if (status >= 400 && status <= 499) family = "HTTP status client error";
  if (status >= 500 && status <= 599) family = "HTTP status server error";
  return std::string(family) + " (" + status_text(status) + ") for url (" + std::string(url) + ")";
}

// add_headers calls this before it joins name and value with a colon. Colon, space and line breaks
// are not token characters, so a name cannot run into the value or start another line.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it. CR or LF would break the header line in two, and NUL would cut it short
  // once passed as a C string. An empty value passes.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string Error::with_detail() const { return detail.empty() ? text : text + ": " + detail; }

// Names match without regard to ASCII case. When a header is repeated, the first one stored wins.
// A header present with an empty value yields an empty string, which differs from nullopt for an
// absent one.
std::optional<std::string> Response::header(std::string_view name) const {
  auto equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  for (const auto& h : headers) {
    if (equal(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace qv::http
