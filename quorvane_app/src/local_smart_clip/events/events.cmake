# The event timeline: every candidate's events localised by the model, fitted
# to the event vocabulary, their key moments repaired over focused frames,
# and the source events a clip window takes from a highlight.
qv_app_module(qv_smart_clip_events LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/candidate_event_localization.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_timeline_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_vocabulary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key_moment_repair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localized_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/source_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_localization_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key_moment_repair_request.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game qv_smart_clip_evidence qv_core_binding)
