# Every outside library, found once, as an imported target that modules link to by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
if(SONVELLA_WINDOW)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
endif()
pkg_check_modules(DISCID QUIET IMPORTED_TARGET libdiscid)

# cpp-httplib: Debian ships it as a compiled library with a pkg-config file.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The player's top-up asks for up to 300 excluded ids in one address; every user of the header
# agrees on the longer request line. Debian builds the request-line check into the shared library,
# where its own limit (8192) stays in force: the page keeps its addresses short as well.
set_property(TARGET PkgConfig::HTTPLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  CPPHTTPLIB_REQUEST_URI_MAX_LENGTH=65536)

# Adds one GoogleTest executable for a test folder, registered with CTest under the folder's label;
# each TEST stays a CTest test of its own name. One program per folder rather than per file: under
# the sanitizers a link of a program that pulls in the whole library costs more than compiling a
# test file. A new test file is one more line in its folder's SOURCES.
# Without SONVELLA_UNIT_TESTS the program exists for the folder's CMake but is neither built nor
# registered: the sanitizer build runs these tests, so the full build need not build them again.
# Two kinds are built there all the same: the window's tests (only the full build has the window)
# and those marked UNSANITIZED, which measure what the sanitizers change (the heap, say) and skip
# themselves under them; they carry the label "unsanitized".
function(sonvella_test name)
  cmake_parse_arguments(T "UNSANITIZED" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${SONVELLA_TEST_CODE_FLAGS})
  if(T_UNSANITIZED)
    set(T_LABEL unsanitized)
  elseif(NOT SONVELLA_UNIT_TESTS AND NOT T_LABEL STREQUAL "window")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(SONVELLA_TEST_SHARDS AND NOT T_UNSANITIZED)
    sonvella_test_shards(${name} ${T_LABEL} ${T_SOURCES})
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Registers a test program as shards of its TESTs (GoogleTest's own sharding), one for about every
# three source files. Under the sanitizers a program takes most of a second to start and to check
# for leaks at exit, more than most of its tests take, so one process per TEST spent most of the
# test pass starting programs. Each shard writes its results to gtest-results/, where scripts/test
# counts the TESTs themselves; a failing TEST is named in the shard's output.
function(sonvella_test_shards name label)
  list(LENGTH ARGN sources)
  math(EXPR shards "(${sources} + 2) / 3")
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}_${number}of${shards})
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1
      --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-results/${test}.xml)
    set_tests_properties(${test} PROPERTIES LABELS ${label}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
