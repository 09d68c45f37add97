#!/usr/bin/env bash
# The shipped Grafana dashboard type-checks against Grafana's dashboard and panel types
# (@grafana/schema, with tsc). Both come from the npm registry at the versions pinned, with their
# checksums, in package-lock.json beside this script; they are installed once into the build tree.
# Usage: dashboard_types_test.sh DASHBOARD.json WORK_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dashboard=$1
work=$2
for program in node npm; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed: the dashboard's type check needs node and npm (scripts/install-deps installs them)" >&2
    exit 1
  fi
done
mkdir -p "$work"
# The pinned packages, installed again only when the pins change.
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -x "$work/node_modules/.bin/tsc" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$here/tsconfig.json" "$work/"
  if ! (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    rm -f "$work/package-lock.json"
    echo "npm could not install @grafana/schema and typescript from the npm registry (see above)" >&2
    exit 1
  fi
fi
cp "$here/tsconfig.json" "$work/"
node "$here/dashboard_types.mjs" "$dashboard" "$work/dashboard.ts"
(cd "$work" && node_modules/.bin/tsc -p tsconfig.json)
echo "$dashboard matches the dashboard types of @grafana/schema $(node -p "require('$work/node_modules/@grafana/schema/package.json').version")"
