# The step checkpoint store: the `progress` table of a task's smart-clip.sqlite3.
pkg_check_modules(QV_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
qv_app_module(qv_local_progress_store LAYER base
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_progress_store.cpp
  LIBS PkgConfig::QV_SQLITE3)
