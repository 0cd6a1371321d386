#!/usr/bin/python3
"""Checks that every relative link and image of Markdown documents resolves.

    check-doc-links.py [--images-only] [--root DIR] [FILE.md ...]

Without files it checks every *.md under DIR (default: the current directory),
leaving out hidden directories and build directories. A link's file must
exist, an image must be a file, and a link's #fragment must name a heading of
the document it points to (GitHub's heading anchors). Links with a scheme
(https:, mailto:) are not followed. --images-only checks images alone (for an
installed copy whose links lead to files another package holds).
Prints each broken link as FILE:LINE and exits with status 1 if there is one.
"""
import argparse
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
HEADING = re.compile(r'^ {0,3}(#{1,6})[ \t]+(.*?)[ \t#]*$')
# A code span ends with the same run of backticks and never crosses a blank line.
CODE_SPAN = re.compile(r'(`+)(?:(?!\1)(?:[^\n]|\n(?!\s*\n)))+?\1')
LINK = re.compile(r'(!?)\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^\s()<>]+)>?(?:\s+"[^"]*")?\s*\)')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def blank_out(text, start, end):
    """The text with [start, end) replaced by spaces, line breaks kept."""
    return text[:start] + re.sub(r'[^\n]', ' ', text[start:end]) + text[end:]


def prose(text, spans=True):
    """The document with fenced code blocks (and code spans) blanked out, so
    that offsets and line numbers stay those of the file."""
    lines = text.split('\n')
    fence = None
    for i, line in enumerate(lines):
        m = FENCE.match(line)
        if fence is None and m:
            fence = m.group(1)[0] * len(m.group(1))
            lines[i] = ''
        elif fence is not None:
            if m and m.group(1).startswith(fence):
                fence = None
            lines[i] = ' ' * len(line)
    text = '\n'.join(lines)
    if not spans:
        return text
    for m in reversed(list(CODE_SPAN.finditer(text))):
        text = blank_out(text, m.start(), m.end())
    return text


def slug(heading):
    """GitHub's anchor for a heading: its text in lower case, punctuation left
    out (letters of every script, digits, '_' and '-' stay), spaces as '-'."""
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', heading)
    text = text.replace('`', '').lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


_anchors = {}


def anchors(path):
    if path not in _anchors:
        with open(path, encoding='utf-8') as f:
            lines = prose(f.read(), spans=False).split('\n')
        seen, result = {}, set()
        for line in lines:
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else '%s-%d' % (base, n))
        _anchors[path] = result
    return _anchors[path]


def check(path, images_only):
    with open(path, encoding='utf-8') as f:
        text = prose(f.read())
    problems = []
    for m in LINK.finditer(text):
        image, target = m.group(1) == '!', m.group(3)
        if images_only and not image:
            continue
        line = text.count('\n', 0, m.start()) + 1
        where = '%s:%d: %s' % (path, line, target)
        if SCHEME.match(target):
            continue
        file_part, _, fragment = target.partition('#')
        file_part = urllib.parse.unquote(file_part)
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(resolved):
            problems.append('%s: no such file %s' % (where, resolved))
        elif image and not os.path.isfile(resolved):
            problems.append('%s: the image %s is not a file' % (where, resolved))
        elif fragment:
            if not resolved.endswith('.md'):
                problems.append('%s: a fragment on a file that is no Markdown document' % where)
            elif urllib.parse.unquote(fragment) not in anchors(resolved):
                problems.append('%s: %s has no heading with the anchor #%s' % (where, resolved, fragment))
    return problems


def documents(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith('.') and not d.startswith('build')
                         and not os.path.exists(os.path.join(top, d, 'CMakeCache.txt')))
        for name in sorted(files):
            if name.endswith('.md'):
                yield os.path.join(top, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--images-only', action='store_true')
    parser.add_argument('--root', default='.')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    files = args.files or list(documents(args.root))
    if not files:
        print('check-doc-links: no Markdown document under %s' % args.root)
        return 1
    problems = []
    for path in files:
        if os.path.isfile(path):
            problems += check(path, args.images_only)
        else:
            problems.append('%s: no such document' % path)
    for p in problems:
        print(p)
    print('check-doc-links: %d document(s), %d broken link(s)' % (len(files), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
