# The dispatch core: the dispatcher, the call context, the master command
# table and the state registry. It links no handler; each family's handlers
# link it, and the composition root (all_commands.cmake) registers them.
qv_app_module(qv_dispatcher LAYER dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  LIBS qv_task_store qv_records)
