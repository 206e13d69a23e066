# Handlers of the shell commands, registered by the composition root
# (all_commands.cmake).
qv_app_module(qv_shell_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_commands.cpp
  LIBS qv_app_shell qv_dispatcher)
