/*
 * Answers a page path with a packed file: serve picks a key through resolve, finds its entry with
 * get, inflates it with decompress and labels the bytes with asset_content_type. The store holds
 * only spans and caches nothing, so each serve decompresses its asset again. A missing asset or a
 * bad stream comes back as a failed Result.
 */
#include "asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace qv {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::string_view extension_of(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, where
  // cutting at the dot alone would give "2/readme".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

std::string asset_content_type(std::string_view key, std::string_view bytes) {
  struct ByExtension {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<ByExtension, 5> kByExtension{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
  }};
  std::string_view ext = extension_of(key);
  for (const auto& row : kByExtension) {
    if (ext == row.extension) return std::string(row.type);
  }
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WAVE", 8)) return "audio/x-wav";
  if (starts_with_bytes(bytes, "wOF2")) return "application/font-woff";
  // The sv suffix keeps the literal's full four bytes; as a plain C string it would end at its
  // leading NUL, and an empty magic matches any input.
  if (starts_with_bytes(bytes, "\x00\x01\x00\x00"sv) || starts_with_bytes(bytes, "true")) {
    return "application/font-sfnt";
  }
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

AssetStore::AssetStore(std::span<const PackedAsset> table, std::span<const std::string_view> script_hashes)
    : table_(table), script_hashes_(script_hashes) {}

const AssetStore& AssetStore::embedded() {
  static const AssetStore store(embedded_asset_table(), embedded_script_hashes());
  return store;
}

const PackedAsset* AssetStore::get(std::string_view key) const {
  // The search lands on the first key not less than the one asked for, which may be a different
  // key or the end, hence both checks below.
  auto it = std::lower_bound(table_.begin(), table_.end(), key,
                             [](const PackedAsset& a, std::string_view k) { return a.key < k; });
  return it != table_.end() && it->key == key ? &*it : nullptr;
}

std::string AssetStore::resolve(std::string_view path, bool* fallback_used) const {
  if (fallback_used) *fallback_used = false;
  if (get(path)) return std::string(path);
  if (fallback_used) *fallback_used = true;
  // Order decides the answer: "/" tries "/.html" and "//index.html" before it reaches
  // "/index.html".
  std::string candidates[] = {std::string(path) + ".html", std::string(path) + "/index.html", "/index.html"};
  for (auto& candidate : candidates) {
    if (get(candidate)) return candidate;
  }
  return {};
}

Result<std::string> AssetStore::decompress(const PackedAsset& asset) const {
  std::string plain(asset.plain_size_bytes, '\0');
  std::size_t decoded = plain.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.brotli_size_bytes, asset.brotli_data, &decoded,
                                                  reinterpret_cast<uint8_t*>(plain.data()));
  // The recorded size is both the buffer's capacity and the expected length: a longer stream fails
  // in the decoder, a shorter one is caught by comparing decoded.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) {
    return fail("asset " + std::string(asset.key) + " is corrupt");
  }
  return plain;
}

Result<ServedAsset> AssetStore::serve(std::string_view path) const {
  std::string key = resolve(path);
  const PackedAsset* asset = key.empty() ? nullptr : get(key);
  if (!asset) return fail("asset not found: " + std::string(path));
  QV_TRY_ASSIGN(std::string bytes, decompress(*asset));
  // Typed before the return, which moves key and bytes away.
  std::string type = asset_content_type(key, bytes);
  return ServedAsset{std::move(key), std::move(bytes), std::move(type)};
}

std::string AssetStore::content_security_policy() const {
  std::string policy = "script-src 'self'";
  for (std::string_view hash : script_hashes_) {
    policy += ' ';
    policy += hash;
  }
  policy += "; object-src 'none'; base-uri 'self'";
  return policy;
}

}  // namespace qv
