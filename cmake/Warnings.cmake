# Warnings are errors-in-waiting: keep them at zero.
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wformat=2 -Wimplicit-fallthrough
                                           # g++ 12 misreads Asio's coroutine frame allocator
                                           -Wno-mismatched-new-delete)
endfunction()
