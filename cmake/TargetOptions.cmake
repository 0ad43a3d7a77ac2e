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

# The programs users run. Loading the shared C++ runtime costs each run about 0.4 ms of
# relocations, more than a small image takes to convert or check, so it is linked in; of it only
# what the program uses is kept. The cross build links it in already, Apple's toolchain has no
# static C++ runtime to link, and the sanitizers want their own runtime.
function(img2svf_program_options)
  foreach(target IN LISTS ARGN)
    if(NOT WIN32 AND NOT APPLE AND NOT IMG2SVF_SANITIZE AND NOT IMG2SVF_FUZZ)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endif()
  endforeach()
endfunction()
