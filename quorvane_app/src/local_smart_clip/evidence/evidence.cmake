# The highlight candidates and their local evidence: windows scored from
# audio energy, picture change and transcript keywords, emotion anchors, the
# rolling timeline summary that gives the windows their hints, and the
# candidates' audio evidence clips.
qv_app_module(qv_smart_clip_evidence LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/highlight_candidates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_candidate_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_scoring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_keywords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emotion_anchors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_audio_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timeline_summary.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game PkgConfig::QV_SMART_CLIP_ICU)
