# bash completion for aldrane-mpu-cli                        -*- shell-script -*-

_aldrane_mpu_cli()
{
    local cur prev words cword
    _init_completion || return

    local global="--simulator --json --serial --device --handshake-timeout --verbose -v --log --quiet -q --trace --list-profiles --fault --scenario --help -h --version"
    local commands="list info health meters send ab-read ab-write firmware tag snapshot check records decode stats plot sim"

    # The command is the first word that is not an option or an option's value.
    local i command="" skip=0
    for ((i = 1; i < cword; i++)); do
        if ((skip)); then
            skip=0
            continue
        fi
        case ${words[i]} in
            --serial | --device | --handshake-timeout | --log | --trace | --fault | --scenario) skip=1 ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --log | --output | -o | --junit | --record | --scenario)
            _filedir
            return
            ;;
        --trace)
            _filedir pcapng
            return
            ;;
        --plan | -P | --undo-file)
            _filedir json
            return
            ;;
        --by)
            COMPREPLY=($(compgen -W "station plan day" -- "$cur"))
            return
            ;;
        --store)
            compopt -o nospace
            COMPREPLY=($(compgen -W "sqlite: postgresql://" -- "$cur"))
            return
            ;;
        --family)
            COMPREPLY=($(compgen -W "inputs outputs buses monitors presets talkback gpio mixer consoles strips" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "csv tsv json-lines" -- "$cur"))
            return
            ;;
        --serial | --device | --handshake-timeout | --interval | --duration | -d | --count | -n | \
            --meter | -m | --expect | -e | --timeout | -t | --revision | -r | --version | --console | -c | \
            --expect-firmware | -f | --operator | --dut-serial | --station | --filter | --fault | --at | --watch | -w | \
            --since | --writer | --reader | --field | -F | --from | --to | --width | --height | --title)
            return
            ;;
    esac

    local options=""
    case $command in
        health) options="--watch -w --interval --duration -d --output -o --format" ;;
        meters) options="--count -n --duration -d --meter -m --output -o --format" ;;
        send) options="--expect -e --timeout -t --revision -r" ;;
        ab-read | ab-write) options="--multi-ham" ;;
        firmware)
            options="--output -o --strip-ff --version --program -p --verify --console -c --store"
            if [[ $cur != -* && ${words[cword - 1]} == firmware ]]; then
                COMPREPLY=($(compgen -W "upload download" -- "$cur"))
                return
            fi
            if [[ $cur != -* && ${words[cword - 2]} == firmware && ${words[cword - 1]} == @(upload|download) ]]; then
                COMPREPLY=($(compgen -W "1 2 17 33 49 65 81" -- "$cur"))
                return
            fi
            if [[ $cur != -* && ${words[cword - 3]} == firmware && ${words[cword - 2]} == download ]]; then
                _filedir
                return
            fi
            ;;
        tag)
            if [[ $cur != -* && ${words[cword - 1]} == tag ]]; then
                COMPREPLY=($(compgen -W "read write" -- "$cur"))
                return
            fi
            if [[ $cur != -* && ${words[cword - 2]} == tag ]]; then
                COMPREPLY=($(compgen -W "host usb-audio audio-board mic58 console1 console2 console3 console4" -- "$cur"))
                return
            fi
            if [[ $cur != -* && ${words[cword - 3]} == tag && ${words[cword - 2]} == write ]]; then
                compopt -o nospace
                COMPREPLY=($(compgen -W "serial= revision= batch= manufacturer= quality= time=" -- "$cur"))
                return
            fi
            ;;
        snapshot)
            options="--family -f --dry-run -n --yes -y --undo-file --timeout -t --store"
            if [[ $cur != -* && ${words[cword - 1]} == snapshot ]]; then
                COMPREPLY=($(compgen -W "save diff apply" -- "$cur"))
                return
            fi
            if [[ $cur != -* ]]; then
                _filedir json
                return
            fi
            ;;
        check) options="--plan -P --expect-firmware -f --junit --record --operator --dut-serial --station --store" ;;
        records)
            options="--store --by --since --output -o --writer --reader"
            if [[ $cur != -* && ${words[cword - 1]} == records ]]; then
                COMPREPLY=($(compgen -W "yield pareto unit export report flush add migrate" -- "$cur"))
                return
            fi
            if [[ $cur != -* && ${words[cword - 2]} == records && ${words[cword - 1]} == add ]] ||
                [[ $cur != -* && ${words[cword - 3]} == records && ${words[cword - 2]} == add ]]; then
                _filedir json
                return
            fi
            ;;
        sim) options="--at --watch -w" ;;
        decode)
            options="--filter -f"
            if [[ $cur != -* && ${words[cword - 1]} == decode ]]; then
                _filedir '@(pcapng|pcap)'
                return
            fi
            ;;
        stats)
            if [[ $cur != -* ]]; then
                _filedir '@(pcapng|pcap)'
                return
            fi
            ;;
        plot)
            options="--field -F --output -o --from --to --width --height --title"
            if [[ $cur != -* ]]; then
                _filedir '@(pcapng|pcap|csv)'
                return
            fi
            ;;
        "")
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "$commands help" -- "$cur"))
                return
            fi
            ;;
    esac
    COMPREPLY=($(compgen -W "$global $options" -- "$cur"))
} &&
    complete -F _aldrane_mpu_cli aldrane-mpu-cli

# ex: filetype=sh
