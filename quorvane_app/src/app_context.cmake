# The desktop host: build-time application context and permission table,
# start-up steps, and the transport-neutral page-call and event middle.
qv_app_module(qv_desktop_host LAYER root
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_operations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  LIBS qv_dispatcher qv_shell_contract qv_asset_store qv_task_store qv_logger quorvane_core quorvane_platform_desktop)
