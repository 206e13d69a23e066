# The export commands (bodies in clip_export/).
qv_app_module(qv_export_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/export_commands.cpp
  LIBS qv_clip_export qv_dispatcher)
