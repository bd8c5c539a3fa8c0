#!/bin/sh
# Installs from Debian's packages what building and testing need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -eu

packages="clang lld llvm cmake ninja-build ccache bison flex libfl-dev pkg-config
googletest libgtest-dev libgmock-dev libbenchmark-dev
libglib2.0-dev libxml2-dev libacl1-dev libattr1-dev acl zlib1g-dev
qemu-user libc6-dev-i386 lib32gcc-12-dev python3 python3-pyelftools unicode-data valgrind"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
