#!/usr/bin/env python3
"""Finds string-table candidates (id and quoted text) in markdown documents.

Usage: extract_strings.py [--draft] FILE.md...

Without --draft, prints one candidate per line: id, file:line, the pattern
that matched and the text.  With --draft, prints one line per id in the form
of log/strings/StringTable.tsv (the first text found for each id).

A summary on standard error lists ids that were given more than one text and
ids that are mentioned with no text at all.

The output is a starting point for reading, not the table itself:
log/strings/StringTable.tsv is checked and completed by hand and is what the
program is built from.  Known traps the reader must settle by hand: two ids
before one text ("45262 / 45270 (...)"), a range of ids before a list of
texts ("43234 to 43239 (...)"), and a group label before its first row.
"""
import re
import sys
from collections import defaultdict

# The program's own messages live in this range; outside it only ids written
# as "string N" count (framework texts such as 57345).
RANGE_MIN, RANGE_MAX = 41000, 45999

# A quoted text ends at the first '"' that is followed by a delimiter, so a
# closing quote inside a longer text does not end it early.
QUOTED = r'"(?P<text>.*?)"(?=[\s,|).;，。、）]|$)'
ID = r'(?<![\d.#x])(?P<id>4[1-5]\d{3})(?!\d|\.\d)'
LOOSE_ID = r'(?P<id>\d{1,5})(?!\d|\.\d)'

PATTERNS = [
    # 45219 "text", string 45219 "text", | 45219 | "text" |, 43324: "text",
    # 45051 ("text" ...), LoadResString(41020) "text"
    ('after', re.compile(ID + r'`?\)?\s*(?::|\||\()?\s*`?' + QUOTED)),
    # "text" (45474), "text" (string 44003), "面數" (43227, description ...)
    ('before', re.compile(r'"(?P<text>[^"]*?)"\s*\((?:string\s+)?' + ID + r'[,)]')),
    # string 157 "text", title string 155 "text", string 306 ("text"
    ('string', re.compile(r'\bstring\s+' + LOOSE_ID + r'\s*[(,]?\s*' + QUOTED)),
    # "text" (string 57345, ...)
    ('string-before', re.compile(r'"(?P<text>[^"]*?)"\s*\(string\s+' + LOOSE_ID + r'[,)]')),
]

# Parameter columns of log-record tables sit right after the message id.
NOT_TEXTS = {'{}'}


def candidates(path):
    with open(path, encoding='utf-8') as f:
        for no, line in enumerate(f, 1):
            for kind, rx in PATTERNS:
                for m in rx.finditer(line):
                    if m.group('text') in NOT_TEXTS:
                        continue
                    # In the program's range the stricter patterns decide
                    # ("Format(string 44195, "x")" is an argument, not a text).
                    if kind.startswith('string') and RANGE_MIN <= int(m.group('id')) <= RANGE_MAX:
                        continue
                    yield int(m.group('id')), f'{path}:{no}', kind, m.group('text')


def mentions(path):
    with open(path, encoding='utf-8') as f:
        for no, line in enumerate(f, 1):
            for m in re.finditer(ID, line):
                yield int(m.group('id')), f'{path}:{no}'


def main(argv):
    draft = '--draft' in argv
    files = [a for a in argv if not a.startswith('--')]
    texts = defaultdict(list)
    seen = defaultdict(list)
    for path in files:
        for i, where, kind, text in candidates(path):
            texts[i].append((where, kind, text))
        for i, where in mentions(path):
            seen[i].append(where)
    for i in sorted(texts):
        if draft:
            print(f'{i}\t{texts[i][0][2]}')
            continue
        for where, kind, text in texts[i]:
            print(f'{i}\t{where}\t{kind}\t{text}')
    print(f'# {len(texts)} ids with text', file=sys.stderr)
    for i in sorted(texts):
        distinct = []
        for _, _, t in texts[i]:
            if t not in distinct:
                distinct.append(t)
        if len(distinct) > 1:
            print(f'# conflict {i}: ' + ' || '.join(distinct), file=sys.stderr)
    for i in sorted(seen):
        if i not in texts and RANGE_MIN <= i <= RANGE_MAX:
            print(f'# no text {i}: ' + ', '.join(seen[i][:4]), file=sys.stderr)


if __name__ == '__main__':
    main(sys.argv[1:])
