#!/usr/bin/env python3
"""Checks that every relative link of the README and docs/ resolves.

    scripts/check-doc-links.py [FILE.md ...]

Without arguments it reads README.md and every docs/*.md of the source tree.
A link must name a file or folder that exists, and its #anchor a heading of
the Markdown file it points to (of the same file for a bare #anchor), spelled
as GitHub spells a heading's anchor. A link must also stay among the README
and docs/: the packages ship those alone, so a link into the rest of the
source would lead nowhere once installed. Links with a scheme (https:,
mailto:) are not followed. Prints each broken link as FILE:LINE and exits 1
if there is one, so that moving a section cannot break a link silently.
"""

import re
import sys
import unicodedata
from pathlib import Path
from urllib.parse import unquote

ROOT = Path(__file__).resolve().parent.parent

FENCE = re.compile(r"^ {0,3}(```+|~~~+)")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
HTML_ANCHOR = re.compile(r"""<a\s+(?:name|id)=["']([^"']+)["']""")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.DOTALL)
# [text](target) or ![alt](target), the target optionally followed by a title.
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$", re.MULTILINE)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose(text):
    """The text with fenced code blocks blanked out, line numbers kept."""
    lines, fence = [], None
    for line in text.split("\n"):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            lines.append("")
        elif match:
            fence = match.group(1)
            lines.append("")
        else:
            lines.append(line)
    return "\n".join(lines)


def slug(heading):
    """GitHub's anchor of a heading: the text as shown (no code marks, link
    targets or emphasis), lower case, punctuation dropped, spaces as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    text = text.replace("*", "").strip().lower()
    kept = "".join(c for c in text
                   if c in " -_" or unicodedata.category(c)[0] in "LMN")
    return kept.replace(" ", "-")


def anchors(text):
    """Every anchor a Markdown file's headings (and HTML anchors) give."""
    seen, found = {}, set()
    for line in prose(text).split("\n"):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ANCHOR.findall(line))
    return found


def links(text):
    """(line number, target) of every link outside code."""
    body = prose(text)
    # Blank code spans out, keeping their line breaks, so that a ](…) inside
    # one is not taken for a link and line numbers stay right.
    body = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), body)
    for pattern in (INLINE_LINK, REFERENCE):
        for match in pattern.finditer(body):
            yield body.count("\n", 0, match.start()) + 1, match.group(1)


def shipped(file, root):
    """Whether `file` is among what the packages ship: the README and docs/."""
    return file == root / "README.md" or (root / "docs") in file.parents


def problems(path, anchor_cache, root=ROOT):
    """Yields (line, target, why) for each link of `path` that does not resolve."""
    def anchors_of(file):
        if file not in anchor_cache:
            anchor_cache[file] = anchors(file.read_text(encoding="utf-8"))
        return anchor_cache[file]

    for line, target in links(path.read_text(encoding="utf-8")):
        if not target or SCHEME.match(target):
            continue
        name, _, anchor = target.partition("#")
        file = (path.parent / unquote(name)).resolve() if name else path
        if not file.exists():
            yield line, target, "no such file"
        elif not shipped(file, root):
            yield line, target, "leads outside the README and docs/, which alone are installed"
        elif anchor:
            if file.suffix != ".md":
                yield line, target, "an anchor into a file that is not Markdown"
            elif unquote(anchor) not in anchors_of(file):
                yield line, target, f"no heading gives the anchor #{anchor} in {file.name}"


def main(arguments, root=ROOT):
    paths = ([Path(a).resolve() for a in arguments] if arguments
             else [root / "README.md", *sorted((root / "docs").glob("*.md"))])
    broken, checked, cache = 0, 0, {}
    for path in paths:
        for line, target, why in problems(path, cache, root):
            shown = path.relative_to(root) if path.is_relative_to(root) else path
            print(f"{shown}:{line}: ({target}): {why}")
            broken += 1
        checked += sum(1 for _ in links(path.read_text(encoding="utf-8")))
    if broken:
        print(f"{broken} of {checked} links in {len(paths)} files do not resolve")
        return 1
    print(f"all {checked} links in {len(paths)} files resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
