# Strict warnings on Velmar's own C++ (never on third-party code or resource scripts).
function(velmar_warnings target)
  set(flags -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${flags}>")
endfunction()
