// Asset store: the web UI's files compiled into the program as brotli streams,
// keyed by absolute path ("/index.html", "/assets/index-<hash>.js"), plus the
// content-security-policy hash source of every script.
//
// Owns: the exact-key lookup, the page handler's fallbacks (a path that names
// no asset yields index.html), decompression and the content type of a served
// asset, and the content security policy built from the script hashes.
// Not here: the URI scheme and HTTP plumbing that carry an asset to a page
// (platform/webview_window, test bridge) and local files outside the store
// (the asset protocol, app_context).
//
// The store is immutable and only referenced, never copied: any thread may
// read it at any time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv {

struct PackedAsset {
  std::string_view key;
  const unsigned char* brotli_data = nullptr;
  std::size_t brotli_size_bytes = 0;
  std::size_t plain_size_bytes = 0;
};

// The generated table (sorted by key) and hash list of this build.
std::span<const PackedAsset> embedded_asset_table();
std::span<const std::string_view> embedded_script_hashes();

struct ServedAsset {
  std::string key;  // the asset actually served, after fallbacks
  std::string bytes;
  std::string content_type;
};

// Content type from the extension (html, js, css, json, svg) and otherwise
// from the leading bytes (JPEG, RIFF WAVE, TrueType, WOFF2).
std::string asset_content_type(std::string_view key, std::string_view bytes);

class AssetStore {
 public:
  // `table` must be sorted by key and outlive the store.
  AssetStore(std::span<const PackedAsset> table, std::span<const std::string_view> script_hashes);

  // The store compiled into this program.
  static const AssetStore& embedded();

  // Exact, case-sensitive lookup; nullptr when absent.
  const PackedAsset* get(std::string_view key) const;

  // The key a page request for `path` is answered with: the path itself, then
  // path + ".html", path + "/index.html", then "/index.html". Empty when
  // none exists. `fallback_used` tells whether the path itself missed.
  std::string resolve(std::string_view path, bool* fallback_used = nullptr) const;

  // Resolve, decompress whole, and type. Fails with "asset not found: <path>"
  // or, for a stream that does not decompress (a build fault), "asset <key>
  // is corrupt".
  Result<ServedAsset> serve(std::string_view path) const;

  Result<std::string> decompress(const PackedAsset& asset) const;

  std::span<const PackedAsset> assets() const { return table_; }
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // "script-src 'self' <hashes>; object-src 'none'; base-uri 'self'": only the
  // program's own script files may run, never an inline or injected script.
  std::string content_security_policy() const;

 private:
  std::span<const PackedAsset> table_;
  std::span<const std::string_view> script_hashes_;
};

}  // namespace qv
