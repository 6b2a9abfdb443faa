#!/usr/bin/env bash
# Compiles every client source for Windows (mingw-w64, -fsyntax-only) with
# the include folders and definitions its target has in this build, mapped
# to Windows: the compiler's own folders give way to mingw-w64's headers and
# the folder of links to the libraries' header sets, Qt's Linux mkspec to its
# win32-g++ one, and syntax-shim/ goes before Qt's headers.
#   syntax-check.sh COMPILER SYNTAX_DIR SRC_DIR SHIM_DIR BUILD_DIR
# TOVRA_SYNTAX_JOBS sets how many files compile at once (default 2).
# A source whose last check passed is compiled again only when it, a header it
# read, its argument file or the compiler has changed since (the headers come
# from the compiler's own list, SYNTAX_DIR/done/*.d); its warnings of that
# check are shown again.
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

# One argument file per target, rewritten only when its text changes (a new
# one makes every source of the target stale).
args_dir=$syntax_dir/args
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
  } | sed 's/["\\]/\\&/g; s/.*/"&"/' >"$args_dir/$target.rsp.new"
  if cmp -s "$args_dir/$target.rsp.new" "$args_dir/$target.rsp"; then
    rm "$args_dir/$target.rsp.new"
  else
    mv "$args_dir/$target.rsp.new" "$args_dir/$target.rsp"
  fi
done

logs_dir=$syntax_dir/logs
done_dir=$syntax_dir/done
compiled_dir=$syntax_dir/compiled
rm -rf "$compiled_dir"
mkdir -p "$logs_dir" "$done_dir" "$compiled_dir"
compiler_files="$(command -v "$compiler") $("$compiler" -print-prog-name=cc1plus)"
# True when `deps` (the compiler's list from a passed check, its mtime the
# start of that check) names no file that is missing or newer than itself.
up_to_date() {
  local deps=$1 rsp=$2 newer
  [ -f "$deps" ] || return 1
  grep -q '\\ ' "$deps" && return 1 # a path with a space: not worth parsing
  # shellcheck disable=SC2046,SC2086 # the lists are split on purpose
  newer=$(find "$rsp" $compiler_files $(sed -e '1s/^[^:]*://' -e 's/\\$//' "$deps") \
    -newer "$deps" -print -quit 2>/dev/null) && [ -z "$newer" ]
}
check_one() {
  local target=${1%% *} source=${1#* }
  local name
  name=$(echo "${source#"$src_dir"/}" | tr / _)
  local log=$logs_dir/$name.log deps=$done_dir/$name.d
  if ! up_to_date "$deps" "$args_dir/$target.rsp"; then
    rm -f "$deps"
    : >"$deps.start"
    if ! "$compiler" "@$args_dir/$target.rsp" -MD -MF "$deps.new" "$source" >"$log" 2>&1; then
      rm -f "$deps.start" "$deps.new"
      echo "FAILED: ${source#"$src_dir"/}"
      cat "$log"
      return 1
    fi
    # Stamped with the start: a file changed while it compiled counts as newer.
    touch -r "$deps.start" "$deps.new"
    mv "$deps.new" "$deps"
    rm -f "$deps.start"
    : >"$compiled_dir/$name"
  fi
  # Warnings do not fail the check, but are shown.
  if [ -s "$log" ]; then
    echo "WARNINGS: ${source#"$src_dir"/}"
    cat "$log"
  fi
}
export -f up_to_date check_one
export compiler compiler_files args_dir logs_dir done_dir compiled_dir src_dir

count=$(wc -l <"$manifest")
start=$SECONDS
status=0
xargs -d '\n' -n 1 -P "$jobs" bash -c 'check_one "$1"' _ <"$manifest" || status=$?
compiled=$(find "$compiled_dir" -type f | wc -l)
echo "$count files checked for Windows, $compiled compiled (the rest unchanged since they passed) with $jobs jobs in $((SECONDS - start)) s"
if [ $status != 0 ]; then
  echo "The Windows compile check failed" >&2
  exit 1
fi
