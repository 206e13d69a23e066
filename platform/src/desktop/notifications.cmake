# Desktop notifications go through libnotify.
pkg_check_modules(QV_NOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(quorvane_platform_desktop PRIVATE PkgConfig::QV_NOTIFY)
