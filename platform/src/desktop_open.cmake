# Files become file:// URIs and the file manager is asked over D-Bus with
# GIO; no window toolkit.
pkg_check_modules(QV_DESKTOP_OPEN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(quorvane_platform PRIVATE PkgConfig::QV_DESKTOP_OPEN_GIO)
