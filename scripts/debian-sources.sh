#!/usr/bin/env bash
# Fetches Debian source packages, with Debian's patches applied, into a
# folder: debian-sources.sh <folder> <name>=<source package>... Each package
# ends up unpacked in <folder>/<name>. The package lists come from the same
# archive as the machine's own (its deb entries read as deb-src), but are
# kept in <folder>/apt, so the machine's apt setup is left as it is.
# With --list first, nothing is fetched: it prints the files each package's
# current version is made of, with their sizes and SHA-256 sums, which name
# those sources exactly. With --same-lists first, it fetches by the lists
# that a --list call into the same folder read, so that what it fetches is
# what that call printed.
set -euo pipefail
shopt -s nullglob
mode=fetch
case "${1:-}" in
  --list) mode=list; shift ;;
  --same-lists) mode=same-lists; shift ;;
esac
dest=$1
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir="$dest/apt"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
             -o "APT::Sandbox::User=$(id -un)")

read_lists() {
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/sources.list.d"
  # deb822 files: their "Types: deb" stanzas become deb-src ones; one-line
  # lists: every "deb" line gets its "deb-src" twin.
  for file in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:[[:space:]]*deb([[:space:]]|$).*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  # An archive of the list that cannot be read (say, a third-party one
  # without sources) only warns; a package that cannot be found fails below.
  apt-get "${apt_options[@]}" -qq update || echo "debian-sources.sh: apt-get update reported errors" >&2
}

case "$mode" in
  list)
    read_lists
    mkdir -p "$apt_dir/empty"
    cd "$apt_dir/empty"
    for pair in "$@"; do
      package=${pair#*=}
      # One line per file: its name, size and checksum (the URL left out).
      uris=$(apt-get "${apt_options[@]}" -qq source --print-uris "$package")
      if [ -z "$uris" ]; then
        echo "debian-sources.sh: no source package $package" >&2
        exit 1
      fi
      printf '%s\n' "$uris" | awk '{print $2, $3, $4}'
    done
    touch "$apt_dir/listed"
    exit 0
    ;;
  same-lists)
    if [ ! -f "$apt_dir/listed" ]; then
      echo "debian-sources.sh: --same-lists without an earlier --list into $dest" >&2
      exit 1
    fi
    ;;
  fetch)
    read_lists
    ;;
esac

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
