# The warnings every target of the project is built with, and the sanitizers of the sanitize and
# fuzz builds. Each directory calls img2svf_target_options() on its own targets; a test fixture
# that is not code under test leaves it out and gets none of them.
function(img2svf_target_options)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE
                           -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
    if(IMG2SVF_SANITIZE)
      target_compile_options(${target} PRIVATE
                             -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    if(IMG2SVF_FUZZ)
      target_compile_options(${target} PRIVATE
                             -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endforeach()
endfunction()
