# Cross build for s390x, a big-endian host, with Debian's cross compilers. Test programs
# run through qemu-s390x, which finds the target's loader and libraries under the sysroot:
#   cmake -S . -B build/cross-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(TAREL_S390X_SYSROOT /usr/s390x-linux-gnu CACHE PATH "Libraries and loader of the s390x target")
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# GoogleTest, built from source for the target, enables C as well.
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)

# The decoder libraries for the target, unpacked from Debian's s390x packages by
# .ci/s390x-libraries (static archives under usr/lib/s390x-linux-gnu, headers under usr/include).
set(TAREL_S390X_LIBRARIES /opt/tarel-s390x CACHE PATH "Root of the s390x decoder libraries")

# Host programs from the host; libraries, headers and CMake packages only from the target,
# so that no x86-64 libpng, GoogleTest or Google Benchmark is picked up.
set(CMAKE_FIND_ROOT_PATH ${TAREL_S390X_SYSROOT} ${TAREL_S390X_LIBRARIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAREL_QEMU_S390X qemu-s390x)
if(TAREL_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAREL_QEMU_S390X} -L ${TAREL_S390X_SYSROOT})
endif()
