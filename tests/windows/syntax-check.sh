#!/usr/bin/env bash
# Compiles every client source for Windows (mingw-w64, -fsyntax-only) with
# the include folders and definitions its target has in this build, mapped
# to Windows: the compiler's own folders give way to mingw-w64's headers and
# the folder of links to the libraries' header sets, Qt's Linux mkspec to its
# win32-g++ one, and syntax-shim/ goes before Qt's headers.
#   syntax-check.sh COMPILER SYNTAX_DIR SRC_DIR SHIM_DIR BUILD_DIR
# TOVRA_SYNTAX_JOBS sets how many files compile at once (default 2).
set -euo pipefail
compiler=$1
syntax_dir=$2
src_dir=$3
shim_dir=$4
build_root=$5
jobs=${TOVRA_SYNTAX_JOBS:-2}

manifest=$syntax_dir/sources.txt
mapfile -t system_dirs <"$syntax_dir/system-dirs.txt"
source_root=$(dirname "$src_dir")

# Every source of src/ must be in the list (a new file needs a new configure).
missing=$(comm -23 <(find "$src_dir" -name '*.cpp' | sort) <(cut -d' ' -f2- "$manifest" | sort))
if [ -n "$missing" ]; then
  echo "Not in the Windows compile check (configure again): $missing" >&2
  exit 1
fi

# One argument file per target.
args_dir=$syntax_dir/args
rm -rf "$args_dir"
mkdir -p "$args_dir"
for target in $(cut -d' ' -f1 "$manifest" | sort -u); do
  {
    echo "-std=c++20"
    echo "-fsyntax-only"
    echo "-Wall"
    echo "-Wextra"
    echo "-isystem"
    echo "$shim_dir"
    while IFS= read -r dir; do
      [ -n "$dir" ] || continue
      skip=0
      for system in "${system_dirs[@]}"; do
        [ "$dir" = "$system" ] && skip=1
      done
      [ $skip = 1 ] && continue
      case $dir in
        */mkspecs/linux-g++) dir=${dir%/linux-g++}/win32-g++ ;;
      esac
      # The project's own folders as the project's, the libraries' as system
      # headers (as in the Linux build).
      case $dir in
        "$source_root"/* | "$build_root"/*) echo "-I$dir" ;;
        *) echo "-isystem"; echo "$dir" ;;
      esac
    done <"$syntax_dir/$target.includes"
    echo "-idirafter"
    echo "$syntax_dir/deps"
    while IFS= read -r define; do
      if [ -n "$define" ]; then echo "-D$define"; fi
    done <"$syntax_dir/$target.defines"
  } | sed 's/["\\]/\\&/g; s/.*/"&"/' >"$args_dir/$target.rsp"
done

logs_dir=$syntax_dir/logs
rm -rf "$logs_dir"
mkdir -p "$logs_dir"
check_one() {
  local target=${1%% *} source=${1#* }
  local log=$logs_dir/$(echo "${source#"$src_dir"/}" | tr / _).log
  if ! "$compiler" "@$args_dir/$target.rsp" "$source" >"$log" 2>&1; then
    echo "FAILED: ${source#"$src_dir"/}"
    cat "$log"
    return 1
  fi
  # Warnings do not fail the check, but are shown.
  if [ -s "$log" ]; then
    echo "WARNINGS: ${source#"$src_dir"/}"
    cat "$log"
  fi
}
export -f check_one
export compiler args_dir logs_dir src_dir

count=$(wc -l <"$manifest")
start=$SECONDS
status=0
xargs -d '\n' -n 1 -P "$jobs" bash -c 'check_one "$1"' _ <"$manifest" || status=$?
echo "$count files compiled for Windows with $jobs jobs in $((SECONDS - start)) s"
if [ $status != 0 ]; then
  echo "The Windows compile check failed" >&2
  exit 1
fi
