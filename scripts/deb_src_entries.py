#!/usr/bin/env python3
"""Prints deb-src stanzas (deb822) mirroring the machine's own Debian package sources.

Usage: deb_src_entries.py CODENAME FILE...   (FILE: /etc/apt/sources.list and *.sources files)

Only the sources of the given release's suites are mirrored (bookworm, bookworm-updates,
bookworm-security, ...), with their URIs, components and keyring as configured; other archives
(a vendor's own repository, say) are left out. Nothing is printed when none is configured.
"""
import re
import sys


def one_line_entries(text, codename):
    for line in text.splitlines():
        m = re.match(r'\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+([^#]+)', line)
        if not m or not m.group(3).startswith(codename):
            continue
        stanza = {'URIs': m.group(2), 'Suites': m.group(3), 'Components': m.group(4).strip()}
        keyring = re.search(r'signed-by=([^\s\]]+)', m.group(1) or '')
        if keyring:
            stanza['Signed-By'] = keyring.group(1)
        yield stanza


def deb822_entries(text, codename):
    for block in re.split(r'\n\s*\n', text):
        fields = {}
        for line in block.splitlines():
            if line.startswith('#') or ':' not in line or line[:1].isspace():
                continue
            key, value = line.split(':', 1)
            fields[key.strip()] = value.strip()
        if 'deb' not in fields.get('Types', '').split() or fields.get('Enabled', 'yes').lower() == 'no':
            continue
        suites = [s for s in fields.get('Suites', '').split() if s.startswith(codename)]
        if not suites or not fields.get('URIs'):
            continue
        stanza = {'URIs': fields['URIs'], 'Suites': ' '.join(suites),
                  'Components': fields.get('Components', 'main')}
        if fields.get('Signed-By'):
            stanza['Signed-By'] = fields['Signed-By']
        yield stanza


def main(argv):
    codename, paths = argv[1], argv[2:]
    for path in paths:
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
        except OSError:
            continue
        reader = deb822_entries if path.endswith('.sources') else one_line_entries
        for stanza in reader(text, codename):
            print('Types: deb-src')
            for key in ('URIs', 'Suites', 'Components', 'Signed-By'):
                if key in stanza:
                    print(f'{key}: {stanza[key]}')
            print()


if __name__ == '__main__':
    main(sys.argv)
