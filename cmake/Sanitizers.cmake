# Applied to the whole tree so that every object of one build agrees on the runtime.
if(TUNORRA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TUNORRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TUNORRA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TUNORRA_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzzing: every object gets libFuzzer's coverage hooks with AddressSanitizer and UndefinedBehaviorSanitizer; the
# fuzz programs link the fuzzer's own main (fuzz/CMakeLists.txt). Undefined behaviour ends the run at its first
# report, so that the fuzzer keeps the input as a crash instead of going on past it.
option(TUNORRA_FUZZ "Build the libFuzzer programs (clang only)" OFF)
if(TUNORRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TUNORRA_FUZZ needs clang: configure with CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
