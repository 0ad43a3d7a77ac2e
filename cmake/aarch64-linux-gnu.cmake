# Cross-compiles for 64-bit ARM Linux (the Raspberry Pi's arm64 Debian) with Debian's cross
# compiler; its programs run here under qemu-user-static, with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IMG2SVF_TARGET_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
