"""Shared pieces of the scripts that generate the C++ resources of engine/fonts: finding their inputs,
failing with the script's name, reading AFM character metrics, laying out byte arrays and writing the
formatted C++ files."""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    """Ends the running script with its own name before the message."""
    sys.exit(os.path.splitext(os.path.basename(sys.argv[0]))[0] + ": " + message)


def first_existing(candidates, what):
    """The first candidate path that exists (empty candidates are passed over); fails when none does."""
    for c in candidates:
        if c and os.path.exists(c):
            return c
    fail("cannot find " + what + "; tried: " + ", ".join(c for c in candidates if c))


def afm_char_fields(path):
    """The character metrics lines ("C ...") of an AFM file, one dict each: key -> the words after it
    (the first entry of a key counts; entries without a value are passed over)."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if len(words) >= 2:
                    fields.setdefault(words[0], words[1:])
            yield fields


def wrap(items, indent="    ", width=116):
    """The items as lines of "item, item, ..." no wider than width, each line indented."""
    lines, line = [], indent
    for item in items:
        cell = item + ","
        if len(line) + len(cell) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += cell + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def write_file(path, data):
    """Writes the bytes to a temporary beside path and renames it into place."""
    temp = path + ".tmp%d" % os.getpid()
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def write_text(path, text):
    """Writes an ASCII text with Unix line ends through a temporary beside path."""
    write_file(path, text.encode("ascii"))
    print("wrote", os.path.relpath(path, ROOT))


def write_cpp(path, text):
    """Writes a C++ file through a temporary beside path, formatted by clang-format when it is installed."""
    temp = path + ".tmp%d" % os.getpid()
    with open(temp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", "--style=file:" + os.path.join(ROOT, ".clang-format"), temp],
                       check=True)
    os.replace(temp, path)
    print("wrote", os.path.relpath(path, ROOT))
