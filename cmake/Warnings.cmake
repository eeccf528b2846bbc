# Every target of ours gets the project's warnings (and with TUNORRA_WERROR fails on one). The set follows MPD's:
# a class with virtual methods and a public non-virtual destructor, an override left unmarked, a format string that
# is not a literal, a function with external linkage and no declaration in a header, a case that falls through
# unmarked and a cast that drops const are each a warning.
set(TUNORRA_WARNINGS
    -Wall
    -Wextra
    -Wshadow
    -Wnon-virtual-dtor
    -Wsuggest-override
    -Wformat=2
    -Wmissing-declarations
    -Wimplicit-fallthrough
    -Wcast-qual)

function(tunorra_target target)
  target_compile_options(${target} PRIVATE ${TUNORRA_WARNINGS})
  if(TUNORRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
