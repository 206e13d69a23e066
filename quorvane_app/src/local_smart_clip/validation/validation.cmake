# Highlight validation: a scored highlight re-anchored on its beats, events
# and quoted speech, its timeline cut to its bounds, and normalised.
qv_app_module(qv_smart_clip_validation LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/highlight_validation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_normalization.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_timeline.cpp
  LIBS qv_smart_clip_base)
