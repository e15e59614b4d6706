#!/usr/bin/env bash
# Fetches Debian source packages, with Debian's patches applied, into a
# folder: debian-sources.sh <folder> <name>=<source package>... Each package
# ends up unpacked in <folder>/<name>. The package lists come from the same
# archive as the machine's own (its deb entries read as deb-src), but are
# kept in <folder>/apt, so the machine's apt setup is left as it is.
set -euo pipefail
dest=$1
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir="$dest/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/sources.list.d"

# deb822 files: their "Types: deb" stanzas become deb-src ones; one-line
# lists: every "deb" line gets its "deb-src" twin.
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:[[:space:]]*deb([[:space:]]|$).*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n -E 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done

apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
             -o "APT::Sandbox::User=$(id -un)")
# An archive of the list that cannot be read (say, a third-party one
# without sources) only warns; a package that cannot be found fails below.
apt-get "${apt_options[@]}" -qq update || echo "debian-sources.sh: apt-get update reported errors" >&2

cd "$dest"
for pair in "$@"; do
  name=${pair%%=*}
  package=${pair#*=}
  rm -rf "$name" "$package"-[0-9]*/
  apt-get "${apt_options[@]}" -qq source "$package" >/dev/null
  unpacked=("$package"-[0-9]*/)
  if [ "${#unpacked[@]}" -ne 1 ]; then
    echo "debian-sources.sh: $package did not unpack into one folder" >&2
    exit 1
  fi
  mv "${unpacked[0]}" "$name"
done
