"""What a feature class's source keeps of the class's lines in the file.

Lines end after "\\n", "\\r\\n" or a lone "\\r", as the line index counts them.
A source keeps one line for each line of the class, with the same break;
each is its file line less some leading spaces and tabs (the dedent), or, for
a blank line (white space alone), less some of its white space.
"""

import re

from reference import trim

LINE_BREAK = re.compile(r"\r\n|\r|\n")


def split_lines(text):
    """The lines of `text`, each with its break (the last one may have none)."""
    out, start = [], 0
    for match in LINE_BREAK.finditer(text):
        out.append(text[start:match.end()])
        start = match.end()
    if start < len(text):
        out.append(text[start:])
    return out


def split_break(line):
    """(content, break) of one line of split_lines."""
    match = LINE_BREAK.search(line)
    return (line, "") if match is None else (line[:match.start()], match.group())


def source_line_faults(source, class_lines):
    """What is wrong with `source` against `class_lines` (the class's lines of
    the file, from its first line to its last, each with its break), as
    texts; empty when it keeps every line."""
    lines = split_lines(source)
    if len(lines) != len(class_lines):
        return [f"{len(lines)} lines for a class of {len(class_lines)}"]
    faults = []
    for number, (line, in_file) in enumerate(zip(lines, class_lines)):
        content, line_break = split_break(line)
        file_content, file_break = split_break(in_file)
        removed = file_content[:len(file_content) - len(content)]
        if line_break != file_break or not file_content.endswith(content):
            faults.append(f"line {number}: {line!r} is not a part of {in_file!r}")
        elif trim(file_content) != "" and removed.strip(" \t") != "":
            faults.append(f"line {number}: {in_file!r} lost more than spaces and tabs: {line!r}")
    return faults
