# The tray icon speaks D-Bus through GIO.
pkg_check_modules(QV_TRAY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(quorvane_platform_desktop PRIVATE PkgConfig::QV_TRAY_GIO)
