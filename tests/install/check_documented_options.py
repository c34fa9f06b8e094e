#!/usr/bin/env python3
"""The options a program's --help prints are the ones its manual page, its bash completion and
its zsh completion know, with the same value names and defaults; the page renders without
groff warnings.

usage: check_documented_options.py PROGRAM MANUAL_PAGE BASH_COMPLETION ZSH_COMPLETION
"""
import re
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)


def normalise(text):
    return " ".join(text.split())


def help_options(program):
    """{name: (value name or None, default or None, help text)} from the help output."""
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = {}
    current = None
    in_options = False
    for line in out.splitlines():
        if line.startswith("Options:"):
            in_options = True
            continue
        if not in_options or not line.strip():
            continue
        m = re.match(r"^  (-\S+)(?: (\S.*?))?(?:\s{2,}(.*))?$", line)
        if m:
            names = m.group(1).split(",")
            value, default = m.group(2), None
            if value and "=" in value:
                value, default = value.split("=", 1)
            if value:  # the parser's remarks on other options ("TEXT:FILE Needs: --key")
                value = re.sub(r" (Needs|Excludes): .*$", "", value)
            current = (value, default, [m.group(3) or ""])
            for name in names:
                options[name] = current
        elif current is not None:  # help text continued on the next line
            current[2].append(line.strip())
    return {name: (v, d, normalise(" ".join(h))) for name, (v, d, h) in options.items()}


def page_options(page):
    """{name: (tag, paragraph)} of the OPTIONS section, from the page rendered as plain text."""
    lint = subprocess.run(["groff", "-ww", "-man", "-z", page], capture_output=True, text=True)
    if lint.returncode != 0 or lint.stderr.strip():
        fail(f"groff -ww -man -z {page}: {lint.stderr.strip() or lint.returncode}")
    text = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=300n", page],
                          capture_output=True, text=True, check=True).stdout
    options = {}
    section = None
    tag = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            section = line.strip()
            continue
        if section != "OPTIONS":
            continue
        m = re.match(r"^ {7}(-\S.*)$", line)
        if m:
            tag = m.group(1).strip()
            for name in re.findall(r"(?:^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*)", tag):
                options[name] = (tag, [])
        elif tag is not None and line.strip():
            for name, (t, paragraph) in options.items():
                if t == tag:
                    paragraph.append(line.strip())
    return {name: (tag, normalise(" ".join(p))) for name, (tag, p) in options.items()}


def bash_completions(script, command, words):
    """What the bash completion offers for the command line `command words...`."""
    program = (
        f'source "$1"; COMP_WORDS=({command} "${{@:2}}"); COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 )); '
        f'COMP_LINE="${{COMP_WORDS[*]}}"; COMP_POINT=${{#COMP_LINE}}; '
        f'fn=$(complete -p {command} | sed -n "s/.* -F \\([^ ]*\\) .*/\\1/p"); "$fn"; '
        'printf "%s\\n" "${COMPREPLY[@]}"')
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", script, *words],
                         capture_output=True, text=True, check=True).stdout
    return set(out.split())


def zsh_option_forms(script):
    """The option forms the zsh completion hands to _arguments, as zsh itself expands them."""
    program = '_arguments() { printf "%s\\0" "$@"; }; source "$1"'
    out = subprocess.run(["zsh", "-f", "-c", program, "zsh", script],
                         capture_output=True, text=True, check=True).stdout
    forms = {}
    args = out.split("\0")
    while args and re.fullmatch(r"-[A-Za-z]", args[0]):  # _arguments' own flags (-s, -S)
        args.pop(0)
    for form in args:
        form = re.sub(r"^\([^)]*\)", "", form)
        m = re.match(r"^(--?[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)(.*)$", form)
        if m:
            forms[m.group(1)] = m.group(2)
    return forms


def listed_values(text):
    """The values a help text offers as a list of quoted words: 'Transport: "ws" or "quic"'."""
    m = re.search(r'"[^"]+"(?:, "[^"]+")* or "[^"]+"', text)
    return set(re.findall(r'"([^"]+)"', m.group(0))) if m else set()


def main():
    program, page, bash_script, zsh_script = sys.argv[1:5]
    command = program.rsplit("/", 1)[-1]
    helped = help_options(program)
    if not helped:
        fail(f"{command} --help lists no options")
    names = set(helped)

    documented = page_options(page)
    for name in sorted(names - set(documented)):
        fail(f"{name} is in --help but not in the OPTIONS of {page}")
    for name in sorted(set(documented) - names):
        fail(f"{name} is in the OPTIONS of {page} but not in --help")
    for name in sorted(names & set(documented)):
        value, default, _ = helped[name]
        tag, paragraph = documented[name]
        # A value name such as URL is the page's too; a type the parser describes (TEXT,
        # "UINT:INT in [1 - 12000]") is for the page to name in words.
        if value and re.fullmatch(r"[A-Z][A-Z_]*", value) and value not in ("TEXT", "INT", "UINT", "FLOAT"):
            if not re.search(rf"{re.escape(name)} {re.escape(value)}$", tag):
                fail(f"{page}: {name} is shown as '{tag}', --help names its value {value}")
        elif value and not re.fullmatch(rf"{re.escape(name)} \S+", tag):
            fail(f"{page}: {name} is shown as '{tag}', without the value --help gives it")
        if not value and tag.count(" ") > (1 if "," in tag else 0):
            fail(f"{page}: {name} takes no value in --help, the page shows '{tag}'")
        stated = re.findall(r"Default: (\S+?)\.?(?:\s|$)", paragraph)
        if default is not None and stated != [default]:
            fail(f"{page}: {name} defaults to {default} in --help, the page says {stated or 'nothing'}")
        if default is None and stated:
            fail(f"{page}: {name} has no default in --help, the page says {stated}")

    offered = bash_completions(bash_script, command, [""])
    for name in sorted(names - offered):
        fail(f"bash completion does not offer {name}")
    for name in sorted(offered - names):
        fail(f"bash completion offers {name}, which --help does not list")

    forms = zsh_option_forms(zsh_script)
    for name in sorted(names - set(forms)):
        fail(f"zsh completion does not know {name}")
    for name in sorted(set(forms) - names):
        fail(f"zsh completion knows {name}, which --help does not list")
    for name in sorted(names & set(forms)):
        takes_value = helped[name][0] is not None
        if takes_value != forms[name].startswith("="):
            fail(f"zsh completion: {name} {'takes' if takes_value else 'takes no'} value in --help")

    # An option whose help lists its values in double quotes completes to exactly those.
    for name in sorted(names):
        values = listed_values(helped[name][2])
        if not values:
            continue
        for words in ([name, ""], [name, "=", ""]):
            got = bash_completions(bash_script, command, words)
            if got != values:
                fail(f"bash completion after {' '.join(words)!r} offers {sorted(got)}, not {sorted(values)}")
        action = forms.get(name, "").rsplit(":", 1)[-1]
        if set(re.findall(r"^\((.*)\)$", action)[0].split() if action.startswith("(") else []) != values:
            fail(f"zsh completion of {name} values is '{action}', not {sorted(values)}")

    for message in failures:
        print(f"FAIL: {message}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
