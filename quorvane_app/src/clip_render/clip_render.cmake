# Clip rendering: the render queue and its file, the renderer runtime, the
# render worker chain, and the render commands with their handlers.
qv_app_module(qv_clip_render LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render_queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/renderer_runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_names.cpp
  LIBS qv_project_files qv_caption_style qv_app_shell qv_task_store qv_logger qv_records)
qv_app_module(qv_clip_render_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_commands.cpp
  LIBS qv_clip_render qv_sample_project qv_project_files qv_dispatcher)

# The renderer runtime that ships in the resource folder: the render script
# (quorvane_app/renderer-runtime), the marker file the layout check looks
# for, and bin/ links to Node.js and FFmpeg: in the build tree the build's
# QV_NODE, installed the system's node (Debian packages).
find_program(QV_NODE_PROGRAM node REQUIRED)
find_program(QV_FFMPEG_PROGRAM ffmpeg REQUIRED)
find_program(QV_FFPROBE_PROGRAM ffprobe REQUIRED)
set(QV_RENDERER_SOURCE_DIR "${PROJECT_SOURCE_DIR}/quorvane_app/renderer-runtime")
set(QV_RENDERER_BUILD_DIR "${QV_RESOURCE_BUILD_DIR}/renderer-runtime")
set(QV_RENDERER_MARKER "node_modules/@remotion/cli/remotion-cli.js")
file(GLOB_RECURSE QV_RENDERER_FILES CONFIGURE_DEPENDS "${QV_RENDERER_SOURCE_DIR}/package.json"
  "${QV_RENDERER_SOURCE_DIR}/scripts/*.mjs")
# The runtime's npm packages (the 2D canvas its overlay layers are drawn
# with) ship inside it; npm writes the hidden lock file on every install, so
# a new install places the runtime again.
set(QV_RENDERER_PACKAGES_LOCK "${QV_RENDERER_SOURCE_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${QV_RENDERER_SOURCE_DIR}/node_modules/@napi-rs/canvas/package.json" OR
   NOT EXISTS "${QV_RENDERER_SOURCE_DIR}/node_modules/@fontsource/inter/package.json")
  message(FATAL_ERROR "The renderer runtime's npm packages are missing: run scripts/setup.sh "
    "(npm ci in quorvane_app/renderer-runtime)")
endif()
# The faces the editor's preview draws with (the UI's font packages), so the
# render never falls back to another face. Inter ships twice: the variable
# face for the canvas layers, and its static instances for the burnt-in text,
# as libass finds no weight but the default one in a variable face.
set(QV_RENDERER_FONT_FILES
  "${PROJECT_SOURCE_DIR}/quorvane_app/ui/node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2"
  "${PROJECT_SOURCE_DIR}/quorvane_app/ui/node_modules/@fontsource/anton/files/anton-latin-400-normal.woff2"
  "${PROJECT_SOURCE_DIR}/quorvane_app/ui/node_modules/@fontsource/bangers/files/bangers-latin-400-normal.woff2"
  "${PROJECT_SOURCE_DIR}/quorvane_app/ui/node_modules/@fontsource/bebas-neue/files/bebas-neue-latin-400-normal.woff2")
foreach(weight 100 200 300 400 500 600 700 800 900)
  list(APPEND QV_RENDERER_FONT_FILES
    "${QV_RENDERER_SOURCE_DIR}/node_modules/@fontsource/inter/files/inter-latin-${weight}-normal.woff2")
endforeach()
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/renderer-runtime.stamp"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${QV_RENDERER_BUILD_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${QV_RENDERER_SOURCE_DIR}" "${QV_RENDERER_BUILD_DIR}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_RENDERER_BUILD_DIR}/fonts"
  COMMAND ${CMAKE_COMMAND} -E copy ${QV_RENDERER_FONT_FILES} "${QV_RENDERER_BUILD_DIR}/fonts"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_RENDERER_BUILD_DIR}/bin"
  COMMAND ${CMAKE_COMMAND} -E create_symlink "${QV_NODE}" "${QV_RENDERER_BUILD_DIR}/bin/node-linux-x64"
  COMMAND ${CMAKE_COMMAND} -E create_symlink "${QV_FFMPEG_PROGRAM}" "${QV_RENDERER_BUILD_DIR}/bin/ffmpeg"
  COMMAND ${CMAKE_COMMAND} -E create_symlink "${QV_FFPROBE_PROGRAM}" "${QV_RENDERER_BUILD_DIR}/bin/ffprobe"
  COMMAND ${CMAKE_COMMAND} -DMARKER=${QV_RENDERER_BUILD_DIR}/${QV_RENDERER_MARKER}
    -P "${CMAKE_CURRENT_LIST_DIR}/write_renderer_marker.cmake-script"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/renderer-runtime.stamp"
  DEPENDS ${QV_RENDERER_FILES} ${QV_RENDERER_FONT_FILES} "${QV_RENDERER_PACKAGES_LOCK}"
    "${CMAKE_CURRENT_LIST_DIR}/write_renderer_marker.cmake-script"
  COMMENT "Placing the renderer runtime in the resource folder")
add_custom_target(qv_renderer_runtime ALL DEPENDS "${CMAKE_BINARY_DIR}/renderer-runtime.stamp")

install(DIRECTORY "${QV_RENDERER_SOURCE_DIR}/" DESTINATION share/quorvane/renderer-runtime)
install(FILES ${QV_RENDERER_FONT_FILES} DESTINATION share/quorvane/renderer-runtime/fonts)
install(CODE "
  set(rt \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/quorvane/renderer-runtime\")
  file(MAKE_DIRECTORY \"\${rt}/bin\")
  file(CREATE_LINK \"${QV_NODE_PROGRAM}\" \"\${rt}/bin/node-linux-x64\" SYMBOLIC)
  file(CREATE_LINK \"${QV_FFMPEG_PROGRAM}\" \"\${rt}/bin/ffmpeg\" SYMBOLIC)
  file(CREATE_LINK \"${QV_FFPROBE_PROGRAM}\" \"\${rt}/bin/ffprobe\" SYMBOLIC)
  set(MARKER \"\${rt}/${QV_RENDERER_MARKER}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_renderer_marker.cmake-script\")
")
