# The two model servers in the resource folder, where the program looks for
# them: whisper-runtime/whisper-server and llama-runtime/llama-server, each
# folder with the libraries its server loads. scripts/setup.sh builds them
# outside the build tree (scripts/model_servers.sh, cached by their pinned
# sources and flags); the build copies them in, and the install takes them
# with the rest of the resource folder. QV_MODEL_SERVERS_DIR names another
# folder of the same layout (servers of one's own).
set(QV_MODEL_SERVERS_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/model_servers.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QV_MODEL_SERVERS_SCRIPT}")
set(QV_MODEL_SERVERS_DIR "" CACHE PATH
  "Folder holding whisper-runtime/ and llama-runtime/ with the model servers (empty: where scripts/setup.sh builds them)")

function(qv_model_servers_query flag out)
  execute_process(COMMAND bash "${QV_MODEL_SERVERS_SCRIPT}" ${flag}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${QV_MODEL_SERVERS_SCRIPT} ${flag} failed (${rc})")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(QV_MODEL_SERVERS_DIR)
  set(servers_dir "${QV_MODEL_SERVERS_DIR}")
else()
  qv_model_servers_query(--print-dir servers_dir)
endif()
# The servers' unpacked sources (llama.cpp/ with gguf-py, whisper.cpp/), for
# the tests that write small models in the servers' own formats.
qv_model_servers_query(--print-sources sources_dir)
set(QV_MODEL_SERVER_SOURCES "${sources_dir}" CACHE INTERNAL "")

set(missing "")
set(copy_commands "")
set(copied_files "")
foreach(pair IN ITEMS "whisper-runtime/whisper-server" "llama-runtime/llama-server")
  string(REGEX REPLACE "/.*" "" runtime "${pair}")
  # Globs are checked anew on every build: a server that appears later, or
  # is rebuilt, is placed by the next build without configuring by hand.
  file(GLOB present CONFIGURE_DEPENDS "${servers_dir}/${pair}")
  if(NOT present)
    list(APPEND missing "${servers_dir}/${pair}")
    continue()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${servers_dir}/${runtime}/*")
  list(APPEND copied_files ${files})
  list(APPEND copy_commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${QV_RESOURCE_BUILD_DIR}/${runtime}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${servers_dir}/${runtime}" "${QV_RESOURCE_BUILD_DIR}/${runtime}")
endforeach()
set(QV_MODEL_SERVERS_MISSING "${missing}" CACHE INTERNAL "")

# whisper-server without scripts/whisper-server-loopback-only.patch answers
# every web page (CORS *, no Origin or Host check): any site the user opens
# could use it. The patched server carries the text of its refusal.
set(whisper_refusal "requests from web pages are refused")
if(EXISTS "${servers_dir}/whisper-runtime/whisper-server")
  file(STRINGS "${servers_dir}/whisper-runtime/whisper-server" patched LIMIT_COUNT 1
    REGEX "${whisper_refusal}")
  if(NOT patched)
    message(FATAL_ERROR "${servers_dir}/whisper-runtime/whisper-server lacks the loopback-only change "
      "(scripts/whisper-server-loopback-only.patch: it refuses requests from web pages), so any web page "
      "the user opens could use it. Build it with that patch applied (scripts/model_servers.sh does), "
      "or leave QV_MODEL_SERVERS_DIR empty to use the servers scripts/setup.sh builds.")
  endif()
endif()

if(missing)
  list(JOIN missing "\n  " missing_text)
  message(WARNING "The model servers are missing:\n  ${missing_text}\n"
    "The program builds, but cannot analyse a recording, and the tests on the real servers fail. "
    "Run scripts/setup.sh (it builds them), or set QV_MODEL_SERVERS_DIR to a folder with "
    "whisper-runtime/whisper-server and llama-runtime/llama-server.")
endif()
if(copy_commands)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/model-servers.stamp"
    ${copy_commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/model-servers.stamp"
    DEPENDS ${copied_files}
    COMMENT "Placing the model servers in the resource folder")
  add_custom_target(qv_model_servers ALL DEPENDS "${CMAKE_BINARY_DIR}/model-servers.stamp")
  # Whatever starts the servers (the program, the tests) finds them placed.
  add_dependencies(qv_local_ai_runtime qv_model_servers)
endif()
