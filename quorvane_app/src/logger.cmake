# The session log module: the one write_log of the application.
qv_app_module(qv_logger LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger.cpp)
