# The first-close dialog is a GTK message dialog.
pkg_check_modules(QV_DIALOG_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(quorvane_platform_desktop PRIVATE PkgConfig::QV_DIALOG_GTK)
