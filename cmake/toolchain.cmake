# Compiler settings shared by every target: warnings on, ccache when present, sanitizers on request.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# LLVM's linker links the large test programs several times faster than the default one.
find_program(LLD_PROGRAM ld.lld)
if(LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Test code is compiled for quick building and line-level stack traces: its speed is not what the
# tests measure, the code under test keeps the build type's flags. -O0 compiles the instrumented
# test files about a tenth faster than -Og, whose passes find little to do in assertion code.
set(SONVELLA_TEST_CODE_FLAGS -O0 -g1)

# Line tables (-g1) are what crash reports and profiles need; full debug information made every
# compile of the program a fifth slower. A debugger's session can build with CMAKE_BUILD_TYPE=Debug.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
endforeach()

if(SONVELLA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizer build exists to run the tests, and every level keeps every check; -g1 keeps the
  # line tables the reports need. g++ compiles instrumented code two to three times faster at -Og
  # than at -O2. Clang, which scripts/test uses for this build, compiles it at -O0 in half the time
  # g++ takes at -Og (at -O1 it takes longer than g++), and the tests then run about a third longer.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(sanitized_optimization -O0)
  else()
    set(sanitized_optimization -Og)
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${sanitized_optimization} -g1 -DNDEBUG")
  endforeach()
endif()
# The fuzz build (scripts/fuzz): every library is compiled with libFuzzer's coverage hooks, so the
# fuzzer sees the paths of the code under test and not only of its own harness; the fuzz targets
# link libFuzzer itself (tests/fuzz). It needs clang, since g++ has no libFuzzer.
if(SONVELLA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SONVELLA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SONVELLA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
