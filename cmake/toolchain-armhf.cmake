set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORVEX_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
