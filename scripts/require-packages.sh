# SPDX-License-Identifier: MIT
# Sourced by the demo, test and package scripts: makes sure the build tools,
# the FAT tools (mtools, dosfstools) and FUSE (libfuse3-dev, fuse3) are there, and with "tests" the test
# tools, with "clang" clang++, with "package" the packaging tools, with "lintian" lintian; installs them when run as root.
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v mcopy >/dev/null 2>&1 || need+=(mtools)
command -v mkfs.fat >/dev/null 2>&1 || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ] || need+=(dosfstools)
# vornfs: libfuse3 (found through pkg-config) to build it, fusermount3 to
# mount and unmount it.
{ command -v pkg-config >/dev/null 2>&1 && pkg-config --exists fuse3; } || need+=(libfuse3-dev pkg-config)
command -v fusermount3 >/dev/null 2>&1 || need+=(fuse3)
if [ "${1:-}" = tests ] && [ ! -e /usr/lib/x86_64-linux-gnu/libgtest.a ] && [ ! -e /usr/lib/libgtest.a ] &&
   [ ! -e /usr/include/gtest/gtest.h ]; then
  need+=(libgtest-dev)
fi
# The manual pages' lint test.
if [ "${1:-}" = tests ]; then
  command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
  command -v groff >/dev/null 2>&1 || need+=(groff-base)
  # The crash-state tests record a run's writes with strace.
  command -v strace >/dev/null 2>&1 || need+=(strace)
fi
# The second compiler that CI builds with.
if [ "${1:-}" = clang ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
fi
# cpack's DEB generator builds the package with dpkg-deb.
if [ "${1:-}" = package ]; then
  command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
fi
# CI checks the package with lintian.
if [ "${1:-}" = lintian ]; then
  command -v lintian >/dev/null 2>&1 || need+=(lintian)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing ${need[*]} ..."
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null || {
      echo "could not install ${need[*]}" >&2; exit 1; }
  else
    echo "Please install these Debian packages first: ${need[*]}" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
export PATH="$PATH:/usr/sbin:/sbin"
