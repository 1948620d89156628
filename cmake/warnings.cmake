# Strict warnings on Velmar's own targets only (never on third-party code).
function(velmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
