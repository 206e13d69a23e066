# The application's side of an update: the update service client, the
# hand-off to the update helper program, its state, the restart exit and the
# start-up gate; the command handlers apart, so the bodies link without the
# dispatcher.
qv_app_module(qv_update_client LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/update_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_handoff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper_state.cpp
  LIBS qv_task_store qv_config_values qv_logger qv_app_shell qv_common)
qv_app_module(qv_update_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_commands.cpp
  LIBS qv_update_client qv_dispatcher qv_desktop_behavior)
