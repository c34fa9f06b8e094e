# bash completion for moverdeck-sim                              -*- shell-script -*-

_moverdeck_sim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # With "=" among the word breaks, "--cert=x" arrives as "--cert" "=" "x".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        --cert | --key | --replay)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --host)
            COMPREPLY=($(compgen -W '127.0.0.1 ::1' -- "$cur"))
            return
            ;;
        --symbols | --seed | --updates-per-sec | --ws-port | --wss-port | --quic-port | \
            --api-key | --drop-after | --garbage-every | --stamp | --max-queue | \
            --after-hours-every | --ping-every)
            COMPREPLY=()
            return
            ;;
    esac

    COMPREPLY=($(compgen -W '--symbols --seed --updates-per-sec --host --ws-port --wss-port
        --quic-port --no-ws --no-wss --no-quic --cert --key --api-key --replay --drop-after
        --garbage-every --stall-after-handshake --stamp --echo-feed --max-queue --after-hours-every
        --ping-every -h --help' -- "$cur"))
}
complete -F _moverdeck_sim moverdeck-sim
