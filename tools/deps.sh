# Sourced by build.sh, test.sh and bench.sh: installs what is missing, and
# says what it installs. Idempotent.

nivra_apt_ensure() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Instalando paquetes de Debian: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the installer needs.
NIVRA_BUILD_PACKAGES=(cmake ninja-build g++ zlib1g-dev libssl-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
# What the tests need on top.
NIVRA_TEST_PACKAGES=(libgtest-dev clang libclang-rt-14-dev zip unzip python3)
