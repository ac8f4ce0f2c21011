#!/usr/bin/env bash
# Installs what TovikTool needs to build and test, as Debian packages by name.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev                  # the dialog program
  libtomlplusplus-dev           # the settings file
  libicu-dev                    # POSIX locale -> language id
  libcrypt-dev                  # access codes checked against their salted hashes
  libcli11-dev                  # argument parsing of the command line tools
  nlohmann-json3-dev            # JSON output and the command trace
  libsqlite3-dev                # the station records file
  libpq-dev                     # the records server of a line (PostgreSQL client library)
  postgresql sqlite3            # the records tests: a real server (tests/Records) and an independent reader
  libgtest-dev libgmock-dev     # tests
  clang libclang-rt-14-dev      # the clang builds: sanitizers (AddressSanitizer, UBSan) and the fuzzers
  clang-format-14               # the format check (scripts/check-format.sh)
  python3                       # scripts/make-access-codes and scripts/demo-access-codes
  libbenchmark-dev              # benchmarks (bench/, built with -DTOVIK_BUILD_BENCH=ON)
  srecord binutils              # independent S-record writers used by tests; objdump of the package stage
  fonts-dejavu-core             # a font for the offscreen dialog screenshots
  xvfb xdotool                  # the dialog program tried by hand on a virtual display (README)
  libtiff-tools imagemagick     # independent TIFF and BMP readers of the image file tests
  python3-pil                   # another independent reader of the BMP files
  qemu-system-x86 busybox-static cpio xz-utils  # the SCSI and USB bindings' tests against a real kernel (tests/kernel)
  libusb-1.0-0-dev              # the USB still-image backend
  libudev-dev                   # USB device arrival and removal from the udev monitor
  # the Debian package (scripts/package.sh) and its checks (.ci/stages/package.sh)
  dpkg-dev                      # dpkg-shlibdeps (the dependencies), dpkg-deb
  librsvg2-bin                  # the icon's PNG sizes drawn from its SVG
  man-db groff-base             # man pages checked and read (man -l)
  lintian                       # the package checked against Debian's rules
  desktop-file-utils appstream  # desktop-file-validate, appstreamcli validate
  acl udev                      # setfacl of the udev rule; udevadm reads the rule
  bash-completion zsh fish      # the completion scripts tried in each shell
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
