# What every smart-clip stage shares: the stage files, the language-model
# request and its per-thread settings, request sizing and evidence
# compression, frame images, focused frame files, grey thumbnails and their
# memo, the transcript cut to windows, the evidence-window length and frame
# selection, the shared orderings and the small clip value readers.
qv_app_module(qv_smart_clip_base LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stage_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llm_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llm_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_sizing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/evidence_compression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_images.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_memo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_threads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/grey_thumbnail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orderings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcript_segments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_range.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_audio_energy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_frame_selection.cpp
  LIBS qv_logger qv_http qv_local_analysis qv_local_ai_runtime qv_core_binding qv_image_decode
      PNG::PNG JPEG::JPEG OpenSSL::Crypto PkgConfig::QV_SMART_CLIP_MEDIA)
