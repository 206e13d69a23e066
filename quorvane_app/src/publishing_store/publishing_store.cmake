# The publishing store (publishing-state.json), its records, the bodies of its
# commands and the drafts with their thumbnails; the command handlers apart,
# so the store links without the dispatcher.
qv_app_module(qv_publishing_store LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/publishing_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publishing_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publishing_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publishing_drafts.cpp
  LIBS qv_task_store)
qv_app_module(qv_publishing_store_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publishing_store_handlers.cpp
  LIBS qv_publishing_store qv_clip_render qv_dispatcher)
