#!/usr/bin/env bash
# Usage: run.sh <remote dir> <npm prefix> <artifacts dir>
# Installs puppeteer-core under the npm prefix when it is not there yet, then runs the page tests.
set -euo pipefail
remote=$1 prefix=$2 artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
# The 24 line is the last that runs on Debian 12's Node 18; it drives Chromium 156 without trouble.
version=24.43.1
pkg=$prefix/node_modules/puppeteer-core
if [ "$(node -p "require('$pkg/package.json').version" 2>/dev/null)" != "$version" ]; then
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "puppeteer-core@$version"
fi
exec node "$here/remote_page_test.mjs" "$remote" "$artifacts" "$pkg"
