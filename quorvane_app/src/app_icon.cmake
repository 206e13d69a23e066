# The application icon: PNG files of every size for the icon theme and the
# compiled-in 32 x 32 default window icon, drawn at build time from the shapes
# of quorvane_app/icons/com.quorvane.app.svg.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QV_ICON_THEME_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(QV_ICON_RGBA ${CMAKE_BINARY_DIR}/generated/app_icon_rgba32.inc)
add_custom_command(OUTPUT ${QV_ICON_RGBA}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/icons/make_icons.py ${QV_ICON_THEME_DIR} ${QV_ICON_RGBA}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/icons/make_icons.py
  COMMENT "Drawing the application icon")
qv_app_module(qv_app_icon LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_icon.cpp ${QV_ICON_RGBA})
target_include_directories(qv_app_icon PRIVATE ${CMAKE_BINARY_DIR}/generated)

