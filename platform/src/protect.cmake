# Secrets at rest: AES-256-GCM from OpenSSL, the key in the Secret Service
# through libsecret when a session bus offers one.
find_package(OpenSSL REQUIRED)
pkg_check_modules(QV_PROTECT_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(quorvane_platform PRIVATE OpenSSL::Crypto PkgConfig::QV_PROTECT_SECRET)
