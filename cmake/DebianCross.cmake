# What the Debian cross toolchains share, for the triplet IMG2SVF_TARGET_TRIPLET: the
# compilers, the target's root for libraries and headers, and the emulator that runs the
# target's programs on this machine (the tests, and GoogleTest's listing of them).
set(CMAKE_C_COMPILER ${IMG2SVF_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${IMG2SVF_TARGET_TRIPLET}-g++)

set(IMG2SVF_TARGET_ROOT /usr/${IMG2SVF_TARGET_TRIPLET} CACHE INTERNAL "The target's libraries and headers")
set(CMAKE_FIND_ROOT_PATH ${IMG2SVF_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(qemu qemu-aarch64-static)
else()
  set(qemu qemu-arm-static)
endif()
find_program(IMG2SVF_QEMU ${qemu})
if(IMG2SVF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IMG2SVF_QEMU} -L ${IMG2SVF_TARGET_ROOT})
endif()
