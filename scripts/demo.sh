#!/usr/bin/env bash
# The main job: makes a sample download image and shows it with `info`.
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=./build/cli/korbalind-cli
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== a sample image made in code"
"$CLI" sample --sections 3 --bytes 40000 "$out/sample.dld"
echo
echo "== korbalind-cli info"
"$CLI" info "$out/sample.dld"
