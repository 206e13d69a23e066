/*
 * Checks, trims, splits, counts and encodes text held as raw bytes. The UTF-8 functions walk a
 * string through one strict decoder, which answers length 0 for an ill-formed sequence, and each
 * caller settles what that means: stop, refuse, replace or step over one byte. Trimming and
 * splitting return views into the caller's buffer, so that buffer must outlive them. The hex,
 * percent and Base64 functions work byte by byte and take no notice of UTF-8. No state is kept
 * between calls.
 */
#include "quorvane/text.h"

#include <cstdint>

namespace qv {
namespace {

// Decodes the UTF-8 sequence at `i`. Answers its length and code point when
// well-formed, else 0 with `prefix` set to the length of the maximal ill-formed
// part (at least 1), which is what one U+FFFD replaces.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t* prefix = nullptr) {
  // Reads without a bounds check, so `i` must lie inside `s`, and the loop below tests the size
  // before it reads each later byte.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (prefix) *prefix = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  // Range allowed for the second byte; some lead bytes narrow it below, while later bytes use the
  // full 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    // Below 0xA0 the code point would fit in two bytes, so the form would be overlong.
    if (c == 0xE0) lo = 0xA0;
    // Above 0x9F lie the surrogates U+D800 to U+DFFF, which UTF-8 does not allow.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    // The lower bound refuses overlong forms here, and the upper bound for 0xF4 stops at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (b(k) < lo_k || b(k) > hi_k) return 0;
    // Each continuation byte adds six bits: for E2 82 AC, `cp` goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(k) & 0x3F);
    // Counts the bytes accepted so far, so a text cut off after E2 82 reports 2 and gets one
    // replacement, not two.
    if (prefix) *prefix = k + 1;
  }
  return len;
}

// The code points with the Unicode White_Space property. The zero width space U+200B is not among
// them, so it is never trimmed and never splits a text.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Trims whole code points from both ends and returns a view into `text`. An ill-formed sequence
// counts as content and stops the trimming.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode(text, start, cp);
    if (len == 0 || !is_white_space(cp)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    std::size_t begin = end - 1;
    // Steps back over continuation bytes, up to four bytes in all, the longest UTF-8 sequence, and
    // never past `start`.
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decode(text, begin, cp);
    // The sequence must end exactly at `end`. With a space followed by a stray 0x80, decoding
    // gives length 1 for a span of 2, so the trimming stops.
    if (len != end - begin || !is_white_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // most text is ASCII
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decode(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Copies well-formed sequences unchanged and puts one U+FFFD in place of each maximal ill-formed
// part. That character takes three bytes, so the output can outgrow the reserved size.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    std::size_t prefix = 1;
    const std::size_t len = decode(bytes, i, cp, &prefix);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += prefix;
    }
  }
  return out;
}

// Counts code points, with each ill-formed byte as one. The same stepping is used in
// utf8_prefix_bytes, so the two agree on any input.
std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::uint32_t cp = 0;
    const std::size_t len = decode(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

// Gives the byte length of the first `chars` code points, so a cut there never splits a
// well-formed sequence: 2 characters of "aéb" are 3 bytes. A count past the end gives the whole
// size.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
    std::uint32_t cp = 0;
    const std::size_t len = decode(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return i;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode(text, i, cp);
    // An ill-formed byte is never space, so it stays inside a piece. Runs of white space produce
    // no empty pieces.
    const bool space = len != 0 && is_white_space(cp);
    if (len == 0) len = 1;
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, i - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = i;
      in_piece = true;
    }
    i += len;
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay intact and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keeps the unreserved URL characters and escapes every other byte separately: a space becomes %20
// and "é" becomes %C3%A9.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The inner cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // other bits of `n`.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  // One or two bytes are left over, and the missing ones count as zero bits. "M" gives the indexes
  // 19 and 16, so "TQ", or "TQ==" with padding.
  if (const std::size_t rest = bytes.size() - i; rest != 0) {
    const unsigned n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63]};
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_encode(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// Strict decoder: it refuses foreign symbols, white space, missing padding and nonzero leftover
// bits, in that order of checks. Empty text decodes to an empty string.
Result<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto invalid = [&](std::string_view what, std::size_t at) {
    return fail(std::string(what) + " " + std::to_string(static_cast<unsigned char>(text[at])) + ", offset " +
                std::to_string(at) + ".");
  };
  // At most two '=' count as padding; a third stays in the body and is reported as an invalid
  // symbol.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    if (value(text[i]) < 0) return invalid("Invalid symbol", i);
  }
  if (text.size() % 4 != 0) return fail("Invalid padding");
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  // `acc` is never cleared: old bits shift out at the top, and only the low `bits` still matter.
  // For "TQ==", 19 * 64 + 16 = 1232, which gives 1232 >> 4 = 77, or 'M', with four zero bits left.
  // "TR==" leaves a 1 there and is refused.
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<unsigned>(value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Canonical: the bits below the last whole byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return invalid("Invalid last symbol", body - 1);
  return out;
}

}  // namespace qv
