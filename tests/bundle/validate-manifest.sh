#!/bin/sh
# Runs the bundle format's checker on a manifest: validate-manifest.sh NODE CHECKER MANIFEST.
# Without the checker installed (bash scripts/test installs it) the test is skipped, saying why.
node=$1 checker=$2 manifest=$3
if [ ! -f "$checker" ]; then
  echo "SKIPPED: the bundle format's checker is not installed at $checker (bash scripts/test installs it)"
  exit 77
fi
exec "$node" "$checker" validate "$manifest"
