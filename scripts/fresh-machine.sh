#!/usr/bin/env bash
# A fresh Debian 12 as a newcomer meets it: a minimal bookworm made by debootstrap in a
# folder, with /proc, /sys, /dev and a /tmp of its own, and a clone of this tree's HEAD in
# root's home. There the README's commands run as root, with nothing installed or cached
# but what they install and build themselves.
#   scripts/fresh-machine.sh [COMMAND]   (default "./run test"; ".ci/run" for CI's steps)
# FRESH_ROOT names the folder (default /var/tmp/korbalind-fresh); a folder kept from an
# earlier run keeps its installed packages and its ~/.cache/korbalind, so that the second
# run shows "with the cache"; FRESH_NEW=1 starts from nothing. Needs root and debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
command=${1:-./run test}
root=${FRESH_ROOT:-/var/tmp/korbalind-fresh}
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: run as root (chroot and mounts)" >&2; exit 2; }
command -v debootstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
}
mounts=(proc sys dev dev/pts)
unmount() {
    umount "$root/tmp" 2>/dev/null || true
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "$root/${mounts[$i]}" 2>/dev/null || true; done
}
trap unmount EXIT
if [ "${FRESH_NEW:-0}" = 1 ] || [ ! -x "$root/usr/bin/git" ]; then
    unmount
    # Never a recursive removal through a mount that is still there.
    for m in "${mounts[@]}" tmp; do
        ! mountpoint -q "$root/$m" || { echo "fresh-machine: $root/$m is still mounted" >&2; exit 1; }
    done
    rm -rf "$root"
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
fi
for m in "${mounts[@]}"; do mountpoint -q "$root/$m" || mount --bind "/$m" "$root/$m"; done
mountpoint -q "$root/tmp" || mount -t tmpfs -o size=20g tmpfs "$root/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A newcomer has git to clone with; nothing else is there before the README's command.
chroot "$root" /bin/bash -c 'command -v git >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git ca-certificates >/dev/null; }'
rm -rf "$root/root/korbalind"
git clone -q "$PWD" "$root/root/korbalind"
echo "fresh-machine: $command in $root/root/korbalind"
start=$SECONDS
code=0
chroot "$root" /bin/bash -lc "cd /root/korbalind && $command" || code=$?
echo "fresh-machine: '$command' exited with $code after $((SECONDS - start)) s"
exit "$code"
