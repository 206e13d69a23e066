/*
 * Turns a source's name into the path for a rendered file: the stem is cleaned, given a fixed
 * suffix and tried with rising numbers until a name looks free. Nothing is created here, so the
 * path is only a proposal; a caller that must own the name has to claim the file itself.
 */
#include "clip_render/output_names.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "quorvane/text.h"

namespace qv::render {

namespace fs = std::filesystem;

namespace {

// One code point of valid UTF-8 at `i`; advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_control_space(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85; }

}  // namespace

std::string clean_file_name(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(trimmed, i);
    if (is_control(c)) {
      // "a", tab, newline, "b" gives "a_b". No underscore is added at the start or after one
      // already there.
      if (is_control_space(c) && !out.empty() && out.back() != '_') out.push_back('_');
      continue;
    }
    // The ASCII test must come before the cast: cut to one byte, U+012A would look like "*" and be
    // dropped.
    if (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) continue;
    out.append(trimmed.substr(start, i - start));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (utf8_char_count(out) > 150) out.resize(utf8_prefix_bytes(out, 150));
  return out;
}

fs::path unique_final_video_path(const fs::path& folder, const fs::path& name_source) {
  std::string base;
  const std::string stem = name_source.stem().string();
  // The cleaner decodes on the assumption of valid UTF-8, so any other stem falls through to the
  // default name.
  if (!stem.empty() && is_valid_utf8(stem)) base = clean_file_name(stem);
  if (base.empty()) base = "quorvane";
  const std::string stem_name = base + "_quorvane_final";
  const auto free = [](const fs::path& p) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as taken. A failed
    // lookup counts as free and ends the search.
    const auto status = fs::symlink_status(p, ec);
    return ec || status.type() == fs::file_type::not_found;
  };
  if (fs::path first = folder / (stem_name + ".mp4"); free(first)) return first;
  for (int n = 2; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    if (fs::path candidate = folder / (stem_name + "_" + number + ".mp4"); free(candidate)) return candidate;
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return folder / (stem_name + "_" + std::to_string(secs) + ".mp4");
}

}  // namespace qv::render
