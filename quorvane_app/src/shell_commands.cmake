# Handlers of the shell commands; the dispatcher's registration calls
# register_shell_commands, so the two libraries name each other.
qv_app_module(qv_shell_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_commands.cpp
  LIBS qv_app_shell qv_dispatcher)
