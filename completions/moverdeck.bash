# bash completion for moverdeck                                  -*- shell-script -*-

_moverdeck() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # With "=" among the word breaks, "--protocol=q" arrives as "--protocol" "=" "q".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        --protocol)
            COMPREPLY=($(compgen -W 'ws quic' -- "$cur"))
            return
            ;;
        --api-key-file)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --url | --max-rows | --quic-url | --api-key)
            COMPREPLY=()
            return
            ;;
    esac

    COMPREPLY=($(compgen -W '--url --max-rows --protocol --quic-url --api-key --api-key-file
        -h --help -V --version' -- "$cur"))
}
complete -F _moverdeck moverdeck
