# Cross builds with Debian's cross compilers and the target's libraries from
# multiarch (libgtest-dev:armhf, ...). Included by toolchain-ARCH.cmake,
# which sets QUORVEX_CROSS_TRIPLET and the processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUORVEX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVEX_CROSS_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUORVEX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
