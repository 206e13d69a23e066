# The local analysis pipeline's building blocks: JSON files and step runners,
# the input fingerprint, the transcript record, artifact sets and the
# language-model back-end choice.
find_package(OpenSSL REQUIRED)
qv_app_module(qv_local_analysis LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/analysis_json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/step_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_step.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_step.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp
    ${CMAKE_CURRENT_LIST_DIR}/artifact_sets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llm_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speech_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speech_chunks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/asr_step.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speech_tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_segments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_captions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caption_refinement.cpp
  LIBS qv_logger qv_local_progress_store qv_core_binding qv_records qv_http qv_local_vad qv_asr_sanitizer qv_caption_style qv_video_display_size OpenSSL::Crypto)
