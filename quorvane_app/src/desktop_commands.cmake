# Handlers of the desktop commands; the dispatcher's registration calls
# register_desktop_commands, so the two libraries name each other.
qv_app_module(qv_desktop_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_commands.cpp
  LIBS qv_desktop_behavior qv_dispatcher)
