# The smart-clip stages, one library per folder, each using only the ones
# before it here: the shared base, game detection, the highlight candidates
# and their evidence, the event timeline, highlight validation, the highlight
# script stage, the highlight batch request, single-clip precision and
# single-clip understanding; and the orchestrator that runs the stages of one
# task in order (qv_local_smart_clip, which every user links).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(QV_SMART_CLIP_MEDIA REQUIRED IMPORTED_TARGET libavutil libswscale)
pkg_check_modules(QV_SMART_CLIP_ICU REQUIRED IMPORTED_TARGET icu-uc)
include(${CMAKE_CURRENT_LIST_DIR}/base/base.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/game/game.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/evidence/evidence.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/events/events.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/validation/validation.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/scripts/scripts.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/requests/requests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/precision/precision.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/clips/clips.cmake)
qv_app_module(qv_local_smart_clip LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/smart_clip_pipeline.cpp
  LIBS qv_smart_clip_base qv_smart_clip_game qv_smart_clip_evidence qv_smart_clip_events qv_smart_clip_validation
      qv_smart_clip_scripts qv_smart_clip_requests qv_smart_clip_precision qv_smart_clip_clips
      qv_local_analysis qv_local_game_scene)
