# The highlight batch request: the one model request that scores a batch of
# candidates, which the pipeline hands the script stage as its scorer.
qv_app_module(qv_smart_clip_requests LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/highlight_batch_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_batch_inputs.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game qv_smart_clip_evidence qv_smart_clip_events qv_smart_clip_scripts qv_smart_clip_validation)
