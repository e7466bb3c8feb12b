#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Builds one manual page from its scdoc template.

Each fact is written once: a template holds what only the manual page says
and pulls the rest from where it is kept, through directives on lines of
their own:

  %include FILE.md#Heading   that "## Heading" section of a Markdown document
  %include FILE.md#:0,2      paragraphs 0 and 2 of the text before its first "##"
  %include FILE.md#*!A!B     every "##" section but A and B
  %header FILE.h             the interface, comments and declarations of a C header

The result goes through scdoc, and the roff that comes out is tidied so that
mandoc -T lint finds nothing to say.

Usage: mangen.py --scdoc SCDOC --source-dir DIR TEMPLATE OUTPUT
"""

import argparse
import os
import re
import subprocess
import sys
import textwrap

# Markdown documents that are manual pages too, for links between them.
MAN_PAGE_OF = {
    "quorb.md": "quorb(1)",
    "zelkio.md": "zelkio(1)",
    "zelkiod.md": "zelkiod(8)",
    "sim-model.md": "zelkio-sim-model(5)",
}


# --- inline text -------------------------------------------------------------


def escape(text):
    return re.sub(r"([\\*_])", r"\\\1", text)


def inline(text):
    """Markdown inline markup to scdoc: code and strong become bold, emphasis
    underline, links their text (or the manual page they name)."""
    out = []
    # Links first: a link's text may be code.
    text = re.sub(r"\[([^\]]*)\]\(([^)]*)\)", link, text)
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            out.append("*" + escape(part[1:-1]) + "*")
            continue
        pieces = re.split(r"(\*\*[^*]+\*\*|(?<!\w)\*[^*\s][^*]*\*(?!\w)|(?<!\w)_[^_\s][^_]*_(?!\w))", part)
        for j, piece in enumerate(pieces):
            if j % 2 == 0:
                out.append(escape(piece))
            elif piece.startswith("**"):
                out.append("*" + escape(piece[2:-2]) + "*")
            else:
                out.append("_" + escape(piece[1:-1]) + "_")
    return "".join(out)


def link(match):
    text, target = match.group(1), match.group(2)
    document = target.split("#")[0]
    page = MAN_PAGE_OF.get(os.path.basename(document))
    if page:
        names = (document, os.path.basename(document), page.split("(")[0])
        return page if text.strip("`") in names else f"{text} ({page})"
    return f"{text} ({target})"


# --- Markdown blocks -----------------------------------------------------------


def split_cells(row):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|"):
        row = row[:-1]
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", row)]


def table(rows):
    header, body = split_cells(rows[0]), [split_cells(r) for r in rows[2:]]
    out = []
    for k, cell in enumerate(header):
        start = "[[" if k == 0 else (":<" if k == len(header) - 1 else ":[")
        # A heading is bold already: code in it is shown as its text.
        out.append(f"{start} *{escape(cell.replace('`', ''))}*" if cell else f"{start} ")
    for cells in body:
        for k, cell in enumerate(cells):
            out.append(("|  " if k == 0 else ":  ") + inline(cell) if cell else ("| " if k == 0 else ": "))
    return out


def markdown(lines):
    """Markdown (the subset the docs use) to scdoc lines."""
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith("```"):
            indent = len(line) - len(line.lstrip())
            i += 1
            out.append("```")
            while i < len(lines) and not lines[i].strip().startswith("```"):
                out.append(lines[i][indent:])
                i += 1
            out.append("```")
            i += 1
        elif stripped.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append(lines[i])
                i += 1
            out.extend(table(rows))
        elif m := re.match(r"(#+)\s+(.*)", line):
            level = len(m.group(1))
            title = inline(m.group(2))
            out.append(("# " + title.upper()) if level <= 2 else ("## " + title))
            i += 1
        elif m := re.match(r"(\s*)(-|\d+\.)\s+(.*)", line):
            depth = len(m.group(1)) // 2
            bullet = "-" if m.group(2) == "-" else "."
            i += 1
            # The item's continuation lines are its text too: code and
            # emphasis may run from one line into the next.
            text = [m.group(3)]
            while i < len(lines) and lines[i].startswith(" ") and lines[i].strip() \
                    and not re.match(r"\s*(-|\d+\.)\s", lines[i]) and not lines[i].strip().startswith("```"):
                text.append(lines[i].strip())
                i += 1
            out.append("  " * depth + f"{bullet} {inline(' '.join(text))}")
        elif not stripped:
            out.append("")
            i += 1
        else:
            # A paragraph, up to the next blank line or other block, is one
            # text for the same reason.
            text = []
            while i < len(lines) and lines[i].strip() and not starts_block(lines[i]):
                text.append(lines[i].strip())
                i += 1
            out.append(inline(" ".join(text)))
    return out


def starts_block(line):
    """Whether the line begins a block other than a paragraph."""
    return bool(re.match(r"\s*(```|\||#+\s|(-|\d+\.)\s)", line))


def markdown_part(path, selector):
    with open(path, encoding="utf-8") as f:
        # HTML comments (the licence header) are not part of the text.
        lines = re.sub(r"<!--.*?-->\n*", "", f.read(), flags=re.S).split("\n")
    if selector.startswith(":"):
        end = next((k for k, l in enumerate(lines) if l.startswith("## ")), len(lines))
        preamble = [l for l in lines[:end] if not l.startswith("# ")]
        paragraphs = blocks(preamble)
        wanted = [int(n) for n in selector[1:].split(",")]
        chosen = []
        for n in wanted:
            chosen += paragraphs[n] + [""]
        return markdown(chosen)
    headings = [l[3:].strip() for l in lines if l.startswith("## ")]
    if selector.startswith("*"):
        left_out = selector[1:].split("!")[1:]
        return sum((markdown_part(path, h) for h in headings if h not in left_out), [])
    start = next((k for k, l in enumerate(lines) if l.startswith("## ") and l[3:].strip() == selector), None)
    if start is None:
        sys.exit(f"mangen: {path}: no section '{selector}'")
    end = next((k for k in range(start + 1, len(lines)) if lines[k].startswith("## ")), len(lines))
    return markdown(lines[start:end])


def blocks(lines):
    """Blank-line-separated blocks; a fenced block is one block."""
    result, current, fenced = [], [], False
    for line in lines:
        if line.strip().startswith("```"):
            fenced = not fenced
        if not line.strip() and not fenced:
            if current:
                result.append(current)
                current = []
        else:
            current.append(line)
    if current:
        result.append(current)
    return result


# --- C header --------------------------------------------------------------------


def comment_text(comment):
    body = re.sub(r"^/\*+|\*+/$", "", comment.strip())
    lines = [re.sub(r"^\s*\* ?", "", l) for l in body.split("\n")]
    lines = [l for l in lines if not re.fullmatch(r"\s*-{5,}\s*", l)]
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def comment_paragraphs(lines):
    """A comment's lines as scdoc: "- " items become a list, `names` bold."""
    out = []
    for line in lines:
        s = inline(line.strip())
        if s.startswith("- "):
            out.append(s)
        elif line.startswith("  ") and out and out[-1].lstrip().startswith("- "):
            out.append("  " + s)
        else:
            out.append(s)
    return out


def header(path):
    """The header's leading comment as CONVENTIONS, then every section banner
    as a subsection of INTERFACE, with each group of declarations shown
    verbatim after the comment that documents it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    tokens = re.findall(r"/\*.*?\*/|[^\n]*\n", text, flags=re.S)
    out, pending, code = [], [], []
    in_extern = False
    first_comment = True

    def flush():
        nonlocal pending, code
        if code:
            out.append("```")
            out.extend(code)
            out.append("```")
            out.append("")
        if pending:
            out.extend(comment_paragraphs(pending))
            out.append("")
        pending, code = [], []

    for tok in tokens:
        s = tok.strip()
        if tok.startswith("/*"):
            if "SPDX-License-Identifier" in tok:
                continue  # the licence header
            lines = comment_text(tok)
            if first_comment:
                first_comment = False
                out.append("# CONVENTIONS")
                out.append("")
                out.extend(comment_paragraphs(lines[1:]))
                out.append("")
                out.append("# INTERFACE")
                out.append("")
                continue
            if re.search(r"-{10,}", tok):
                flush()
                words = " ".join(l.strip() for l in lines)
                # The banner's first phrase is the title, the rest its text.
                m = re.match(r"(.*?\S)[.,](\s+(.*))?$", words)
                title, rest = (m.group(1), m.group(3)) if m else (words, None)
                if rest:
                    rest = rest[0].upper() + rest[1:] + ("" if rest.endswith(".") else ".")
                out.append("## " + escape(title))
                out.append("")
                if rest:
                    out.append(escape(rest))
                    out.append("")
                continue
            flush()
            pending = lines
            continue
        if in_extern and s.startswith("#define"):
            code.append(s)
            continue
        if not s or s.startswith("#") or s in ("}", '#ifdef __cplusplus', 'extern "C" {'):
            if s.startswith('extern "C"'):
                in_extern = True
            if not s and code:
                flush()
            continue
        if not in_extern:
            continue
        code.append(tok.rstrip("\n").replace("ZELKIO_API ", ""))
    flush()
    while out and out[-1] == "":
        out.pop()
    return out


# --- roff clean-up -----------------------------------------------------------------


def tidy(roff):
    """Makes scdoc's roff pass mandoc -T lint: no empty paragraphs (scdoc
    opens and closes every block with .P, also next to headings), an
    upper-case title, and text lines of at most 80 bytes."""
    lines = roff.split("\n")
    out = []
    literal = False
    for k, line in enumerate(lines):
        if line.startswith((".nf", ".TS")):
            literal = True
        elif line.startswith((".fi", ".TE")):
            literal = False
        if line == ".P":
            prev = next((l for l in reversed(out) if l.strip()), "")
            nxt = next((l for l in lines[k + 1:] if l.strip()), "")
            if prev.startswith((".TH", ".SH", ".SS", ".P")) or nxt.startswith((".SH", ".SS", ".P", ".RE")) or not nxt:
                continue
        if m := re.match(r'\.TH "([^"]*)"(.*)', line):
            line = f'.TH "{m.group(1).upper()}"{m.group(2)}'
        if not literal and len(line) > 80 and not line.startswith((".", "'")):
            for piece in textwrap.wrap(line, 80, break_long_words=False, break_on_hyphens=False):
                out.append("\\&" + piece if piece.startswith((".", "'")) else piece)
            continue
        out.append(line)
    # Non-ASCII characters as groff's named escapes, which need no preconv.
    return re.sub(r"[^\x00-\x7f]", lambda m: f"\\[u{ord(m.group()):04X}]", "\n".join(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scdoc", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--scd-output", help="also write the generated scdoc source here")
    parser.add_argument("template")
    parser.add_argument("output")
    args = parser.parse_args()

    with open(args.template, encoding="utf-8") as f:
        template = f.read().split("\n")
    scd = []
    for line in template:
        if m := re.fullmatch(r"%include (\S+)#(.+)", line):
            scd += markdown_part(os.path.join(args.source_dir, m.group(1)), m.group(2))
        elif m := re.fullmatch(r"%header (\S+)", line):
            scd += header(os.path.join(args.source_dir, m.group(1)))
        else:
            scd.append(line)
    source = "\n".join(scd) + "\n"
    source = re.sub(r"\n{3,}", "\n\n", source)
    if args.scd_output:
        with open(args.scd_output, "w", encoding="utf-8") as f:
            f.write(source)
    result = subprocess.run([args.scdoc], input=source, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"mangen: {args.template}: scdoc: {result.stderr.strip()}")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(tidy(result.stdout))


if __name__ == "__main__":
    main()
