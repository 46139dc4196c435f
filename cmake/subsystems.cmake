# The library's subsystems: one object library per folder of src/, each naming the subsystems
# it builds on. A subsystem may include its own headers, the public headers (viraduve/...) and
# the headers of the subsystems it depends on, directly or through them; an include of any
# other subsystem fails the build (cmake/check_includes.cmake runs before it compiles).
#
#   viraduve_subsystem(<folder> [DEPENDS <subsystem>...])
#
# The dependencies point one way: common <- model <- image <- detector, framedetect <- pipeline
# <- export, api. A new subsystem is one more line, after those it depends on.

add_library(viraduve_base INTERFACE)
target_include_directories(viraduve_base INTERFACE
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/src
  ${OpenCV_INCLUDE_DIRS})
target_compile_definitions(viraduve_base INTERFACE VIRADUVE_BUILDING)
target_link_libraries(viraduve_base INTERFACE ${OpenCV_LIBS} PkgConfig::JSONCPP Threads::Threads ${CMAKE_DL_LIBS})

function(viraduve_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(allowed ${name})
  foreach(dep IN LISTS ARG_DEPENDS)
    get_property(reach GLOBAL PROPERTY VIRADUVE_REACH_${dep})
    if(NOT reach)
      message(FATAL_ERROR "subsystem ${name} depends on ${dep}, which is not declared before it")
    endif()
    list(APPEND allowed ${reach})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY VIRADUVE_REACH_${name} ${allowed})

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/includes/${name}.checked)
  string(REPLACE ";" "," allowedText "${allowed}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSUBSYSTEM=${name} -DALLOWED=${allowedText} -DDIR=${dir}
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of src/${name}" VERBATIM)
  add_custom_target(viraduve_${name}_includes DEPENDS ${stamp})

  add_library(viraduve_${name} OBJECT ${sources})
  add_dependencies(viraduve_${name} viraduve_${name}_includes)
  target_link_libraries(viraduve_${name} PUBLIC viraduve_base)
  target_compile_options(viraduve_${name} PRIVATE -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden)
  set_property(GLOBAL APPEND PROPERTY VIRADUVE_SUBSYSTEMS viraduve_${name})
endfunction()
