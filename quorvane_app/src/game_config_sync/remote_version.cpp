/*
 * Parses and checks a remote archive's version record, and unpacks the archive below a target
 * folder. Records pass through the JSON field table in record_spec both ways; validation is a
 * separate step that reading does not perform. Extraction walks the ZIP entries in index order,
 * turns each name into a relative path, refuses unsuitable entries, adds the declared size to a
 * running total and only then copies data. Nothing is rolled back on failure, so files from
 * earlier entries stay in the target.
 */
#include "game_config_sync/remote_version.h"

#include <sys/stat.h>
#include <zip.h>

#include <array>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "quorvane/os_error.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/text.h"

namespace qv::game_config {
namespace fs = std::filesystem;

const json::RecordSpec& record_spec(std::type_identity<RemoteVersion>) {
  constexpr auto R = json::Presence::required;
  // Static storage keeps the table and the spec alive after the call, since callers receive a
  // reference.
  static constexpr json::FieldSpec fields[] = {
      json::field<&RemoteVersion::version>("version", R),
      json::field<&RemoteVersion::archive>("archive", R),
      json::field<&RemoteVersion::sha256>("sha256", R),
      json::field<&RemoteVersion::size>("size", R),
  };
  static constexpr json::RecordSpec spec{"RemoteVersion", fields};
  return spec;
}

namespace {

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') || (component[0] >= 'A' && component[0] <= 'Z'));
}

// The components of a name split on "/" and "\", empty ones included.
std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last component is pushed too. "a//b" gives
  // "a", "" and "b", and an empty name gives one empty component, so callers may use front()
  // without a check.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_safe_archive_name(std::string_view archive) {
  if (trim_unicode_white_space(archive).empty()) return false;
  const auto parts = split_components(archive);
  // Any separator yields at least two parts, so "x/pack.zip" and "pack.zip/" both fail here and
  // only a bare file name goes on.
  if (parts.size() != 1) return false;
  const std::string_view name = parts.front();
  if (name.empty() || name == "." || name == ".." || is_drive_prefix(name)) return false;
  std::string lowered(name);
  for (char& c : lowered) {
    // Folds ASCII letters only, independent of the locale, so "PACK.ZIP" is accepted as well.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lowered.ends_with(".zip");
}

// The entry's path below the target ("a/b/c"), or none when the name is unsafe:
// NUL, absolute, a drive prefix, or ".." above the top.
std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  const auto parts = split_components(name);
  if (is_drive_prefix(parts.front())) return std::nullopt;
  int depth = 0;
  fs::path relative;
  for (std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // depth counts the components now in relative. "a/../b" goes 1, 0, 1 and gives "b", while
      // "a/../../b" meets the second ".." at depth 0 and is refused.
      if (depth == 0) return std::nullopt;
      --depth;
      relative = relative.parent_path();
      continue;
    }
    ++depth;
    relative /= std::string(part);
  }
  return relative;
}

struct ZipCloser {
  // Discarding closes the archive without writing changes back, which suits one opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool is_link_or_device(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // For Unix entries the upper 16 bits hold the file mode. Attributes 0xA1FF0000 give mode 0xA1FF
  // and type 0xA000, a symbolic link, so the entry is refused. A type of 0 means none was recorded
  // and is accepted.
  const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Copies at most `limit` bytes of the entry into `target`.
Result<std::uint64_t> copy_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::uint64_t limit) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(std::string(zip_strerror(archive)));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(last_os_error_text());
  std::vector<char> buffer(65536);
  std::uint64_t written = 0;
  while (written < limit) {
    // Capping the request at what is left of the limit keeps the file from growing past it, even
    // by part of a buffer.
    const zip_uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - written);
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), want);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry.get())));
    if (got == 0) break;
    out.write(buffer.data(), got);
    if (!out) return std::unexpected(last_os_error_text());
    written += static_cast<std::uint64_t>(got);
  }
  char extra = 0;
  // Reading one more byte tells an entry that ends at the limit from one that goes on. With a
  // limit of 100 and 130 bytes of data, 100 are written and the extra read then fails the copy.
  if (written == limit && zip_fread(entry.get(), &extra, 1) > 0) {
    return std::unexpected(std::string("ZIP entry holds more data than its declared size"));
  }
  // Closing here brings out errors from the final flush, which the stream's destructor would
  // swallow.
  out.close();
  if (!out) return std::unexpected(last_os_error_text());
  return written;
}

}  // namespace

Result<RemoteVersion> read_remote_version(std::string_view bytes) { return json::from_text<RemoteVersion>(bytes); }

std::string write_remote_version(const RemoteVersion& record) { return json::to_pretty(record); }

Result<void> validate_remote_version(const RemoteVersion& record) {
  if (trim_unicode_white_space(record.version).empty()) {
    return std::unexpected(std::string("remote game config version is empty"));
  }
  if (!is_safe_archive_name(record.archive)) {
    return std::unexpected(std::string("remote game config archive name is unsafe"));
  }
  // Both letter cases pass, whereas file_sha256_hex returns lower-case digits, so a comparison of
  // the two has to allow for case.
  const bool hex = record.sha256.size() == 64 && std::all_of(record.sha256.begin(), record.sha256.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                   });
  if (!hex) return std::unexpected(std::string("remote game config sha256 must contain 64 hexadecimal characters"));
  if (record.size == 0 || record.size > kMaxArchiveBytes) {
    return std::unexpected("remote game config archive size " + std::to_string(record.size) +
                           " is outside the allowed range");
  }
  return {};
}

std::optional<RemoteVersion> read_installed_game_config_version(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file and malformed JSON both end as no record; the caller cannot tell them apart.
  auto record = read_remote_version(bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<std::string> file_sha256_hex(const fs::path& path) {
  auto digest = platform::sha256_file_hex(path);
  if (!digest) return std::unexpected(std::move(digest).error().text);
  return std::move(*digest);
}

bool same_game_config_version(const RemoteVersion& a, const RemoteVersion& b) {
  return a.version == b.version && a.sha256 == b.sha256;
}

bool has_required_game_config_entries(const fs::path& folder) {
  // The error_code overloads do not throw, so an inaccessible path simply counts as missing.
  std::error_code ec;
  return fs::is_regular_file(folder / "genre-map.json", ec) && fs::is_directory(folder / "games", ec) &&
         fs::is_directory(folder / "genres", ec) && fs::is_directory(folder / "tags", ec);
}

Result<void> extract_game_config_archive(const fs::path& archive_path, const fs::path& target) {
  int error_code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    // The text is copied before zip_error_fini, which may free the string it came from.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) return std::unexpected(std::string(zip_strerror(archive.get())));
    const std::string name = stat.name != nullptr ? stat.name : "";
    if (name.empty()) continue;
    const auto relative = safe_entry_path(name);
    if (!relative || is_link_or_device(archive.get(), index)) return std::unexpected("unsafe ZIP entry: " + name);
    const fs::path path = target / *relative;
    std::error_code ec;
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(path, ec);
      if (ec) return std::unexpected(os_error_text(ec.value()));
      continue;
    }
    // A file name such as "a/.." resolves to the target folder itself, which cannot be written as
    // a file.
    if (relative->empty()) return std::unexpected("unsafe ZIP entry: " + name);
    const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    // Tested by subtraction because the sum itself could wrap round to a small number and slip
    // under the limit below.
    if (total > UINT64_MAX - declared) return std::unexpected(std::string("extracted game config size overflow"));
    total += declared;
    if (total > kMaxExtractedBytes) return std::unexpected(std::string("extracted game config exceeds the allowed size"));
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // Never more than the declared size, whatever the compressed data holds.
    auto copied = copy_entry(archive.get(), index, path, declared);
    if (!copied) return std::unexpected(copied.error());
  }
  return {};
}

}  // namespace qv::game_config
