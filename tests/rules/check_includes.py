#!/usr/bin/env python3
"""The include rules of the source tree, checked from the includes themselves, and the rule
against process-wide state outside app/, checked from the code.

Every library shares one include root (src/), so the compiler lets any file reach any header;
these rules are what keeps the rooms apart:

  * a project include names its folder ("peripheral/broadcaster.h"), never a bare name or a
    relative path;
  * a room includes only from the rooms below it (ROOMS); only app/ joins the others;
  * a back end's headers other than its doors (DOORS) stay in the back end: they are included
    from its own folder and its own tests only;
  * the product includes no test double;
  * no room of src/ but app/ keeps process-wide state that others reach through a global
    setter or a singleton accessor. app/ makes the program's one log, trust store and key layer
    and hands them in at construction; tests hand in their own. Checked, on the code with
    comments and literals blanked out:
      - a global setter: a function named set[A-Z]..., declared in a header at namespace scope
        (not in a class), with exactly one parameter without a default value. With nothing
        named to set the value on, it can only set it for the whole process. Free functions
        that act on what they are given (PanelStyle::setLevel(widget, level),
        Autostart::setEnabled(on, program)) take more than one;
      - a singleton accessor: a function that returns a reference or a pointer to a static
        variable of its own (static T x; / static T *const x = new T; ... return x / *x / &x)
        that is not const. A const static handed out is a constant (the link's UUIDs); a
        static that is never handed out is not reachable by anyone else: the object-path
        counters (static std::atomic<int> instances in bluez/) and once-flags stay allowed;
      - Q_GLOBAL_STATIC and Q_APPLICATION_STATIC.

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
    'bluez': {'bluezperipheral.h', 'linkrangesystem.h'},
    'injector': {'keyinjector.h', 'keys.h', 'injectorplatform.h', 'pointerpacer.h'},
    'desktop': {'shortcuts.h', 'autostart.h', 'questionnotice.h', 'sessionwatch.h'},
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


# ---- Global state -----------------------------------------------------------------------------

# The rooms whose code may not keep process-wide state behind a setter or an accessor: all but
# app/, which makes the program's one log, trust store and key layer and hands them out.
STATELESS_ROOMS = {room for room in ROOMS if room != 'app'}

WORD = re.compile(r'[A-Za-z_]\w*')
STATIC = re.compile(r'\bstatic\b')
SETTER = re.compile(r'(?<![\w:.>])(set[A-Z]\w*)\s*\(')
GLOBAL_STATIC = re.compile(r'\bQ_(?:GLOBAL|APPLICATION)_STATIC(?:_WITH_ARGS)?\s*\(')
TEMPLATE_HEAD = re.compile(r'\btemplate\s*<[^<>{};]*(?:<[^<>{};]*>[^<>{};]*)*>')
TYPE_HEAD = re.compile(r'\b(?:class|struct|union|enum)\b')
NAMESPACE_HEAD = re.compile(r'\bnamespace\b|\bextern\s*"')


def blank_literals(text):
    """The code with comments and the insides of string and character literals blanked out
    (newlines kept), so that braces, words and quotes in them count for nothing."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        two = text[i:i + 2]
        if two == '//':
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
        elif two == '/*':
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c == 'R' and text[i + 1:i + 2] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_paren = text.find('(', i + 2)
            delimiter = ')' + text[i + 2:open_paren] + '"'
            end = text.find(delimiter, open_paren)
            end = n if end < 0 else end + len(delimiter)
            out.append('""' + re.sub(r'[^\n]', ' ', text[i + 2:end]))
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def scopes(code):
    """Every brace pair of the code as (kind, open, close, parent index): kind is 'namespace',
    'type' (a class, struct, union or enum body) or 'block' (a function body, a lambda, a
    braced initialiser). A parent index of None is the file itself."""
    found, stack, boundary = [], [], 0
    for i, c in enumerate(code):
        if c == '{':
            head = TEMPLATE_HEAD.sub(' ', code[boundary:i])
            if NAMESPACE_HEAD.search(head) and '(' not in head:
                kind = 'namespace'
            elif TYPE_HEAD.search(head) and '(' not in head.split(':')[0]:
                kind = 'type'
            else:
                kind = 'block'
            found.append([kind, i, len(code), stack[-1] if stack else None, code[boundary:i]])
            stack.append(len(found) - 1)
            boundary = i + 1
        elif c == '}':
            if stack:
                found[stack.pop()][2] = i
            boundary = i + 1
        elif c == ';':
            boundary = i + 1
    return found


def innermost(found, offset):
    """The index of the innermost brace pair around offset, or None."""
    best = None
    for index, (_, start, end, _, _) in enumerate(found):
        if start < offset < end and (best is None or start > found[best][1]):
            best = index
    return best


def outer_block(found, index):
    """The block that holds index and sits directly in a namespace, a type or the file: the
    function body (the outermost lambda or function) the index lies in."""
    while found[index][3] is not None and found[found[index][3]][0] == 'block':
        index = found[index][3]
    return index


def returns_reference(head):
    """Whether the function whose head (the text before its body) this is returns a reference
    or a pointer."""
    head = TEMPLATE_HEAD.sub(' ', head)
    depth = 0
    for i, c in enumerate(head):
        if c == '(' and depth == 0:
            name = re.search(r'[\w:~]+\s*$', head[:i])
            returned = head[:name.start()] if name else head[:i]
            trailing = re.search(r'->\s*([^{]*)$', head[i:])
            if trailing:
                returned = trailing.group(1)
            return '&' in returned or '*' in returned
        depth += c == '(' or c == '<'
        depth -= c == ')' or c == '>'
    return False


def sole_parameter(code, open_paren):
    """Whether the parameter list opening at open_paren has exactly one parameter without a
    default value. A free set-function of one value names nothing to set it on but the process."""
    depth, end = 0, open_paren
    for end in range(open_paren, len(code)):
        depth += code[end] in '(<'
        depth -= code[end] in ')>'
        if depth == 0:
            break
    parameters, depth, current = [], 0, ''
    for c in code[open_paren + 1:end]:
        depth += c in '(<'
        depth -= c in ')>'
        if c == ',' and depth == 0:
            parameters.append(current)
            current = ''
        else:
            current += c
    parameters.append(current)
    required = [p for p in parameters if p.strip() not in ('', 'void') and '=' not in p]
    return len(required) == 1


def static_declaration(code, offset):
    """The name of the variable a function-local `static` at offset declares, and whether what
    it keeps may change: not when it is const (or constexpr), nor when it points to const."""
    end = offset
    depth = 0
    while end < len(code):
        c = code[end]
        if c == '<':
            depth += 1
        elif c == '>':
            depth -= 1
        elif depth == 0 and c in '=({;':
            break
        end += 1
    declaration = code[offset + len('static'):end]
    names = WORD.findall(declaration)
    if not names:
        return None, False
    name = names[-1]
    kind = declaration[:declaration.rfind(name)]
    pointer = kind.find('*') if '*' in kind else kind.find('&')
    if pointer >= 0:
        mutable = not re.search(r'\bconst\b|\bconstexpr\b', kind[:pointer])
    else:
        mutable = not re.search(r'\bconst\b|\bconstexpr\b', kind)
    return name, mutable


def global_state(files):
    """files: {relative path: text}. Returns each global setter and singleton accessor in the
    rooms that may hold none, as printable lines."""
    found = []
    for path, text in sorted(files.items()):
        parts = pathlib.PurePosixPath(path).parts
        if len(parts) < 3 or parts[0] != 'src' or parts[1] not in STATELESS_ROOMS:
            continue
        code = blank_literals(text)
        braces = scopes(code)

        def line(offset):
            return code.count('\n', 0, offset) + 1

        for match in GLOBAL_STATIC.finditer(code):
            found.append(f'{path}:{line(match.start())}: a Q_GLOBAL_STATIC is process-wide state; '
                         f'make an object in app/ and hand it in')
        if path.endswith('.h'):
            for match in SETTER.finditer(code):
                where = innermost(braces, match.start())
                if (where is None or braces[where][0] == 'namespace') and sole_parameter(code, match.end() - 1):
                    found.append(f'{path}:{line(match.start())}: {match.group(1)}() is a global setter; '
                                 f'hand the object in at construction')
        for match in STATIC.finditer(code):
            where = innermost(braces, match.start())
            if where is None or braces[where][0] != 'block':
                continue
            name, mutable = static_declaration(code, match.start())
            if not name or not mutable:
                continue
            body = outer_block(braces, where)
            _, start, end, _, head = braces[body]
            returned = re.search(r'\breturn\s*[*&]?\s*' + re.escape(name) + r'\s*;', code[start:end])
            if returned and returns_reference(head):
                found.append(f'{path}:{line(match.start())}: a function hands out its static {name}: a singleton; '
                             f'make one object in app/ and hand it in')
    return found


def check(files):
    """Every rule on files: {relative path: text}."""
    return violations(files) + global_state(files)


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
        ('src/app/a.cpp', '#include "injector/uinputkeyboard.h"', True),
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
        # Global state.
        ('src/injector/a.h', 'namespace KeyInjector {\nclass Platform;\nvoid setPlatform(Platform *platform);\n}\n', True),
        ('src/diag/a.h', 'namespace Diag {\nvoid setLog(Log *log, bool quiet = false);\n}\n', True),
        ('src/diag/a.cpp', 'namespace {\nWriter &writer()\n{\n    static Writer *const instance = new Writer;\n'
                           '    return *instance;\n}\n}\n', True),
        ('src/peripheral/a.cpp', 'Store *Store::instance()\n{\n    static Store store;\n    return &store;\n}\n', True),
        ('src/bluez/a.cpp', 'Q_GLOBAL_STATIC(Registry, registry)\n', True),
        ('src/app/a.cpp', 'Store &store()\n{\n    static Store instance;\n    return instance;\n}\n', False),
        ('src/app/a.h', 'void setPlatform(Platform *platform);\n', False),
        ('tests/injector/a.cpp', 'Platform &layer()\n{\n    static Platform *const p = make().release();\n    return *p;\n}\n', False),
        ('src/panel/a.h', 'class Panel\n{\npublic:\n    void setExpanded(bool on);\n};\n', False),
        ('src/panel/a.h', 'namespace PanelStyle {\nvoid setLevel(QWidget *widget, Level level);\n}\n', False),
        ('src/link/a.cpp', 'const QUuid &service()\n{\n    static const QUuid uuid(QStringLiteral("6E1C"));\n    return uuid;\n}\n', False),
        ('src/bluez/a.cpp', 'QString path()\n{\n    static std::atomic<int> instances{0};\n'
                            '    return QStringLiteral("/x%1").arg(++instances);\n}\n', False),
        ('src/injector/a.cpp', 'QString fresh()\n{\n    static QString previous;\n    return previous;\n}\n', False),
        ('src/diag/a.cpp', '// Writer &writer() { static Writer w; return w; }\n'
                           'const char *text = "Writer &writer() { static Writer w; return w; } void setX(X *x);";\n', False),
    ]
    wrong = []
    for path, text, breaks in cases:
        if bool(check({path: text})) != breaks:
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
    found = check(tree(pathlib.Path(argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
