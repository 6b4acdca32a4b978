#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fresh_debian.sh RELEASE [SOURCE_DIR]: the README's two commands on a fresh
# Debian system. RELEASE is 12, 13, bookworm or trixie; SOURCE_DIR (default:
# this checkout) is cloned at its committed HEAD.
#
# The system is a debootstrap minbase of RELEASE from this machine's Debian
# mirror, with only git, make and ca-certificates added; the project is
# cloned into it, and `make run`, then `make test`, run there exactly as the
# README gives them, each timed. It runs in mount and PID namespaces of its
# own: when the run ends, however it ends, the kernel ends every process it
# started and drops every mount it made. The pristine debootstrap tarball,
# and the packages apt downloads, are kept per release in
# ALREPORT_FRESH_CACHE (default /var/cache/alreport-fresh); the system
# itself is made anew each time and removed afterwards.
#
# ALREPORT_FRESH_DESKTOP names packages a desktop has (pipewire-pulse
# wireplumber, or pulseaudio), installed before the two commands: then
# make test must install nothing of the other sound-server family, and
# leave the sound servers' packages, user units and autostart entries as
# they were.
set -euo pipefail
release=${1:?usage: fresh_debian.sh RELEASE [SOURCE_DIR]}
source_dir=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
case $release in
12 | bookworm) release=bookworm ;;
13 | trixie) release=trixie ;;
*)
    echo "fresh_debian.sh: unknown release $release (12, 13, bookworm or trixie)" >&2
    exit 2
    ;;
esac
[ "$(id -u)" = 0 ] || { echo "fresh_debian.sh: needs root (debootstrap, chroot and namespaces)" >&2; exit 2; }
for tool in debootstrap unshare git chroot; do
    command -v $tool > /dev/null || { echo "fresh_debian.sh: $tool not found (make fresh installs it)" >&2; exit 2; }
done

# The Debian archive this machine's apt uses (not its security archive).
mirror() {
    local uri
    uri=$(grep -hs -A3 '^Types:.*deb' /etc/apt/sources.list.d/*.sources | sed -n 's/^URIs: *//p' |
        grep -v security | grep -m1 '/debian/\?$') ||
        uri=$(grep -hs '^deb \(\[[^]]*\] \)\?[a-z]*://' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
            awk '{ for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' | grep -v security) ||
        uri=http://deb.debian.org/debian
    echo "${uri%/}"
}
mirror=$(mirror)

cache=${ALREPORT_FRESH_CACHE:-/var/cache/alreport-fresh}
tarball=$cache/$release-minbase.tar.gz
archives=$cache/$release-archives
mkdir -p "$cache" "$archives/partial"
work=$(mktemp -d /var/tmp/alreport-fresh.XXXXXX)
root=$work/root

# The namespaces take the mounts and processes with them; only the folder
# is left, and it is removed once nothing is mounted below it. A folder
# that cannot be removed is said, and leaves the run's result as it is.
cleanup() {
    if grep -q " $work/" /proc/self/mountinfo; then
        echo "fresh_debian.sh: still mounted under $work; left in place" >&2
    elif ! rm -rf "$work"; then
        echo "fresh_debian.sh: could not remove all of $work" >&2
    fi
}
trap cleanup EXIT

packages=git,make,ca-certificates
if [ ! -s "$tarball" ]; then
    echo "== debootstrap $release from $mirror (kept in $tarball)"
    debootstrap --variant=minbase --include=$packages --make-tarball="$work/tarball.tar.gz" \
        "$release" "$work/tarball-root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log"; exit 1; }
    mv "$work/tarball.tar.gz" "$tarball"
    rm -rf "$work/tarball-root"
fi
echo "== a fresh $release system"
debootstrap --variant=minbase --include=$packages --unpack-tarball="$tarball" "$release" "$root" "$mirror" \
    > "$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$source_dir" "$root/root/alreport"
echo "   $(grep PRETTY_NAME "$root/etc/os-release"), alreport at $(git -C "$root/root/alreport" log -1 --format=%h)"

# Inside the namespaces: the chroot's own mounts, then the two commands.
# The folder is bound onto itself so that it is a mount point, which
# unshare inside the system (the tests' own namespaces) needs.
inside() {
    set -euo pipefail
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    local status=0 command start
    # A command in the clone, as the README gives it to a user on a fresh
    # system: a login's environment, nothing of this machine's.
    in_clone() {
        chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            bash -c "cd /root/alreport && $1" < /dev/null
    }
    sound_setup() {
        chroot "$root" bash -c 'ls /etc/systemd/user/*.wants /etc/xdg/autostart 2> /dev/null | grep -E "pulse|pipewire|wireplumber|jack" || true; dpkg-query -W -f="\${Package} \${Status}\n" pulseaudio pipewire-pulse wireplumber 2> /dev/null | grep "ok installed" || true'
    }
    if [ -n "${ALREPORT_FRESH_DESKTOP:-}" ]; then
        echo "== a desktop's sound stack: $ALREPORT_FRESH_DESKTOP"
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
            bash -c "apt-get update -qq && apt-get install -y -qq $ALREPORT_FRESH_DESKTOP" > /dev/null
        sound_setup > "$root/../sound-before"
    fi
    # What make and the shell say of the Makefile itself, as every target
    # runs its recipes (a $(shell) that one make's version breaks, say):
    # make clean, which has nothing to remove yet, prints its one command
    # on standard output and nothing at all on standard error.
    local said
    said=$(in_clone "make clean 2>&1 > /dev/null")
    if [ -n "$said" ]; then
        echo "== FAILED: make printed this of the Makefile itself:"
        echo "$said"
        return 1
    fi
    for command in "make run" "make test"; do
        start=$(date +%s)
        echo "== $command"
        in_clone "$command" || status=$?
        echo "== $command: $([ $status = 0 ] && echo passed || echo "FAILED ($status)") in $(($(date +%s) - start)) s"
        [ $status = 0 ] || return $status
    done
    if [ -n "${ALREPORT_FRESH_DESKTOP:-}" ]; then
        sound_setup > "$root/../sound-after"
        if diff "$root/../sound-before" "$root/../sound-after"; then
            echo "== the desktop's sound stack is as it was"
        else
            echo "== FAILED: make test changed the desktop's sound stack (above)"
            return 1
        fi
    fi
}
export root archives ALREPORT_FRESH_DESKTOP
export -f inside
unshare --mount --pid --fork --propagation private bash -c inside
