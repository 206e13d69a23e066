# Desktop behaviour: closing rules and desktop-behavior.json, the tray's menu
# and badge, second launches and deep links.
qv_app_module(qv_desktop_behavior LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_behavior.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  LIBS qv_logger)
