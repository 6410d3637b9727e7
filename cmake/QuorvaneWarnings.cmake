# Every narrowing from double to single precision must be written out where it is meant,
# so float conversions are errors, not warnings.
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wfloat-conversion
    -Werror=float-conversion -Werror=return-type)
endfunction()
