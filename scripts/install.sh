#!/usr/bin/env bash
# install.sh FOLDER FILE...: installs each file into FOLDER under its own name
# by copying it to a temporary name in that folder and renaming it over the
# old one. A host that has the old file loaded keeps its pages mapped: the
# old file is replaced, never rewritten in place (which ends such a host with
# SIGBUS).
set -euo pipefail
folder=$1
shift
mkdir -p "$folder"
for file in "$@"; do
  target="$folder/$(basename "$file")"
  temp=$(mktemp "$target.install-XXXXXX")
  trap 'rm -f "$temp"' EXIT
  cp "$file" "$temp"
  chmod --reference="$file" "$temp"
  mv -f "$temp" "$target"
  trap - EXIT
done
