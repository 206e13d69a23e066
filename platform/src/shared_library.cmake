target_link_libraries(quorvane_platform PRIVATE ${CMAKE_DL_LIBS})
