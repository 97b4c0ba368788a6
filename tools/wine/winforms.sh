#!/usr/bin/env bash
# The Windows Forms tier under Wine: PowerShell's own Windows build on the
# Windows .NET and Windows Desktop runtimes, in a template Wine prefix that
# each test session copies. Source it and call nivra_winforms_ensure, or run
# it. Idempotent; a second call with everything in place takes about a second.
#
# Layout under .tools/wine-winforms/:
#   dotnet-<net>/, pwsh-<ps>/  the read-only runtime and PowerShell, outside the
#                              prefix so that a session's copy stays small
#   template/                  the prefix; its C:\Program Files\dotnet and
#                              C:\pwsh are symbolic links to the two above
#   uiwalk.exe                 built from tools/wine/uiwalk.c
#   template/nivra-template    what the template was made from

_nivra_winforms_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../deps.sh
source "$_nivra_winforms_here/../deps.sh"

NIVRA_WINFORMS_NET_VERSION=10.0.12
NIVRA_WINFORMS_PWSH_VERSION=$NIVRA_PWSH_VERSION
# The Wine user of the template; a session must run as the same user, or Wine
# makes a second profile linked to the host's home. The blank is on purpose.
NIVRA_WINFORMS_USER='jugador uno'
# Raise when the prefix is laid out differently, so that old templates go.
NIVRA_WINFORMS_LAYOUT=1
NIVRA_WINFORMS_DIR="$NIVRA_TOOLS_DIR/wine-winforms"
NIVRA_WINFORMS_TEMPLATE="$NIVRA_WINFORMS_DIR/template"
NIVRA_WINFORMS_PACKAGES=(wine wine64 xvfb xdotool imagemagick fonts-liberation fonts-wine gcc-mingw-w64-x86-64-posix x11-xserver-utils)

_nivra_winforms_nuget() { echo "${NUGET_PACKAGES:-$HOME/.nuget/packages}"; }

# Where the Windows build of PowerShell is: the Linux tool's store holds it
# complete, else the NuGet package fetched below.
_nivra_winforms_pwsh_source() {
  local version=$NIVRA_WINFORMS_PWSH_VERSION
  local store="$NIVRA_TOOLS_DIR/pwsh/.store/powershell/$version/powershell/$version/tools/net10.0/any/win"
  if [ -f "$store/pwsh.exe" ]; then echo "$store"; else echo "$(_nivra_winforms_nuget)/powershell/$version/tools/net10.0/any/win"; fi
}

_nivra_winforms_runtime() {  # runtime-pack-id
  echo "$(_nivra_winforms_nuget)/$1/$NIVRA_WINFORMS_NET_VERSION/runtimes/win-x64"
}

_nivra_winforms_download() {
  local core desktop pwsh
  core=$(_nivra_winforms_runtime microsoft.netcore.app.runtime.win-x64)
  desktop=$(_nivra_winforms_runtime microsoft.windowsdesktop.app.runtime.win-x64)
  pwsh=$(_nivra_winforms_pwsh_source)
  [ -f "$core/native/hostfxr.dll" ] && [ -d "$desktop/lib/net10.0" ] && [ -f "$pwsh/pwsh.exe" ] && return 0
  echo "Descargando los runtimes de Windows $NIVRA_WINFORMS_NET_VERSION y PowerShell $NIVRA_WINFORMS_PWSH_VERSION (paquetes NuGet)"
  local project status tool=""
  # The Linux tool's store usually holds PowerShell's Windows build already.
  [ -f "$pwsh/pwsh.exe" ] || tool="<PackageDownload Include=\"PowerShell\" Version=\"[$NIVRA_WINFORMS_PWSH_VERSION]\" />"
  project=$(mktemp -d)
  cat >"$project/winforms.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.NETCore.App.Runtime.win-x64" Version="[$NIVRA_WINFORMS_NET_VERSION]" />
    <PackageDownload Include="Microsoft.WindowsDesktop.App.Runtime.win-x64" Version="[$NIVRA_WINFORMS_NET_VERSION]" />
    $tool
  </ItemGroup>
</Project>
PROJECT
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$project/winforms.csproj" >"$project/restore.log" 2>&1
  status=$?
  [ $status -ne 0 ] && tail -n 20 "$project/restore.log"
  rm -rf "$project"
  [ $status -eq 0 ] && [ -f "$core/native/hostfxr.dll" ] && [ -d "$desktop/lib/net10.0" ] &&
    [ -f "$(_nivra_winforms_pwsh_source)/pwsh.exe" ]
}

# uiwalk.exe straight from the compiler: one file and no build folder, so the
# tier does not wait for a cross build. Same bytes for the same source.
_nivra_winforms_uiwalk() {
  local source="$_nivra_winforms_here/uiwalk.c" exe="$NIVRA_WINFORMS_DIR/uiwalk.exe"
  local sum
  sum=$(sha256sum "$source" | cut -d' ' -f1)
  [ -f "$exe" ] && [ "$(cat "$exe.source" 2>/dev/null)" = "$sum" ] && return 0
  mkdir -p "$NIVRA_WINFORMS_DIR"
  x86_64-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -municode -static -s \
    -Wl,--no-insert-timestamp "-ffile-prefix-map=$_nivra_winforms_here=." -o "$exe.new" "$source" -lntdll &&
    mv "$exe.new" "$exe" && echo "$sum" >"$exe.source"
}

# Copies a folder whole when its copy is missing or from another source.
_nivra_winforms_place() {  # source target
  [ -f "$2/.nivra-source" ] && [ "$(cat "$2/.nivra-source")" = "$1" ] && return 0
  rm -rf "$2" "$2.new"
  mkdir -p "$2.new"
  cp -r "$1/." "$2.new/" && echo "$1" >"$2.new/.nivra-source" && mv "$2.new" "$2"
}

# A Windows install of the runtime in its usual layout, which the apphost
# pwsh.exe finds without DOTNET_ROOT.
_nivra_winforms_dotnet() {
  local version=$NIVRA_WINFORMS_NET_VERSION target="$NIVRA_WINFORMS_DIR/dotnet-$NIVRA_WINFORMS_NET_VERSION"
  local core desktop
  core=$(_nivra_winforms_runtime microsoft.netcore.app.runtime.win-x64)
  desktop=$(_nivra_winforms_runtime microsoft.windowsdesktop.app.runtime.win-x64)
  [ -f "$target/.nivra-source" ] && [ "$(cat "$target/.nivra-source")" = "$core" ] && return 0
  rm -rf "$target" "$target.new"
  local fxr="$target.new/host/fxr/$version" shared="$target.new/shared/Microsoft.NETCore.App/$version"
  local forms="$target.new/shared/Microsoft.WindowsDesktop.App/$version"
  mkdir -p "$fxr" "$shared" "$forms"
  cp "$core/native/hostfxr.dll" "$fxr/" &&
    cp -r "$core/lib/net10.0/." "$core/native/." "$shared/" && rm -f "$shared/hostfxr.dll" &&
    cp -r "$desktop/lib/net10.0/." "$desktop/native/." "$forms/" &&
    echo "$core" >"$target.new/.nivra-source" && mv "$target.new" "$target"
}

# The Windows build of PowerShell, and a copy of pwsh.exe named powershell.exe
# beside it: the bootstrap starts powershell.exe from its own host's folder.
_nivra_winforms_pwsh() {
  local target="$NIVRA_WINFORMS_DIR/pwsh-$NIVRA_WINFORMS_PWSH_VERSION"
  _nivra_winforms_place "$(_nivra_winforms_pwsh_source)" "$target" || return 1
  [ -f "$target/powershell.exe" ] || cp "$target/pwsh.exe" "$target/powershell.exe"
}

# What the template was made from; a different line makes a new template.
_nivra_winforms_key() {
  echo "layout=$NIVRA_WINFORMS_LAYOUT net=$NIVRA_WINFORMS_NET_VERSION pwsh=$NIVRA_WINFORMS_PWSH_VERSION" \
    "wine=$(wine --version 2>/dev/null) user=$NIVRA_WINFORMS_USER"
}

# Runs "$@" with the Wine environment of a prefix. HOME is a folder of the
# prefix so that nothing Wine links or writes lands in the real home.
_nivra_winforms_wine() {  # prefix display command...
  local prefix=$1 display=$2
  shift 2
  env WINEPREFIX="$prefix" DISPLAY="$display" WINEDEBUG=-all WINEDLLOVERRIDES='mshtml=;winemenubuilder.exe=d' \
    USER="$NIVRA_WINFORMS_USER" LOGNAME="$NIVRA_WINFORMS_USER" HOME="$prefix/home" LANG=C.UTF-8 LC_ALL=C.UTF-8 "$@"
}

_nivra_winforms_make_template() {
  local new="$NIVRA_WINFORMS_TEMPLATE.new"
  local display_file xvfb display status=1
  echo "Creando el prefijo de Wine de las pruebas de ventanas (una vez, unos 15 s)"
  rm -rf "$new"
  mkdir -p "$new/home"
  display_file="$new/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>"$new/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display=":$(cat "$display_file")"
  if _nivra_winforms_template_steps "$new" "$display"; then status=0; fi
  _nivra_winforms_wine "$new" "$display" wineserver -k 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -f "$display_file" "$new/xvfb.log"
  if [ $status -ne 0 ]; then
    echo "No se pudo crear el prefijo de Wine (queda en $new)"
    return 1
  fi
  _nivra_winforms_key >"$new/nivra-template"
  rm -rf "$NIVRA_WINFORMS_TEMPLATE"
  mv "$new" "$NIVRA_WINFORMS_TEMPLATE"
}

_nivra_winforms_template_steps() {  # prefix display
  local prefix=$1 display=$2
  local c="$1/drive_c"
  _nivra_winforms_wine "$prefix" "$display" wineboot -i >"$prefix/wineboot.log" 2>&1 &&
    _nivra_winforms_wine "$prefix" "$display" wineserver -w || return 1
  rm -f "$prefix/wineboot.log"
  # GDI+ sees Wine's Tahoma only in C:\windows\Fonts, and a family it cannot
  # find ("Font '?' cannot be found") leaves the next Windows Forms call hung:
  # the usual Windows families go to metric-compatible Liberation fonts.
  cp /usr/share/wine/fonts/tahoma*.ttf "$c/windows/Fonts/" || return 1
  # A long-running pwsh.exe dies with "Internal CLR error" at the first
  # collection that finalizes a dynamic method unless W^X is off; the user's
  # environment key reaches every process of the prefix, children included.
  cat >"$c/nivra-tier.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Helvetica"="Liberation Sans"
"Microsoft Sans Serif"="Liberation Sans"
"MS Sans Serif"="Liberation Sans"
"Segoe UI"="Liberation Sans"
"Segoe UI Semibold"="Liberation Sans"
"Calibri"="Liberation Sans"
"Verdana"="DejaVu Sans"
"Times New Roman"="Liberation Serif"
"Courier New"="Liberation Mono"
"Consolas"="Liberation Mono"
"Lucida Console"="Liberation Mono"

[HKEY_CURRENT_USER\Environment]
"DOTNET_EnableWriteXorExecute"="0"
REG
  _nivra_winforms_wine "$prefix" "$display" wine regedit /S 'C:\nivra-tier.reg' &&
    _nivra_winforms_wine "$prefix" "$display" wineserver -w || return 1
  rm -f "$c/nivra-tier.reg"
  # Wine links Desktop, Documents and the like to the host's home (here the
  # scratch home): plain folders instead, so that nothing leaves the prefix.
  local profile="$c/users/$NIVRA_WINFORMS_USER" link
  [ -d "$profile" ] || return 1
  for link in "$profile"/* "$profile/AppData/Roaming/Microsoft/Windows/Templates"; do
    [ -L "$link" ] || continue
    rm -f "$link" && mkdir -p "$link" || return 1
  done
  rm -rf "$prefix/home"
  mkdir -p "$prefix/home"
  # The big read-only parts stay outside the prefix; absolute links survive
  # a session's cp -a of the prefix.
  mkdir -p "$c/Program Files" "$c/tier" "$c/Program Files/PowerShell/Modules"
  ln -s "$NIVRA_WINFORMS_DIR/dotnet-$NIVRA_WINFORMS_NET_VERSION" "$c/Program Files/dotnet" &&
    ln -s "$NIVRA_WINFORMS_DIR/pwsh-$NIVRA_WINFORMS_PWSH_VERSION" "$c/pwsh"
}

# The parts of the template that change with the tier's own sources: cheap
# to refresh, so a change to them does not make a new prefix.
_nivra_winforms_refresh() {
  local c="$NIVRA_WINFORMS_TEMPLATE/drive_c"
  local modules="$c/Program Files/PowerShell/Modules/CimCmdlets"
  cmp -s "$NIVRA_WINFORMS_DIR/uiwalk.exe" "$c/tier/uiwalk.exe" || cp "$NIVRA_WINFORMS_DIR/uiwalk.exe" "$c/tier/uiwalk.exe" || return 1
  # PowerShell 7 looks in C:\Program Files\PowerShell\Modules before its own
  # folder, so this CimCmdlets is the one that loads.
  mkdir -p "$modules"
  local file
  for file in "$_nivra_winforms_here/CimCmdlets/"*; do
    cmp -s "$file" "$modules/$(basename "$file")" || cp "$file" "$modules/" || return 1
  done
}

nivra_winforms_ensure() {
  nivra_apt_ensure "${NIVRA_WINFORMS_PACKAGES[@]}" || return 1
  command -v dotnet >/dev/null || { echo "Falta dotnet para descargar los runtimes de Windows"; return 1; }
  _nivra_winforms_download || { echo "No se pudieron descargar los paquetes NuGet del nivel de ventanas"; return 1; }
  _nivra_winforms_uiwalk || { echo "No se pudo compilar uiwalk.exe"; return 1; }
  _nivra_winforms_dotnet && _nivra_winforms_pwsh || { echo "No se pudieron copiar .NET y PowerShell"; return 1; }
  if [ "$(cat "$NIVRA_WINFORMS_TEMPLATE/nivra-template" 2>/dev/null)" != "$(_nivra_winforms_key)" ]; then
    _nivra_winforms_make_template || return 1
  fi
  _nivra_winforms_refresh || { echo "No se pudo actualizar el prefijo de Wine"; return 1; }
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  nivra_winforms_ensure
fi
