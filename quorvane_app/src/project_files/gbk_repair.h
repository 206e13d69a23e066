// Undoes one kind of damage to a path text: a UTF-8 file name whose bytes were
// read as GBK text. Encoding the text back to GBK (the web's GBK encoder:
// characters GBK lacks become "&#N;") and reading the bytes as UTF-8 (bad
// sequences become U+FFFD) restores the name, apart from characters that did
// not survive the first decoding. Only the text conversion lives here; the
// folder search that bridges lost characters is in playback_path.
//
// Thread rules: pure functions, callable from any thread (ICU converters are
// opened per call).
#pragma once

#include <string>
#include <string_view>

namespace qv::project_files {

// GBK bytes of UTF-8 `text`, following the web's GBK encoder (ICU's gb18030
// two-byte table, U+20AC as 0x80, four-byte-only characters and U+E5E5 as
// decimal character references). Invalid input bytes count as U+FFFD.
[[nodiscard]] std::string encode_gbk(std::string_view text);

// The GBK bytes of `text` read back as UTF-8 (qv::utf8_lossy).
[[nodiscard]] std::string repair_gbk_misread(std::string_view text);

}  // namespace qv::project_files
