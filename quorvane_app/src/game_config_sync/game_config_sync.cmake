# The game-config sync: version record, archive unpacking and the sync itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(OpenSSL REQUIRED)
qv_app_module(qv_game_config_sync LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/game_config_sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remote_version.cpp
  LIBS qv_logger qv_http PkgConfig::LIBZIP OpenSSL::Crypto)
