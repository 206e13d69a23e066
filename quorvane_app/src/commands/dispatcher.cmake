# The dispatch core: the dispatcher, the call context, the shape of a command
# row, the handler table and the state registry. It holds no row and links no
# handler; each family's rows link it, and the composition root
# (all_commands.cmake) joins them.
qv_app_module(qv_dispatcher LAYER dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  LIBS qv_task_store qv_records qv_logger)
