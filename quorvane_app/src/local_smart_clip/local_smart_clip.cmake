# The smart-clip stages: shared base (stage files, language-model request and
# its settings, request sizing, evidence compression, frame images, transcript
# loader, orderings); the highlight candidates (windows, their evidence
# measures and scoring, emotion anchors, audio evidence clips); the event
# timeline (vocabulary, localized and source events, localisation and
# key-moment repair requests, focused frames, the stage); the rolling timeline
# summary; and the orchestrator that runs the stages of one task in order.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(QV_SMART_CLIP_LIBS REQUIRED IMPORTED_TARGET libavutil libswscale icu-uc)
qv_app_module(qv_local_smart_clip LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/clip_beats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_highlight_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_intent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_normalization.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_script_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_validation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_batch_inputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_batch_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_collectors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_timeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcript_items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/visual_regions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/evidence_compression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_images.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_memo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_threads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_config_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_identification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_verification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_game_detection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_profile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_slugs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guidance_texts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llm_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llm_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orderings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_fitting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/precision_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_sizing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/single_clip_understanding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smart_clip_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timeline_summary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stage_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcript_segments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_audio_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_keywords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_scoring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emotion_anchors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/grey_thumbnail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_candidate_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_candidates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_audio_energy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_evidence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_frame_selection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/candidate_event_localization.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_localization_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_timeline_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_vocabulary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key_moment_repair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key_moment_repair_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localized_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/source_events.cpp
  LIBS qv_logger qv_http qv_local_analysis qv_local_game_scene qv_local_ai_runtime PNG::PNG JPEG::JPEG OpenSSL::Crypto qv_image_decode PkgConfig::QV_SMART_CLIP_LIBS qv_core_binding)
