# bash completion for tunorra-library                                   -*- shell-script -*-

# One candidate per line, so that names with blanks (music folders have them) stay whole.
_tunorra_library_reply() {
  mapfile -t COMPREPLY < <(compgen "$@")
}

_tunorra_library() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null 2>&1; then
    _init_completion || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD - 1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="scan report catalogue list play prune web-forget"
  case "$prev" in
    --refs)
      mapfile -t COMPREPLY < <(
        compgen -f -X '!*.trf' -- "$cur"
        compgen -d -- "$cur"
      )
      compopt -o filenames 2>/dev/null
      return
      ;;
    --out)
      _tunorra_library_reply -f -- "$cur"
      compopt -o filenames 2>/dev/null
      return
      ;;
    --paper)
      _tunorra_library_reply -W "a4 letter" -- "$cur"
      return
      ;;
    --style)
      _tunorra_library_reply -W "book strips" -- "$cur"
      return
      ;;
    --types)
      return
      ;;
  esac

  # The command is the first word that is neither an option nor an option's value.
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --refs | --out | --paper | --style | --types) ((i++)) ;;
      -*) ;;
      *)
        command="${words[i]}"
        break
        ;;
    esac
  done

  local options
  case "$command" in
    "") options="--help --version" ;;
    scan) options="--refs --types" ;;
    report) options="--refs --out --lf" ;;
    catalogue) options="--refs --out --paper --style" ;;
    list) options="--refs --json" ;;
    play) options="--refs" ;;
    prune) options="--refs --dry-run" ;;
    *) options="" ;;
  esac

  if [[ -z "$command" && "$cur" != -* ]]; then
    _tunorra_library_reply -W "$commands" -- "$cur"
  elif [[ "$cur" == -* ]]; then
    _tunorra_library_reply -W "$options" -- "$cur"
  elif [[ "$command" == scan ]]; then
    _tunorra_library_reply -f -- "$cur"
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _tunorra_library tunorra-library
