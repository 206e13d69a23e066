# File digests and signatures: OpenSSL's EVP interface.
find_package(OpenSSL REQUIRED)
target_link_libraries(quorvane_platform PRIVATE OpenSSL::Crypto)
