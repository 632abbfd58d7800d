# Builds for Debian's armhf (arm-linux-gnueabihf) on another architecture, with
# Debian's cross compilers (crossbuild-essential-armhf) and armhf's
# libraries installed through multiarch.
#   cmake -S . -B build-ARCH -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Debian's name of the architecture, whose package the tests build.
set(SDL_TEST_DEBIAN_ARCH armhf)
