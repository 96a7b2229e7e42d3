# The desktop host for Windows (included by host/CMakeLists.txt): the page
# assets as resources, the WebView2 shell, TamsikPDF.exe, its unit tests
# under Wine and the installer.
set(WINDOWS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set(ASSETS_RC ${CMAKE_CURRENT_BINARY_DIR}/tamsikpdf.rc)
set(ASSETS_TABLE ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
add_custom_command(
  OUTPUT ${ASSETS_RC} ${ASSETS_TABLE}
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${WEB_DIR} -DRC=${ASSETS_RC} -DTABLE=${ASSETS_TABLE}
          -DDEPFILE=${ASSETS_RC}.d "-DNAMES=${ZOROR_PAGE_ASSETS}" -P ${WINDOWS_DIR}/pack_assets_rc.cmake
  DEPFILE ${ASSETS_RC}.d
  DEPENDS ${WINDOWS_DIR}/pack_assets_rc.cmake
  COMMENT "host: page assets as resources"
  VERBATIM)
# The resource object: version, icon, manifest and the assets.
set(RESOURCES_OBJ ${CMAKE_CURRENT_BINARY_DIR}/tamsikpdf-resources.o)
add_custom_command(
  OUTPUT ${RESOURCES_OBJ}
  COMMAND ${CMAKE_RC_COMPILER} --preprocessor=${CMAKE_CXX_COMPILER} --preprocessor-arg=-E
          --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED -I ${WINDOWS_DIR}
          -i ${ASSETS_RC} -O coff -o ${RESOURCES_OBJ}
  DEPENDS ${ASSETS_RC} ${WINDOWS_DIR}/zoror.rc ${WINDOWS_DIR}/zoror.manifest ${WINDOWS_DIR}/icon.ico
  COMMENT "host: compiling the resources"
  VERBATIM)
add_custom_target(zoror-host-resources DEPENDS ${RESOURCES_OBJ} ${ASSETS_TABLE})

add_library(zoror-host-context STATIC ${HOST_SRC}/app_context.cpp ${HOST_SRC}/assets.cpp
  ${HOST_SRC}/assets_windows.cpp ${ASSETS_TABLE})
add_dependencies(zoror-host-context zoror-host-resources)
target_include_directories(zoror-host-context PUBLIC ${HOST_SRC})
target_compile_definitions(zoror-host-context PRIVATE ZOROR_ACCOUNT_ORIGIN="${ZOROR_ACCOUNT_ORIGIN}")
target_link_libraries(zoror-host-context PUBLIC zoror-host-commands Threads::Threads)
# Resources are not pulled out of a static library: each executable links them.
target_link_options(zoror-host-context INTERFACE ${RESOURCES_OBJ})

add_executable(zoror-host WIN32 ${HOST_SRC}/main.cpp ${HOST_SRC}/shell_webview2.cpp ${HOST_SRC}/webview2_runtime.cpp)
set_target_properties(zoror-host PROPERTIES OUTPUT_NAME TamsikPDF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(zoror-host PRIVATE zoror-host-context ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 dwmapi advapi32 version)
set_property(TARGET zoror-host APPEND PROPERTY LINK_DEPENDS ${RESOURCES_OBJ})

# ---- tests, run by Wine --------------------------------------------------------
file(GLOB HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${HOST_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(host_${name} ${src})
  target_link_libraries(host_${name} PRIVATE zoror-host-context zoror-test-support GTest::gtest_main GTest::gmock
    ole32 shell32 user32)
  set_property(TARGET host_${name} APPEND PROPERTY LINK_DEPENDS ${RESOURCES_OBJ})
  target_compile_definitions(host_${name} PRIVATE
    ZOROR_WEB_DIR="Z:${WEB_DIR}" ZOROR_ACCOUNT_ORIGIN="${ZOROR_ACCOUNT_ORIGIN}")
  zoror_windows_test(host_${name} $<TARGET_FILE:host_${name}>)
endforeach()

# The WebView2 interfaces against the published slot table.
add_executable(host_webview2_slots_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/webview2_slots_test.cpp)
target_include_directories(host_webview2_slots_test PRIVATE ${HOST_SRC})
target_link_libraries(host_webview2_slots_test PRIVATE GTest::gtest_main ole32)
zoror_windows_test(host_webview2_slots_test $<TARGET_FILE:host_webview2_slots_test>)

# Without a WebView2 runtime (Wine has none) the start fails at once with the
# fatal message and a non-zero status, well within 30 seconds.
if(ZOROR_WINE)
  zoror_windows_test(windows-host-no-runtime-message $<TARGET_FILE:zoror-host>)
  set_tests_properties(windows-host-no-runtime-message PROPERTIES TIMEOUT 30
    PASS_REGULAR_EXPRESSION "error while running application: the WebView2 runtime is not installed")
  zoror_windows_test(windows-host-no-runtime-status $<TARGET_FILE:zoror-host>)
  set_tests_properties(windows-host-no-runtime-status PROPERTIES TIMEOUT 30 WILL_FAIL TRUE)
endif()

# ---- the installer -------------------------------------------------------------
find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(INSTALLER ${CMAKE_BINARY_DIR}/TamsikPDF-${PROJECT_VERSION}-setup.exe)
  add_custom_command(
    OUTPUT ${INSTALLER}
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DEXE=$<TARGET_FILE:zoror-host> -DICON=${WINDOWS_DIR}/icon.ico
            -DOUT=${INSTALLER} ${WINDOWS_DIR}/installer.nsi
    DEPENDS zoror-host ${WINDOWS_DIR}/installer.nsi ${WINDOWS_DIR}/icon.ico
    COMMENT "host: the installer"
    VERBATIM)
  add_custom_target(windows-installer ALL DEPENDS ${INSTALLER})
  find_program(SEVENZIP 7z)
  if(SEVENZIP)
    add_test(NAME windows-installer-listing COMMAND ${SEVENZIP} l ${INSTALLER})
    set_tests_properties(windows-installer-listing PROPERTIES LABELS windows REQUIRED_FILES ${INSTALLER}
      PASS_REGULAR_EXPRESSION "TamsikPDF\\.exe[^\n]*\n.*uninstall\\.exe")
  endif()
endif()
