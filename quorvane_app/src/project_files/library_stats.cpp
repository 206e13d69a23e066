/*
 * Scans JSON text by recursive descent and keeps only a highlight count and a duration, then
 * combines the summaries of a task's files into its figures. The scanner's methods share one read
 * position: each starts at its token and leaves the position just after it, or records a reason
 * and returns false, which ends the whole scan. Members of the outermost object take a separate
 * path that turns counting on and off around their value. The task level reads the manifest first,
 * then the recorded scripts, and gives up at the first one that fails.
 */
#include "project_files/library_stats.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/record_json.h"
#include "task_store/document_files.h"

namespace qv::project_files {

namespace {

constexpr int kMaxDepth = 128;

// A validating one-pass scan of JSON text (the grammar of RFC 8259, nesting
// at most 128 levels) that keeps only the top-level "highlights" count and
// "duration_sec"; a repeated key counts as the last one, as in the full
// reader. It builds nothing, which is what makes the library fast.
class SummaryScanner {
 public:
  explicit SummaryScanner(std::string_view text) : text_(text) {}

  Result<DocumentSummary> run() {
    skip_space();
    if (!value(0)) return fail(error_);
    skip_space();
    if (pos_ != text_.size()) return fail("trailing characters");
    return summary_;
  }

 private:
  enum class Member { other, highlights, duration };

  // Returns false so that a caller can record the reason and fail in one expression. A later call
  // replaces the reason, as object() does when a key's string is bad.
  bool error(const char* what) {
    error_ = what;
    return false;
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }
  bool eat(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // `depth` is the number of containers already open around the value. run() passes 0, so the
  // outermost object or array works at depth 1.
  bool value(int depth) {
    skip_space();
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    const char c = text_[pos_];
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // Only the word itself is matched. In "nullx" the "x" stays unread, and the caller refuses it
    // as a missing separator or as trailing text.
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return error("expected value");
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded");
    if (depth == 1) summary_.is_object = true;
    ++pos_;
    if (eat('}')) return true;
    do {
      skip_space();
      const std::size_t key_start = pos_;
      // A key is demanded after each comma too, so {"a":1,} is refused here.
      if (pos_ >= text_.size() || text_[pos_] != '"' || !string()) return error("key must be a string");
      const std::string_view quoted_key = text_.substr(key_start, pos_ - key_start);
      if (!eat(':')) return error("expected `:`");
      if (depth == 1) {
        if (!member(key_of(quoted_key))) return false;
      } else if (!value(depth)) {
        return false;
      }
    } while (eat(','));
    return eat('}') || error("expected `,` or `}`");
  }

  // A member of the top-level object.
  bool member(Member which) {
    // The position must stand on the value's first character, since both the array test and
    // number_at(start) look at it.
    skip_space();
    const std::size_t start = pos_;
    const bool is_array = pos_ < text_.size() && text_[pos_] == '[';
    // Counting is on only while the value of "highlights" is scanned. That array is at depth 2 and
    // its nested arrays are deeper, so [[1,2],3] counts 2 elements.
    counting_ = which == Member::highlights && is_array;
    count_ = 0;
    if (!value(1)) return false;
    // Assigned even when the value is no array, so {"highlights":[1],"highlights":null} ends with
    // none and not with 1.
    if (which == Member::highlights) summary_.highlights = is_array ? std::optional<std::size_t>(count_) : std::nullopt;
    if (which == Member::duration) summary_.duration_sec = number_at(start);
    counting_ = false;
    return true;
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded");
    ++pos_;
    if (eat(']')) return true;
    do {
      if (depth == 2 && counting_) ++count_;
      if (!value(depth)) return false;
    } while (eat(','));
    return eat(']') || error("expected `,` or `]`");
  }

  // Expects the position on the opening quote and leaves it after the closing one, which lets
  // object() cut out the key with its quotes.
  bool string() {
    ++pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return error("control character in string");
      if (c == '\\' && !escape()) return false;
    }
    return error("EOF while parsing a string");
  }

  bool escape() {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char c = text_[pos_++];
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
    if (c != 'u') return error("invalid escape");
    auto unit = hex4();
    if (!unit) return false;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (*unit < 0xD800 || *unit > 0xDBFF) return true;
    if (text_.substr(pos_, 2) != "\\u") return error("unexpected end of hex escape");
    pos_ += 2;
    auto low = hex4();
    return low && ((*low >= 0xDC00 && *low <= 0xDFFF) || error("invalid surrogate pair"));
  }

  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) {
      error("EOF while parsing a string");
      return std::nullopt;
    }
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) {
        error("invalid escape");
        return std::nullopt;
      }
      v = v * 16 + static_cast<unsigned>(digit);
    }
    return v;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    // A leading zero stands alone. For "012" the scan stops after "0", and the remaining "12"
    // makes the caller fail.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return error("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return error("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return error("invalid number");
      return in_double_range(start);
    }
    // Without an exponent, fewer than 300 characters stay below 1e300 and so within a double,
    // which saves the conversion. Longer numbers, and those with an exponent, are converted to
    // check.
    return pos_ - start < 300 || in_double_range(start);
  }

  // The full reader refuses a number beyond the double range; so does the scan.
  bool in_double_range(std::size_t start) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v);
    // from_chars reports overflow and underflow with the same code, so only this case needs the
    // second opinion of the full parser.
    if (ec != std::errc::result_out_of_range) return true;
    if (json::parse_text(text_.substr(start, pos_ - start))) return true;  // underflow to zero
    return error("number out of range");
  }

  // The number that starts at `start` (just scanned), or none for other values.
  std::optional<double> number_at(std::size_t start) const {
    const char c = text_[start];
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v);
    // from_chars leaves `v` untouched when out of range, so the signed zero is supplied here:
    // -1e-400 gives -0.0.
    if (ec == std::errc::result_out_of_range) return c == '-' ? -0.0 : 0.0;  // the scan refused overflow
    return v;
  }

  // The member a top-level key names; keys with escapes are decoded first.
  static Member key_of(std::string_view quoted) {
    std::string key(quoted.substr(1, quoted.size() - 2));
    if (key.find('\\') != std::string::npos) key = nlohmann::json::parse(quoted).get<std::string>();
    return key == "highlights" ? Member::highlights : key == "duration_sec" ? Member::duration : Member::other;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  DocumentSummary summary_;
  bool counting_ = false;
  std::size_t count_ = 0;
  std::string error_;
};

// A non-empty manifest list wins, then a non-empty script list. With neither, the manifest's own
// answer stands: 0 for an empty array, none for a missing one. A manifest that is no object gives
// none even if the script has highlights.
std::optional<std::size_t> clip_count(const DocumentSummary& manifest, const std::optional<DocumentSummary>& script) {
  if (!manifest.is_object) return std::nullopt;
  if (manifest.highlights.value_or(0) > 0) return manifest.highlights;
  if (script && script->is_object && script->highlights.value_or(0) > 0) return script->highlights;
  return manifest.highlights;
}

}  // namespace

Result<DocumentSummary> summarize_json(std::string_view text) { return SummaryScanner(text).run(); }

Result<DocumentSummary> summarize_json_file(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(std::string text, app::read_text_file(path));
  return summarize_json(text);
}

std::optional<TaskArtifactFigures> task_artifact_figures(const ClipTask& task) {
  if (!task.manifestPath) return std::nullopt;
  auto manifest = summarize_json_file(*task.manifestPath);
  if (!manifest) return std::nullopt;
  std::optional<DocumentSummary> script;
  if (task.highlightScriptPath) {
    auto read = summarize_json_file(*task.highlightScriptPath);
    if (!read) return std::nullopt;
    script = *read;
  }
  // Nothing of the editing script is used; it is scanned because a recorded file that fails to
  // read voids the figures of the whole task.
  if (task.editingScriptPath && !summarize_json_file(*task.editingScriptPath)) return std::nullopt;
  return TaskArtifactFigures{clip_count(*manifest, script), manifest->is_object ? manifest->duration_sec : std::nullopt};
}

}  // namespace qv::project_files
