/*
 * Turns UTF-8 text into GBK bytes one code point at a time, then reads those bytes back as UTF-8
 * to undo a misreading. Input passes through utf8_lossy first, because the code point reader
 * checks neither bounds nor continuation bytes. One converter is opened per call and closed by its
 * owning pointer.
 */
#include "project_files/gbk_repair.h"

#include <cstdint>
#include <memory>
#include <string>
#include <optional>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "quorvane/text.h"

namespace qv::project_files {

namespace {

// The code point of the well-formed UTF-8 sequence at `pos`; advances `pos`.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask strips the length bits of the lead byte: E4 BB BB has length 3, so 0xE4 & 0x0F gives
  // 4, and two six-bit steps give U+4EFB.
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += length;
  return c;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_gb18030() {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open("gb18030", &status));
  if (U_FAILURE(status)) return nullptr;
  // By default ICU writes a substitute for an unmappable character and reports success; stopping
  // makes two_byte_form see a failure instead.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return converter;
}

// The two GBK bytes of `c`, or none when the web's GBK encoder has no
// two-byte form for it (gb18030 would need four bytes).
std::optional<std::string> two_byte_form(UConverter* converter, char32_t c) {
  // Without a converter, non-ASCII characters other than U+20AC all end up as references.
  if (converter == nullptr) return std::nullopt;
  UChar units[2];
  int32_t count = 0;
  UBool error = false;
  U16_APPEND(units, count, 2, c, error);
  if (error) return std::nullopt;
  char out[8];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  int32_t length = ucnv_fromUChars(converter, out, sizeof out, units, count, &status);
  if (U_FAILURE(status) || length != 2) return std::nullopt;
  return std::string(out, 2);
}

}  // namespace

std::string encode_gbk(std::string_view text) {
  Converter converter = open_gb18030();
  const std::string valid = utf8_lossy(text);
  std::string out;
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = next_code_point(valid, pos);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c == 0x20AC) {
      out.push_back(static_cast<char>(0x80));
    } else if (auto pair = c == 0xE5E5 ? std::nullopt : two_byte_form(converter.get(), c)) {
      out += *pair;
    } else {
      // U+1F600, for example, becomes "&#128512;".
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    }
  }
  return out;
}

std::string repair_gbk_misread(std::string_view text) { return utf8_lossy(encode_gbk(text)); }

}  // namespace qv::project_files
