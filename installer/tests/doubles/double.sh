#!/bin/sh
# A test double for the Windows programs the installer runs (reg.exe,
# powershell.exe, wscript.exe): records its name and arguments in
# $NIVRA_DOUBLE_LOG, keeps a copy of a script given with -File, and fails
# its Nth call when $NIVRA_DOUBLE_FAIL says "name:N" (printing a message).
name=$(basename "$0")
dir=$(dirname "$NIVRA_DOUBLE_LOG")
count_file="$dir/$name.count"
count=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 ))
echo "$count" >"$count_file"
{
  printf 'call %s\n' "$name"
  for a in "$@"; do printf 'arg %s\n' "$a"; done
  printf 'end\n'
} >>"$NIVRA_DOUBLE_LOG"
previous=""
for a in "$@"; do
  if [ "$previous" = "-File" ] && [ -f "$a" ]; then cp "$a" "$dir/$(basename "$a").$count.copy"; fi
  previous=$a
done
if [ "$NIVRA_DOUBLE_FAIL" = "$name:$count" ]; then
  echo "  Error simulado de $name.  "
  exit 1
fi
exit 0
