# The media core binding: the application's wrappers of quorvane_core, linked
# at load time (the library sits beside the program; RPATH $ORIGIN).
qv_app_module(qv_core_binding LAYER base
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_binding.cpp
  LIBS quorvane_core qv_common)
