# The highlight script stage: each session's candidates scored in batches,
# validated, thresholded, merged and cut into the script's highlights.
qv_app_module(qv_smart_clip_scripts LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/highlight_script_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_collectors.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game qv_smart_clip_evidence qv_smart_clip_validation)
