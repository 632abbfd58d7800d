# Builds for Debian's arm64 (aarch64-linux-gnu) on another architecture, with
# Debian's cross compilers (crossbuild-essential-arm64) and arm64's
# libraries installed through multiarch.
#   cmake -S . -B build-ARCH -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Debian's name of the architecture, whose package the tests build.
set(SDL_TEST_DEBIAN_ARCH arm64)
