set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVEX_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
