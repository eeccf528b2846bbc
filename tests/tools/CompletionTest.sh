#!/usr/bin/env bash
# Loads tunorra-library's bash completion (the file given) into a plain bash, as a login shell would, and asks it
# to complete what a user types; fails on the first answer that is not what it should be.
set -u
script="$1"
# shellcheck source=/dev/null
source "$script" || { echo "cannot load $script"; exit 1; }
complete -p tunorra-library >/dev/null || { echo "$script registers no completion for tunorra-library"; exit 1; }
failed=0
expect() {
  local want="$1"
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tunorra_library
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "'$*' completes to '${COMPREPLY[*]}', not '$want'"
    failed=1
  fi
}
expect "scan" tunorra-library sc
expect "scan report catalogue list play prune web-forget" tunorra-library ""
expect "prune" tunorra-library --refs lib.trf pr
expect "--help --version" tunorra-library --
expect "--refs --out --lf" tunorra-library report --
expect "--refs --out --paper --style" tunorra-library catalogue --
expect "--dry-run" tunorra-library prune --d
expect "--refs --json" tunorra-library list --
expect "--json" tunorra-library --refs lib.trf list --j
expect "--refs" tunorra-library play --
expect "book strips" tunorra-library catalogue --style ""
expect "a4 letter" tunorra-library catalogue --out x.pdf --paper ""
expect "letter" tunorra-library catalogue --paper l
expect "" tunorra-library play --refs lib.trf 1

# File names with blanks complete whole: a scan's folder and a --refs file.
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
mkdir "$here/My Music" && touch "$here/My Library.trf" "$here/My Notes.txt"
cd "$here" || exit 1
expect_one() {
  local want="$1"
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tunorra_library
  if [ "${#COMPREPLY[@]}" -ne 1 ] || [ "${COMPREPLY[0]}" != "$want" ]; then
    echo "'$*' completes to ${#COMPREPLY[@]} candidates ('${COMPREPLY[*]}'), not '$want' alone"
    failed=1
  fi
}
expect_one "My Music" tunorra-library scan "My M"
expect_one "My Library.trf" tunorra-library list --refs "My L"
exit $failed
