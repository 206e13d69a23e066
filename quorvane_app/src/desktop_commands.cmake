# Handlers of the desktop commands, registered by the composition root
# (all_commands.cmake).
qv_app_module(qv_desktop_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_commands.cpp
  LIBS qv_desktop_behavior qv_dispatcher)
