# The shell operations' page contract: their names, argument records and
# answers, without the handlers. The desktop host serves it; the build's
# manifest tool reads it without linking the desktop.
qv_app_module(qv_shell_contract LAYER dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_contract.cpp
  LIBS qv_dispatcher)
