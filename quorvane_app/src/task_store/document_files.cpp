/*
 * Turns files into checked text or JSON values, and keeps damaged ones under a ".corrupt" name.
 * Reading runs in steps: a size-bounded read, a UTF-8 check, a nesting scan, then the nlohmann
 * parse. Exceptions from that parse are caught here and leave as Result errors. Both ways of
 * keeping a damaged file share one step that frees the ".corrupt" name by renaming what holds it.
 * No state is kept between calls, so name checks can be outdated by the time a rename runs.
 */
#include "task_store/document_files.h"

#include <algorithm>
#include <optional>

#include "quorvane/os_error.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"

namespace fs = std::filesystem;

namespace qv::app {
namespace {

constexpr std::size_t kMaxJsonDepth = 128;

// Line and column (both from 1, columns in bytes) of byte offset `offset`.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::string at_position(std::string message, std::string_view text, std::size_t offset) {
  const auto [line, column] = line_column(text, offset);
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset of the first bracket that opens level kMaxJsonDepth + 1, if any.
std::optional<std::size_t> depth_overflow(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 128th open level passes and the 129th bracket is reported.
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Bracket kinds are not matched here; the parser rejects mismatches. The depth > 0 test
      // above keeps a stray closer from wrapping the unsigned count.
      --depth;
    }
  }
  return std::nullopt;
}

// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error while parsing value - invalid literal; ..." -> the part after the
// library's own position.
std::string strip_library_prefix(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.rfind("parse error", 0) == 0) {
    const auto colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

}  // namespace

std::string io_error_text(int os_error_code) { return os_error_text(os_error_code); }

std::string io_error_text(const std::error_code& error) {
  // Only these two categories carry OS error numbers; a value from another category would look up
  // an unrelated message.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string json_error_text(const nlohmann::json::exception& error) { return strip_library_prefix(error.what()); }

bool file_has_content(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const auto size = fs::file_size(path, error);
  // file_size returns the largest integer on failure, so the size alone would pass as content.
  return !error && size > 0;
}

Result<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
  QV_TRY_ASSIGN(std::string text, platform::read_file(path, max_bytes));
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

Result<nlohmann::json> parse_json_value(std::string_view text) {
  // Runs before the parse, so text that is both too deep and malformed reports the nesting.
  if (const auto overflow = depth_overflow(text)) return fail(at_position("recursion limit exceeded", text, *overflow));
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    // The library counts bytes from 1, and 0 means no position: byte 4 becomes offset 3, which is
    // column 4 on the first line.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    return fail(at_position(json_error_text(error), text, offset));
  } catch (const nlohmann::json::exception& error) {
    // A number beyond the double range: the record reader names it with its
    // position ("number out of range at line L column C").
    auto strict = json::parse_text(text);
    if (!strict) return fail(std::move(strict).error());
    return fail(json_error_text(error));
  }
}

Result<nlohmann::json> read_json_value(const fs::path& path) {
  QV_TRY_ASSIGN(const std::string text, read_text_file(path));
  return parse_json_value(text);
}

namespace {

// A dangling link counts as existing, and so does a path whose status cannot be read, because only
// not_found means free.
bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code error;
  return std::filesystem::symlink_status(p, error).type() != std::filesystem::file_type::not_found;
}

// "<path>.corrupt", made free by moving an earlier copy on to the first free
// "<path>.corrupt.<n>".
Result<std::filesystem::path> free_corrupt_name(const std::filesystem::path& path) {
  constexpr int kMaxCopies = 1000;
  std::filesystem::path corrupt = path;
  corrupt += ".corrupt";
  // A taken number makes the rename answer false, which is no error, so the loop tries the next
  // one. With ".corrupt.1" present, round 2 moves the file to ".corrupt.2", and the loop condition
  // then finds the name free.
  for (int n = 1; exists_no_follow(corrupt); ++n) {
    if (n > kMaxCopies) return fail(std::string("no free name to keep ").append(corrupt.string()));
    std::filesystem::path older = corrupt;
    older += '.';
    older += std::to_string(n);
    QV_TRY(platform::rename_no_replace(corrupt, older));
  }
  return corrupt;
}

}  // namespace

Result<void> move_aside_as_corrupt(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(const std::filesystem::path corrupt, free_corrupt_name(path));
  // Another process may take the name after the check, so the rename refuses to replace and that
  // case becomes an error.
  QV_TRY_ASSIGN(const bool moved, platform::rename_no_replace(path, corrupt));
  if (!moved) return fail(std::string(corrupt.string()).append(" appeared while moving the file aside"));
  return {};
}

Result<void> copy_aside_as_corrupt(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path corrupt = path;
  corrupt += ".corrupt";
  // A start that finds the same damaged file again adds no second copy.
  if (auto kept = platform::read_file(corrupt, bytes.size() + 1); kept && *kept == bytes) return {};
  // Reached when the earlier copy is missing, unreadable or different.
  QV_TRY_ASSIGN(corrupt, free_corrupt_name(path));
  return write_file_atomically(corrupt, bytes, {.file_mode = 0600, .dir_mode = kAppFolderMode});
}

}  // namespace qv::app
