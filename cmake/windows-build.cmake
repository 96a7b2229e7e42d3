# The Windows executables, cross-built with MinGW-w64 and tested under Wine.
# Header-only and test libraries come from Debian's sources: nlohmann/json
# (its headers alone, not the rest of /usr/include) and GoogleTest.
set(ZOROR_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps)
file(MAKE_DIRECTORY ${ZOROR_WINDOWS_DEPS}/include)
file(CREATE_LINK /usr/include/nlohmann ${ZOROR_WINDOWS_DEPS}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${ZOROR_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(library gtest_main gmock)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Wine runs the tests (label "windows") in a prefix of its own under the build
# folder, made once per run by the first test; no display is needed.
set(ZOROR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZOROR_WINE_ENVIRONMENT WINEPREFIX=${ZOROR_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(ZOROR_WINE)
  add_test(NAME windows-wineprefix COMMAND ${ZOROR_WINE} wineboot -u)
  set_tests_properties(windows-wineprefix PROPERTIES LABELS windows TIMEOUT 300
    FIXTURES_SETUP wineprefix ENVIRONMENT "${ZOROR_WINE_ENVIRONMENT}")
endif()
# A test that runs a Windows program under Wine: the program's path, then its arguments.
function(zoror_windows_test name)
  if(NOT ZOROR_WINE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ZOROR_WINE} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300
    FIXTURES_REQUIRED wineprefix ENVIRONMENT "${ZOROR_WINE_ENVIRONMENT}")
endfunction()

file(GLOB ZOROR_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/zoror-core/tests/support/*.cpp)
# The oracle runs qpdf and poppler's tools on Linux; the host's tests here need only the builders.
list(FILTER ZOROR_TEST_SUPPORT EXCLUDE REGEX "/oracle\\.cpp$")

add_subdirectory(zoror-core)
add_library(zoror-test-support STATIC ${ZOROR_TEST_SUPPORT})
target_include_directories(zoror-test-support PUBLIC ${CMAKE_SOURCE_DIR}/zoror-core/tests/support)
target_link_libraries(zoror-test-support PUBLIC zoror-core)
add_subdirectory(native-io)
add_subdirectory(engine-abi)
set_target_properties(zoror PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_subdirectory(host)

# The tool against the native one on the corpus the Linux build made, and the
# executables' resources read back from the files.
# Debian's Python, which has python3-pefile.
find_program(ZOROR_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(ZOROR_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build/release)
set(ZOROR_CORPUS ${ZOROR_NATIVE_BUILD}/corpus CACHE PATH "The real-file corpus the Linux build made")
if(ZOROR_PYTHON)
  if(ZOROR_WINE)
    add_test(NAME windows-tool-matches-native
      COMMAND ${ZOROR_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/windows/compare_tool.py
              --native ${ZOROR_NATIVE_BUILD}/engine-abi/zoror --windows $<TARGET_FILE:zoror> --wine ${ZOROR_WINE}
              --corpus ${ZOROR_CORPUS} --fonts ${CMAKE_SOURCE_DIR}/web/fonts)
    set_tests_properties(windows-tool-matches-native PROPERTIES LABELS windows TIMEOUT 900
      FIXTURES_REQUIRED wineprefix ENVIRONMENT "${ZOROR_WINE_ENVIRONMENT}"
      REQUIRED_FILES "${ZOROR_NATIVE_BUILD}/engine-abi/zoror;${ZOROR_CORPUS}/manifest.tsv")
  endif()
  add_test(NAME windows-resources COMMAND ${ZOROR_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/windows/check_exe.py
    $<TARGET_FILE:zoror-host> $<TARGET_FILE:zoror>)
  set_tests_properties(windows-resources PROPERTIES LABELS windows)
endif()
