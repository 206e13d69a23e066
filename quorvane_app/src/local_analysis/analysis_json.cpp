/*
 * Turns JSON values into pretty text and files, reads them back, and compares two documents. Both
 * file writers build the text first and share one whole-file helper; one goes through a temporary
 * sibling and a rename, the other writes straight to its target. The comparison walks two values
 * in step and settles integers before it looks at types. No state is kept between calls.
 */
#include "local_analysis/analysis_json.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;

std::string pretty_json_text(const json::Value& value) { return json::to_pretty(value); }

fs::path pretty_json_temp_path(const fs::path& target) {
  const std::string ext = target.extension().native();
  // The extension carries its dot, so "a." yields just "." and falls back to "json", giving
  // "a.json.tmp".
  std::string stem_ext = ext.size() > 1 ? ext.substr(1) : std::string();
  if (stem_ext.empty() || !is_valid_utf8(stem_ext)) stem_ext = "json";
  fs::path tmp = target;
  tmp.replace_extension(stem_ext + ".tmp");
  return tmp;
}

namespace {

// Replaces `path` with `bytes` (created or truncated).
Result<void> write_whole(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return fail(last_os_error_text());
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved now, because fclose may change errno.
  const int write_errno = errno;
  // Closing flushes buffered bytes, so a full disk may show up only here.
  const bool closed = std::fclose(f) == 0;
  if (!written) return fail(os_error_text(write_errno != 0 ? write_errno : EIO));
  if (!closed) return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<void> write_pretty_json_file(const fs::path& path, const json::Value& value) {
  const std::string text = pretty_json_text(value);
  const fs::path tmp = pretty_json_temp_path(path);
  // A failed write returns before the rename, leaving the old target as it was.
  QV_TRY(write_whole(tmp, text));
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<void> write_stage_json(const fs::path& path, const json::Value& value) {
  if (path.has_parent_path()) QV_TRY(platform::create_dirs(path.parent_path()));
  return write_whole(path, pretty_json_text(value));
}

std::optional<json::Value> read_json_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  json::Value v = json::Value::parse(*bytes, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

bool json_equal_exact(const json::Value& a, const json::Value& b) {
  using T = json::Value::value_t;
  const bool a_int = a.is_number_integer();  // signed or unsigned
  const bool b_int = b.is_number_integer();
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const auto& u = a.is_number_unsigned() ? a : b;
      const auto& s = a.is_number_unsigned() ? b : a;
      const auto sv = s.get<std::int64_t>();
      // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal_exact(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      // With equal sizes and unique keys, finding each key of a in b is enough.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_equal_exact(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace qv::app
