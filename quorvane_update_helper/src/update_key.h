// The public key whose detached Ed25519 signatures the helper trusts: a build
// setting (QV_UPDATE_PUBLIC_KEY_FILE), empty when the build names none.
#pragma once

#include <string_view>

namespace qv::update {

[[nodiscard]] std::string_view update_public_key_pem();

}  // namespace qv::update
