# The web UI is built by npm (Vite) into the build tree and packed by
# qv_asset_pack into a generated C++ table that qv_asset_store compiles in.
set(QV_UI_DIR ${PROJECT_SOURCE_DIR}/quorvane_app/ui)
set(QV_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
set(QV_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
set(QV_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/asset_store_data.cpp)

find_program(QV_NODE node REQUIRED)
# The UI bundles the renderer's number modules as well.
file(GLOB_RECURSE QV_UI_SOURCES CONFIGURE_DEPENDS ${QV_UI_DIR}/src/* ${QV_UI_DIR}/public/*
     ${PROJECT_SOURCE_DIR}/quorvane_app/renderer-runtime/scripts/lib/*.mjs ${PROJECT_SOURCE_DIR}/quorvane_app/renderer-runtime/scripts/lib/*.d.mts)
if(NOT EXISTS ${QV_UI_DIR}/node_modules/.bin/vite)
  message(WARNING "quorvane_app/ui/node_modules is missing: run scripts/setup.sh (npm ci) before building")
endif()

# The UI's typed list of commands (src/bridge/commands.ts), written from the
# joined command rows before the UI's type check; rewritten only when it changes.
set(QV_UI_COMMANDS_STAMP ${CMAKE_BINARY_DIR}/ui-commands.stamp)
add_custom_command(
  OUTPUT ${QV_UI_COMMANDS_STAMP}
  BYPRODUCTS ${QV_UI_DIR}/src/bridge/commands.ts
  COMMAND $<TARGET_FILE:command_manifest> ${QV_UI_DIR}/src/bridge/commands.ts
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_UI_COMMANDS_STAMP}
  DEPENDS command_manifest
  COMMENT "Writing the UI's list of commands"
  VERBATIM)

add_custom_command(
  OUTPUT ${QV_UI_STAMP}
  COMMAND ${QV_NODE} ${QV_UI_DIR}/node_modules/typescript/bin/tsc --noEmit -p ${QV_UI_DIR}
  # The UI shows the product's version (the top project's) as its own.
  COMMAND ${CMAKE_COMMAND} -E env QV_PRODUCT_VERSION=${PROJECT_VERSION}
          ${QV_NODE} ${QV_UI_DIR}/node_modules/vite/bin/vite.js build --logLevel warn
          --outDir ${QV_UI_OUT} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_UI_STAMP}
  WORKING_DIRECTORY ${QV_UI_DIR}
  DEPENDS ${QV_UI_SOURCES} ${QV_UI_COMMANDS_STAMP} ${QV_UI_DIR}/index.html ${QV_UI_DIR}/package-lock.json
          ${QV_UI_DIR}/vite.config.ts ${QV_UI_DIR}/tsconfig.json
  COMMENT "Building the web UI"
  VERBATIM)

add_custom_command(
  OUTPUT ${QV_ASSET_TABLE}
  COMMAND $<TARGET_FILE:qv_asset_pack> ${QV_UI_OUT} ${QV_ASSET_TABLE}
  DEPENDS qv_asset_pack ${QV_UI_STAMP}
  COMMENT "Packing the web UI into the asset store"
  VERBATIM)

pkg_check_modules(QV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
qv_app_module(qv_asset_store LAYER base
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/asset_store.cpp ${QV_ASSET_TABLE}
  LIBS PkgConfig::QV_BROTLIDEC)
# The generated table is data only; sanitizer instrumentation of it is useless.
set_source_files_properties(${QV_ASSET_TABLE} PROPERTIES COMPILE_OPTIONS "-O1;-w")
