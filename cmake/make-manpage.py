#!/usr/bin/env python3
"""Writes a program's man page from its own --help (and the --help of each of its commands),
into a template that holds what the help does not say (files, environment, ...).

  make-manpage.py PROGRAM TEMPLATE OUTPUT.1.gz --version TEXT --date YYYY-MM-DD [--set NAME=VALUE]...

The template is roff with these lines, each replaced by what the help gives:

  @SYNOPSIS@     the usage line
  @DESCRIPTION@  the program's description
  @OPTIONS@      every option of the program
  @COMMANDS@     every command with its arguments and options (a program with commands)
  @EXIT_STATUS@  the exit statuses that the help's "Exit status:" lists (when it has them)

and @VERSION@, @DATE@ and each @NAME@ of --set anywhere. A program with commands whose template has no @COMMANDS@,
or a placeholder the help has nothing for, is an error: the page cannot leave out what the
program offers. The help is CLI11's: "Usage:" after the description, then sections
("Positionals:", "Options:", "Subcommands:") of two-space-indented entries, then a footer.
"""
import argparse
import gzip
import os
import re
import subprocess
import sys


def run_help(program, *words):
    # A default that the help takes from the environment is shown as the variable, not as
    # the value of the build's own environment ("$XDG_RUNTIME_DIR/tovik/devices").
    env = dict(os.environ, LC_ALL="C", COLUMNS="200", XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{program} {' '.join(words)} --help: exit status {result.returncode}\n{result.stderr}")
    return result.stdout


class Entry:
    def __init__(self, left, description):
        self.left = left
        self.description = description


def parse_help(text):
    """(description lines, usage, {section: [Entry]}, footer lines)"""
    lines = text.rstrip("\n").split("\n")
    usage_at = next(i for i, line in enumerate(lines) if line.startswith("Usage: "))
    description = lines[:usage_at]
    usage = lines[usage_at][len("Usage: "):]
    sections = {}
    footer = []
    current = None
    for line in lines[usage_at + 1:]:
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            current = sections.setdefault(line[:-1], [])
            continue
        if current is not None and line.startswith("  ") and not line.startswith("   "):
            body = line[2:]
            m = re.search(r"\s{2,}", body)
            if m:
                current.append(Entry(body[:m.start()], body[m.end():]))
            else:
                current.append(Entry(body.rstrip(), ""))
            continue
        if current is not None and line.startswith("   ") and current:
            entry = current[-1]
            entry.description = (entry.description + " " + line.strip()).strip()
            continue
        if line.strip() == "":
            if current is not None:
                current = None
            elif footer:
                footer.append("")
            continue
        current = None
        footer.append(line)
    return description, usage, sections, footer


def esc(text):
    """Plain text for roff: backslashes, and a dot or quote at the start of a line."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?m)^([.'])", r"\\&\1", text)


def code(text):
    """A name the user types: hyphens are minus signs, so that the page can be copied."""
    return esc(text).replace("-", "\\-")


def option_item(entry):
    """The .TP item of one option or positional argument."""
    left = entry.left
    notes = []
    for keyword, note in (("Excludes", "Not together with {}."), ("Needs", "Needs {}.")):
        m = re.search(rf" {keyword}: (.*?)(?= Excludes:| Needs:|$)", left)
        if m:
            notes.append(note.format(m.group(1)))
            left = left[:m.start()] + left[m.end():]
    required = " REQUIRED" in left
    left = left.replace(" REQUIRED", "")
    repeatable = left.endswith(" ...")
    left = left[:-4] if repeatable else left
    head, _, type_name = left.partition(" ")
    check = ""
    if ":" in type_name:
        type_name, check = type_name.split(":", 1)
    names = head.split(",")
    if head.startswith("-"):
        shown = ", ".join(f"\\fB{code(n)}\\fR" for n in names)
        if type_name:
            shown += f" \\fI{code(type_name)}\\fR"
    else:
        shown = f"\\fI{code(type_name or head)}\\fR"
    text = esc(entry.description)
    if check:
        text += f" ({esc(check)})"
    sentences = []
    if required:
        sentences.append("Required.")
    if repeatable and "repeatable" not in entry.description:
        sentences.append("May be given more than once.")
    sentences += [code(note) for note in notes]
    if sentences and text and not text.endswith((".", ":", ")")):
        text += "."
    return f".TP\n{shown}\n{' '.join([text] + sentences).strip()}\n"


def options_roff(sections, skip_help):
    out = ""
    for name in ("Positionals", "Options"):
        for entry in sections.get(name, []):
            if skip_help and entry.left.startswith("-h,--help"):
                continue
            out += option_item(entry)
    return out


def usage_roff(program_name, usage):
    words = usage.split()
    out = f".B {code(words[0])}\n" if words and words[0] == program_name else ""
    rest = [w for w in words[1:]] if out else words
    parts = []
    for w in rest:
        bare = w.strip("[]")
        if bare.isupper() or bare == "OPTIONS":
            parts.append(w.replace(bare, f"\\fI{code(bare)}\\fR"))
        else:
            parts.append(f"\\fB{code(w)}\\fR")
    return out + " ".join(parts) + "\n"


def exit_status_roff(footer):
    text = " ".join(line.strip() for line in footer)
    m = re.search(r"Exit status: (.*?\.)(?: |$)", text)
    if not m:
        return None
    out = ""
    for item in m.group(1).rstrip(".").split("; "):
        number, _, meaning = item.partition(" ")
        out += f".TP\n.B {number}\n{esc(meaning[:1].upper() + meaning[1:])}.\n"
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("template")
    parser.add_argument("output")
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()

    name = os.path.basename(args.program)
    description, usage, sections, footer = parse_help(run_help(args.program))
    filled = {
        "@SYNOPSIS@": usage_roff(name, f"{name} {usage.split(' ', 1)[1]}" if " " in usage else usage),
        "@DESCRIPTION@": esc("\n".join(description)) + "\n",
        "@OPTIONS@": options_roff(sections, skip_help=False),
    }
    commands = sections.get("Subcommands", [])
    if commands:
        out = ""
        for command in commands:
            c_description, c_usage, c_sections, _ = parse_help(run_help(args.program, command.left))
            out += f".SS \"{code(command.left)}\"\n"
            out += usage_roff(name, c_usage)
            out += ".br\n" + esc(" ".join(c_description)) + "\n"
            out += options_roff(c_sections, skip_help=True)
        filled["@COMMANDS@"] = out
    status = exit_status_roff(footer)
    if status:
        filled["@EXIT_STATUS@"] = status

    with open(args.template, encoding="utf-8") as f:
        template = f.read()
    lines = []
    used = set()
    for line in template.split("\n"):
        if line.strip() in filled:
            used.add(line.strip())
            lines.append(filled[line.strip()].rstrip("\n"))
        elif re.fullmatch(r"@[A-Z_]+@", line.strip()):
            sys.exit(f"{args.template}: the help of {name} gives nothing for {line.strip()}")
        else:
            lines.append(line)
    missing = set(filled) - used
    if missing:
        sys.exit(f"{args.template}: {name}'s help has {', '.join(sorted(missing))}, which the template leaves out")
    page = "\n".join(lines).replace("@VERSION@", args.version).replace("@DATE@", args.date)
    for assignment in args.set:
        key, _, value = assignment.partition("=")
        page = page.replace(f"@{key}@", code(value))
    if re.search(r"@[A-Z_]+@", page):
        sys.exit(f"{args.template}: {re.search(r'@[A-Z_]+@', page).group(0)} is given no value")

    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    partial = args.output + ".part"
    # mtime 0 and no file name: the same page gives the same bytes
    with open(partial, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                                                   mtime=0) as f:
        f.write(page.encode("utf-8"))
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
