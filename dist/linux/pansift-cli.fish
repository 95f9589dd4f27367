# fish completion for pansift-cli
# Installed as share/fish/vendor_completions.d/pansift-cli.fish. It completes what
# the bash completion does (tests/install checks both against pansift-cli's --help):
# the subcommands and options, local file names where an option takes one, and the
# saved accounts' names where a command takes one. Netdisk paths are not
# completed: finding them would ask the service.

# The subcommand so far ("", "accounts", "accounts remove", "check", ...): the
# words before the cursor that are neither options nor their values.
function __pansift_cli_command
    set -l valued --data-dir --netdisk-origin --passport-origin --portal-origin --ca-file \
        --catalogue --account --file -f --depth -d --threads --preread-threads --batch \
        --rate-limit-pause --submit-interval --delete-interval --export-table --since
    set -l command
    set -l skip 0
    for word in (commandline -opc)[2..]
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case '-*=*'
            case '-*'
                contains -- $word $valued; and set skip 1
            case '*'
                if test (count $command) -eq 0; or test "$command" = accounts
                    set -a command $word
                end
        end
    end
    echo "$command"
end

function __pansift_cli_is
    test (__pansift_cli_command) = "$argv"
end

# The saved accounts' names, from `pansift-cli accounts list` (which reads the
# saved list and asks the service nothing) of the data folder the command line
# names. The list shows a name's tab, line break or backslash as \t, \n, \\ (and
# the like); printf %b turns them back. A name holding a tab or a line break
# cannot be offered: fish reads a tab in a candidate as the start of its
# description, and a line break as the next candidate.
function __pansift_cli_accounts
    set -l words (commandline -opc)
    set -l args
    for i in (seq 2 (count $words))
        switch $words[$i]
            case --data-dir
                set args --data-dir $words[(math $i + 1)]
            case '--data-dir=*'
                set args $words[$i]
        end
    end
    $words[1] $args --quiet accounts list </dev/null 2>/dev/null | while read -l line
        # "ordinal<TAB>name<TAB>uk"
        set -l name (string replace -r '^[^\t]*\t(.*)\t[^\t]*$' '$1' -- $line)
        set name (printf '%b' $name | string collect)
        string match -qr '[\t\n]' -- $name; or printf '%s\n' $name
    end
end

complete -c pansift-cli -f

# The options of the whole program: CLI11 takes them after a subcommand as well.
complete -c pansift-cli -s h -l help -d 'Print the help and exit'
complete -c pansift-cli -l version -d 'Print the version and exit'
complete -c pansift-cli -l data-dir -x -a '(__fish_complete_directories (commandline -ct))' \
    -d 'Keep settings, accounts and logs in DIR'
complete -c pansift-cli -l netdisk-origin -x -d 'The netdisk web origin'
complete -c pansift-cli -l passport-origin -x -d 'The account passport origin'
complete -c pansift-cli -l portal-origin -x -d 'The portal origin'
complete -c pansift-cli -l ca-file -r -F -d 'Also trust the certificates in this PEM file'
complete -c pansift-cli -l catalogue -r -F -d "The check's catalogue"
complete -c pansift-cli -l account -x -a '(__pansift_cli_accounts)' -d 'The operating account'
complete -c pansift-cli -s y -l yes -d 'Answer Yes to every question'
complete -c pansift-cli -s n -l no -d 'Answer No to every question'
complete -c pansift-cli -s q -l quiet -d 'Only errors and questions on stderr'

# The subcommands.
complete -c pansift-cli -n '__pansift_cli_is ""' -a accounts -d 'The saved accounts'
complete -c pansift-cli -n '__pansift_cli_is ""' -a tree -d 'List a folder of the operating account'
complete -c pansift-cli -n '__pansift_cli_is ""' -a check -d 'Check a folder for blocked files'
complete -c pansift-cli -n '__pansift_cli_is ""' -a history -d 'The blocked files every check found'
complete -c pansift-cli -n '__pansift_cli_is accounts' -a list -d 'List the saved accounts'
complete -c pansift-cli -n '__pansift_cli_is accounts' -a add -d 'Add an account from a cookie string'
complete -c pansift-cli -n '__pansift_cli_is accounts' -a validate -d 'Ask whether saved logins are live'
complete -c pansift-cli -n '__pansift_cli_is accounts' -a remove -d 'Remove a saved account'

# The options and arguments of each.
complete -c pansift-cli -n '__pansift_cli_is accounts list' -l json -d 'One JSON array'
complete -c pansift-cli -n '__pansift_cli_is accounts add' -s f -l file -r -F \
    -d 'Read the cookie string from FILE'
complete -c pansift-cli -n '__pansift_cli_is accounts validate' -l json -d 'One JSON array'
complete -c pansift-cli -n '__pansift_cli_is accounts validate' -a '(__pansift_cli_accounts)'
complete -c pansift-cli -n '__pansift_cli_is accounts remove' -a '(__pansift_cli_accounts)'
complete -c pansift-cli -n '__pansift_cli_is tree' -l json -d 'One JSON document'
complete -c pansift-cli -n '__pansift_cli_is tree' -s R -l recursive -d 'Also the folders below'
complete -c pansift-cli -n '__pansift_cli_is tree' -s d -l depth -x -d 'Levels to list (0: all)'
complete -c pansift-cli -n '__pansift_cli_is history' -l since -x -d 'Only those seen since DATE'
complete -c pansift-cli -n '__pansift_cli_is history' -l json -d 'One JSON document'
complete -c pansift-cli -n '__pansift_cli_is check' -s d -l depth -x -d 'How deep to walk (0: no limit)'
complete -c pansift-cli -n '__pansift_cli_is check' -l threads -x -d 'Check threads, 1 to 5'
complete -c pansift-cli -n '__pansift_cli_is check' -l preread-threads -x -d 'Pre-read threads, 1 to 30'
complete -c pansift-cli -n '__pansift_cli_is check' -l batch -x -d 'Files asked about in one request'
complete -c pansift-cli -n '__pansift_cli_is check' -l rate-limit-pause -x \
    -d 'Seconds to wait when the service limits the rate'
complete -c pansift-cli -n '__pansift_cli_is check' -l submit-interval -x \
    -d 'Seconds between check requests'
complete -c pansift-cli -n '__pansift_cli_is check' -l delete-interval -x \
    -d 'Seconds between deletes'
complete -c pansift-cli -n '__pansift_cli_is check' -l delete -d 'Delete each blocked file found'
complete -c pansift-cli -n '__pansift_cli_is check' -l halving -d 'Find blocked files by halves'
complete -c pansift-cli -n '__pansift_cli_is check' -l resume -d 'Go on with an unfinished check'
complete -c pansift-cli -n '__pansift_cli_is check' -l json -d 'The result as JSON'
complete -c pansift-cli -n '__pansift_cli_is check' -l export-table -r -F \
    -d 'Also write the list in the table export format'
complete -c pansift-cli -n '__pansift_cli_is check' -l all-accounts -d 'Every saved account in turn'
