# The single-clip precision stage: what a clip record still lacks asked of
# the model over focused frames, fitted to the clip and merged into it.
qv_app_module(qv_smart_clip_precision LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/precision_clip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_fitting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_stage.cpp
  LIBS qv_smart_clip_base qv_local_analysis qv_core_binding)
