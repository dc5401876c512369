#!/usr/bin/env python3
"""The include rules of the source tree, checked from the includes themselves.

Every library shares one include root (src/), so the compiler lets any file reach any header;
these rules are what keeps the rooms apart:

  * a project include names its folder ("peripheral/broadcaster.h"), never a bare name or a
    relative path;
  * a room includes only from the rooms below it (ROOMS); only app/ joins the others;
  * a back end's headers other than its doors (DOORS) stay in the back end: they are included
    from its own folder and its own tests only;
  * the product includes no test double.

Usage: check_includes.py ROOT   checks src/, tests/ and bench/ below ROOT
Each rule is first tried on a file that breaks it and one that keeps it, so a rule that has
stopped catching anything fails too. Prints one line per broken include or rule, and exits 1
when there is any.
"""

import pathlib
import re
import sys

# What each room of src/ may include, besides itself.
ROOMS = {
    'link': set(),
    'diag': set(),
    'peripheral': {'link', 'diag'},
    'bluez': {'link', 'diag', 'peripheral'},
    'injector': {'link', 'diag'},
    'desktop': {'diag'},
    'panel': {'link', 'diag', 'peripheral'},
    'app': {'link', 'diag', 'peripheral', 'bluez', 'injector', 'desktop', 'panel'},
}
# The headers a back end shows the rest of the program; its other headers are its own.
DOORS = {
    'bluez': {'bluezperipheral.h'},
    'injector': {'keyinjector.h', 'keys.h', 'injectorplatform.h', 'pointerpacer.h'},
    'desktop': {'shortcuts.h', 'autostart.h'},
}
# The test doubles' folder below tests/, reached as "fakes/….h".
FAKES = 'fakes'

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def violations(files):
    """files: {relative path: text}. Returns the broken includes as printable lines."""
    found = []
    for path, text in sorted(files.items()):
        parts = pathlib.PurePosixPath(path).parts
        top, room = parts[0], parts[1] if len(parts) > 2 else None
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            where = f'{path}:{number}: "{target}"'
            if target.endswith('.moc'):
                continue  # made by moc next to the object, not a header of ours
            if '..' in pathlib.PurePosixPath(target).parts or target.startswith('/'):
                found.append(f'{where}: reaches by a relative path; name the folder from src/ or tests/')
                continue
            target_parts = pathlib.PurePosixPath(target).parts
            if len(target_parts) != 2 or (target_parts[0] not in ROOMS and target_parts[0] != FAKES):
                found.append(f'{where}: names no folder; write "room/{target_parts[-1]}"')
                continue
            folder, header = target_parts
            if top == 'src':
                if folder == FAKES:
                    found.append(f'{where}: the program includes a test double')
                elif room in ROOMS and folder != room and folder not in ROOMS[room]:
                    found.append(f'{where}: {room}/ may not include from {folder}/')
            if folder in DOORS and header not in DOORS[folder]:
                own = (top in ('src', 'tests') and room == folder)
                if not own:
                    found.append(f'{where}: {folder}/{header} is private to {folder}/ and its tests')
    return found


def tree(root):
    files = {}
    for top in ('src', 'tests', 'bench'):
        for path in (root / top).rglob('*'):
            if path.suffix in ('.h', '.cpp') and path.is_file():
                files[path.relative_to(root).as_posix()] = path.read_text(encoding='utf-8')
    return files


def self_test():
    """Each rule against one file that breaks it and one that keeps it."""
    cases = [
        ('src/panel/a.cpp', '#include "injector/keyinjector.h"', True),
        ('src/peripheral/a.cpp', '#include "bluez/bluezperipheral.h"', True),
        ('src/diag/a.cpp', '#include "link/remotelink.h"', True),
        ('src/link/a.cpp', '#include "app/launchcheck.h"', True),
        ('src/app/a.cpp', '#include "bluez/adapterwatch.h"', True),
        ('src/app/a.cpp', '#include "injector/systemplatform.h"', True),
        ('src/app/a.cpp', '#include "fakes/fakesystem.h"', True),
        ('src/bluez/a.cpp', '#include "adapterwatch.h"', True),
        ('tests/panel/a.cpp', '#include "bluez/gattexport.h"', True),
        ('bench/a.cpp', '#include "../tests/fakes/xvfbserver.h"', True),
        ('bench/a.cpp', '#include "injector/xtestconnection.h"', True),
        ('src/desktop/a.cpp', '#include "injector/keyinjector.h"', True),
        ('src/panel/a.cpp', '#include "desktop/autostart.h"', True),
        ('src/injector/a.cpp', '#include "desktop/shortcuts.h"', True),
        ('src/app/a.cpp', '#include "desktop/helppage.h"', True),
        ('src/app/a.cpp', '#include "injector/keyinjector.h"', False),
        ('src/bluez/a.cpp', '#include "bluez/adapterwatch.h"', False),
        ('tests/bluez/a.cpp', '#include "bluez/adapterwatch.h"', False),
        ('src/panel/a.cpp', '#include "diag/diag.h"', False),
        ('src/app/a.cpp', '#include "desktop/shortcuts.h"', False),
        ('src/desktop/a.cpp', '#include "desktop/helppage.h"', False),
        ('tests/desktop/a.cpp', '#include "desktop/helppage.h"', False),
        ('tests/panel/a.cpp', '#include "fakes/fakesystem.h"\n#include "a.moc"', False),
    ]
    wrong = []
    for path, text, breaks in cases:
        if bool(violations({path: text})) != breaks:
            wrong.append(f'rule check: {path} with {text!r} should give {"a" if breaks else "no"} violation')
    for line in wrong:
        print(line)
    return 1 if wrong else 0


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    if self_test():
        return 1
    found = violations(tree(pathlib.Path(argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
