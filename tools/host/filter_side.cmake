# The host's side of the virtual camera (included by this folder's CMakeLists.txt): registration
# of the filter modules, the "tessan-invisible" picture, the windows and the state-message port.
add_library(tessan_host_filter_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/host_filter_side.cpp)
target_include_directories(tessan_host_filter_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessan_host_filter_lib PUBLIC tessan_common tessan_platform
  PkgConfig::FFMPEG Threads::Threads)
tessan_warnings(tessan_host_filter_lib)

# Registers modules in a process of its own (a module's watcher thread lives as long as the
# process that loaded it).
add_executable(tessan-regsvr ${CMAKE_CURRENT_LIST_DIR}/regsvr_main.cpp)
target_link_libraries(tessan-regsvr PRIVATE tessan_host_filter_lib)
tessan_warnings(tessan-regsvr)
if(TARGET TessanWebVCamera AND TARGET TessanWebVCamera32)
  add_dependencies(tessan-regsvr TessanWebVCamera TessanWebVCamera32)
endif()
