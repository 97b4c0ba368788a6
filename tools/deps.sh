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
NIVRA_BUILD_PACKAGES=(cmake ninja-build g++ zlib1g-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
# What the tests need on top.
NIVRA_TEST_PACKAGES=(libgtest-dev clang libclang-rt-14-dev zip unzip python3 curl openssl wine wine64 xvfb xdotool nodejs
  openjdk-17-jdk-headless osslsigncode)

# PowerShell 7 as a .NET tool and Pester from NuGet, both pinned. The product
# runs on Windows PowerShell 5.1; the compatibility check guards the gap.
NIVRA_PWSH_VERSION=7.6.9
NIVRA_PESTER_VERSION=5.7.1
NIVRA_TOOLS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools"

nivra_pwsh_ensure() {
  NIVRA_PWSH="$NIVRA_TOOLS_DIR/pwsh/pwsh"
  if [ -x "$NIVRA_PWSH" ] && "$NIVRA_PWSH" -NoProfile -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null |
      grep -qx "$NIVRA_PWSH_VERSION"; then
    return 0
  fi
  echo "Instalando PowerShell $NIVRA_PWSH_VERSION (herramienta de .NET)"
  rm -rf "$NIVRA_TOOLS_DIR/pwsh"
  dotnet tool install --tool-path "$NIVRA_TOOLS_DIR/pwsh" PowerShell --version "$NIVRA_PWSH_VERSION" >/dev/null
}

nivra_pester_ensure() {
  local packages="${NUGET_PACKAGES:-$HOME/.nuget/packages}"
  NIVRA_PESTER="$packages/pester/$NIVRA_PESTER_VERSION/tools/Pester.psd1"
  [ -f "$NIVRA_PESTER" ] && return 0
  echo "Instalando Pester $NIVRA_PESTER_VERSION (paquete NuGet)"
  local project
  project=$(mktemp -d)
  cat >"$project/pester.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[$NIVRA_PESTER_VERSION]" /></ItemGroup>
</Project>
PROJECT
  dotnet restore "$project/pester.csproj" >/dev/null
  rm -rf "$project"
  [ -f "$NIVRA_PESTER" ]
}

# The NBT library that the servers.dat tests read our output with: pinned by
# its lock file, installed from the npm registry the machine is set up with.
nivra_nbt_reader_ensure() {
  local dir="$NIVRA_TOOLS_DIR/../tools/testing/nbt"
  [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$dir/package-lock.json" "$dir/.installed-lock" && return 0
  # Debian packs npm apart from nodejs; other builds of nodejs carry it.
  command -v npm >/dev/null || nivra_apt_ensure npm
  echo "Instalando la biblioteca NBT de las pruebas (npm)"
  rm -rf "$dir/node_modules"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) && cp "$dir/package-lock.json" "$dir/.installed-lock"
}
