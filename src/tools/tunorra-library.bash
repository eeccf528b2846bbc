# bash completion for tunorra-library                                   -*- shell-script -*-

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
      COMPREPLY=($(compgen -f -X '!*.trf' -- "$cur") $(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --out)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --paper)
      COMPREPLY=($(compgen -W "a4 letter" -- "$cur"))
      return
      ;;
    --style)
      COMPREPLY=($(compgen -W "book strips" -- "$cur"))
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
    list | play) options="--refs" ;;
    prune) options="--refs --dry-run" ;;
    *) options="" ;;
  esac

  if [[ -z "$command" && "$cur" != -* ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ "$command" == scan ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _tunorra_library tunorra-library
