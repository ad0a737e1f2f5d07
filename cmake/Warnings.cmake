option(CARROWIND_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(carrowind_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(CARROWIND_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
