# One static library per folder of src/. Sources are picked up from the folder, so adding a
# file needs no edit here; DEPENDS names the libraries (and Qt modules) it builds on.
# WIDGETS marks the widget layer; every other library is logic, which links Qt Core and Network
# only and cannot compile a Qt Widgets or Qt Gui header: without the modules <QLabel> is not
# found, and the two defines stop <QtWidgets/QLabel> and <QtGui/QColor> too.
function(cadenzo_library name)
  cmake_parse_arguments(ARG "WIDGETS" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h)
  # A program's main() belongs to its executable, not to the library the tests link.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(cadenzo_${name} STATIC ${sources})
  target_include_directories(cadenzo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(cadenzo_${name} PUBLIC ${ARG_DEPENDS})
  if(NOT ARG_WIDGETS)
    target_compile_definitions(cadenzo_${name} PRIVATE
      "QTWIDGETSGLOBAL_H=error_logic_libraries_do_not_use_Qt_Widgets"
      "QTGUIGLOBAL_H=error_logic_libraries_do_not_use_Qt_Gui")
  endif()
endfunction()

# One QtTest executable per tst_*.cpp file of a tests/ folder, linked to LIBS, registered with CTest.
# Tests run offscreen and never touch the user's real folders.
function(cadenzo_tests)
  # Qt's runtime folder (sockets and locks) goes into the build tree, not the machine's shared
  # temporary folder, and must belong to the user alone.
  set(runtime_dir ${CMAKE_BINARY_DIR}/test-runtime)
  file(MAKE_DIRECTORY ${runtime_dir})
  file(CHMOD ${runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source} ${ARG_EXTRA_SOURCES})
    target_link_libraries(${test_name} PRIVATE ${ARG_LIBS} cadenzo_testsupport Qt6::Test)
    add_test(NAME ${test_name} COMMAND ${test_name})
    # Each test program gets a loopback address of its own (127.0.5.N), so programs that bind
    # the fixed peer port 3593 can run in parallel.
    get_property(test_number GLOBAL PROPERTY CADENZO_TEST_NUMBER)
    if(NOT test_number)
      set(test_number 1)
    endif()
    math(EXPR next_number "${test_number} + 1")
    set_property(GLOBAL PROPERTY CADENZO_TEST_NUMBER ${next_number})
    set_tests_properties(${test_name} PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime_dir};CADENZO_BUILD_DIR=${CMAKE_BINARY_DIR};CADENZO_SOURCE_DIR=${CMAKE_SOURCE_DIR};CADENZO_TEST_BIND=127.0.5.${test_number};ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endfunction()
