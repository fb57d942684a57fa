# Shared settings for every target of our own code.

function(quillon_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

function(quillon_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
endfunction()

# quillon_library(NAME [QT] SOURCES... [DEPS lib...])
# A folder's library; its headers are included as "folder/header.h" from the source root.
# QT runs Qt's code generators over it.
function(quillon_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quillon_strict(${name})
  if(ARG_QT)
    quillon_qt(${name})
  endif()
endfunction()

# quillon_test(NAME [QT] SOURCES... [DEPS lib...])
# One GoogleTest executable registered with CTest. Qt tests run on the offscreen platform.
function(quillon_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  quillon_strict(${name})
  if(ARG_QT)
    quillon_qt(${name})
  endif()
  # One variable only: gtest_discover_tests splits a list of them. The sanitizer options are
  # set by scripts/test.
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order.
function(quillon_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
