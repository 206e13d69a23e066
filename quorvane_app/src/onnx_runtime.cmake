# The inference runtime layer. The runtime library comes from the pinned npm
# package onnxruntime-node and is loaded at run time, never linked: it is
# copied beside the programs (build tree) and installed into lib/.
set(QV_ONNXRUNTIME_LIBRARY
    "${QV_NPM_DIR}/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1")
if(NOT EXISTS "${QV_ONNXRUNTIME_LIBRARY}")
  message(FATAL_ERROR "${QV_ONNXRUNTIME_LIBRARY} is missing; run scripts/setup.sh")
endif()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
file(COPY_FILE "${QV_ONNXRUNTIME_LIBRARY}" "${CMAKE_BINARY_DIR}/bin/libonnxruntime.so.1" ONLY_IF_DIFFERENT)
install(FILES "${QV_ONNXRUNTIME_LIBRARY}" DESTINATION lib)

qv_app_module(qv_onnx_runtime LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/onnx_runtime.cpp)
