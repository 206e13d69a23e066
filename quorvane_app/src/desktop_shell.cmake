# The desktop behaviour wired to the real windows, loop, dialog and tray: the
# only part of it that links the platform's desktop part.
qv_app_module(qv_desktop_shell LAYER root SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_shell.cpp
  LIBS qv_desktop_behavior qv_logger quorvane_platform_desktop)
