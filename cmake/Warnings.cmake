# Every target of ours gets the project's warnings (and with TUNORRA_WERROR fails on one).
function(tunorra_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(TUNORRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
