# Cross-compiles for 32-bit ARM Linux with hardware floating point (the Raspberry Pi's armhf
# Debian) with Debian's cross compiler; its programs run here under qemu-user-static, with the
# target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IMG2SVF_TARGET_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
