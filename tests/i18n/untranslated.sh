#!/usr/bin/env bash
# Every text the program shows has an English translation. lupdate reads the sources again into
# a copy of the committed English file; whatever it leaves unfinished has none.
# Usage: untranslated.sh LUPDATE FILE.ts SOURCE-DIR...
set -euo pipefail
lupdate=$1 ts=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$ts" "$tmp/check.ts"
"$lupdate" -silent -locations none -no-obsolete "$@" -ts "$tmp/check.ts"
missing=$(/usr/bin/python3 - "$tmp/check.ts" <<'PY'
import sys, xml.etree.ElementTree as ET
for message in ET.parse(sys.argv[1]).getroot().iter('message'):
    t = message.find('translation')
    if t is None or t.get('type') in ('unfinished', 'vanished', 'obsolete') or not (t.text or '').strip():
        print('  ' + message.findtext('source'))
PY
)
if [ -n "$missing" ]; then
  echo "Texts without an English translation in $(basename "$ts"):"
  echo "$missing"
  exit 1
fi
echo "every text has its English translation"
