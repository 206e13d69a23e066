/*
 * Converts text from a named encoding to UTF-8, replacing undecodable bytes instead of failing;
 * only an encoding iconv does not know gives no result.
 */
#include "quorvane/platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace qv::platform {

std::optional<std::string> decode_to_utf8(std::string_view bytes, const std::string& encoding) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buffer.data();
    std::size_t o_left = buffer.size();
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer.data(), buffer.size() - o_left);
    if (r == static_cast<std::size_t>(-1)) {
      // The output buffer is full; `in` has already advanced, so the next round continues there.
      if (errno == E2BIG) continue;
      out += kReplacement;
      if (errno == EINVAL) break;  // a sequence cut off at the end
      // Skips one bad byte and resets the shift state, so decoding resumes at the next.
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace qv::platform
