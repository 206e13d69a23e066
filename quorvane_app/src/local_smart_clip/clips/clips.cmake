# Single-clip understanding: the clip items of the final highlights and the
# clip record of each (beats, intent, transcript items, visual regions).
qv_app_module(qv_smart_clip_clips LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/single_clip_understanding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_highlight_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_beats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_intent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/visual_regions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcript_items.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game qv_smart_clip_evidence qv_smart_clip_events)
