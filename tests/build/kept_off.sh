#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kept_off.sh SOURCE_DIR: make test keeps a desktop's sound stack. With a
# stand-in dpkg-query that reports which packages are installed, the other
# sound-server family is kept off (and nothing where neither or both are
# there), and scripts/skipped --strict accepts a test skipped for a kept-off
# package, and no other skip that claims to be one.
source "$(dirname "$0")/../support/lib.sh"
source_dir=$1
mkdir -p "$scratch/bin"
cat > "$scratch/bin/dpkg-query" << 'STUB'
#!/bin/bash
for package in $INSTALLED; do
    [ "$package" = "${@: -1}" ] && { printf 'install ok installed'; exit 0; }
done
exit 1
STUB
chmod +x "$scratch/bin/dpkg-query"
kept() { INSTALLED=$1 PATH=$scratch/bin:$PATH "$source_dir/scripts/deps" --kept-off | tr '\n' ' '; }

# installed : kept off
rows=(
    "" ""
    "pulseaudio" "pipewire pipewire-pulse wireplumber "
    "pipewire pipewire-pulse wireplumber" "pulseaudio "
    "pipewire wireplumber" ""
    "pipewire" ""
    "pulseaudio pipewire-pulse" ""
    "pulseaudio pipewire wireplumber" "pipewire-pulse "
    "pulseaudio pipewire" "pipewire-pulse wireplumber "
)
for ((i = 0; i < ${#rows[@]}; i += 2)); do
    got=$(kept "${rows[i]}")
    [ "$got" = "${rows[i + 1]}" ] && echo "ok: installed [${rows[i]}]: kept off [$got]" ||
        fail "installed [${rows[i]}]: kept off [$got], not [${rows[i + 1]}]"
done

# The install step itself, with stand-ins for apt-get, apt-cache and sudo
# that record what they are asked: on a PipeWire desktop, make test installs
# no PulseAudio, and on a PulseAudio desktop with PipeWire for its camera,
# no pipewire-pulse.
cat > "$scratch/bin/apt-get" << 'STUB'
#!/bin/bash
echo "$*" >> "$APT_LOG"
STUB
printf '#!/bin/sh
exit 0
' > "$scratch/bin/apt-cache"
printf '#!/bin/sh
exec "$@"
' > "$scratch/bin/sudo"
chmod +x "$scratch/bin/apt-get" "$scratch/bin/apt-cache" "$scratch/bin/sudo"
installs_of() {
    : > "$scratch/apt.log"
    INSTALLED=$1 APT_LOG=$scratch/apt.log PATH=$scratch/bin:$PATH NO_DEPS= "$source_dir/scripts/deps" test > /dev/null 2>&1 || true
    grep '^install' "$scratch/apt.log" | tr ' ' '\n'
}
# installed : must not be installed : must be installed
install_rows=(
    "pipewire pipewire-pulse wireplumber" "pulseaudio" "jackd2"
    "pulseaudio pipewire wireplumber" "pipewire-pulse" "jackd2"
)
for ((i = 0; i < ${#install_rows[@]}; i += 3)); do
    asked=$(installs_of "${install_rows[i]}")
    grep -qx "${install_rows[i + 2]}" <<< "$asked" || fail "installed [${install_rows[i]}]: make test did not install ${install_rows[i + 2]}"
    if grep -qx "${install_rows[i + 1]}" <<< "$asked"; then
        fail "installed [${install_rows[i]}]: make test installs ${install_rows[i + 1]}"
    else
        echo "ok: installed [${install_rows[i]}]: make test installs no ${install_rows[i + 1]}"
    fi
done
[ "$(installs_of "" | grep -cx libopenal-dev)" = 1 ] && echo "ok: each package is installed once" ||
    fail "make test names libopenal-dev more than once"
# Run from a folder whose files look like the optional packages' names with
# their ? matched: the names asked for are the packages', not the files'.
mkdir "$scratch/patterns"
touch "$scratch/patterns/hardening-checks" "$scratch/patterns/jack-example-toolsX"
asked=$(cd "$scratch/patterns" && installs_of "")
if grep -qx -e hardening-checks -e jack-example-toolsX <<< "$asked" || ! grep -qx jack-example-tools <<< "$asked"; then
    fail "run beside files named like its packages, make test asked for: $(tr '\n' ' ' <<< "$asked")"
else
    echo "ok: file names in the current folder are not taken for package names"
fi

# A JUnit file with one skip, as ctest writes it.
junit() {
    mkdir -p "$scratch/build"
    cat > "$scratch/build/junit.xml" << XML
<testsuite><testcase name="server_test"><skipped/><system-out>SKIPPED: $1
</system-out></testcase></testsuite>
XML
}
strict() { INSTALLED=$1 PATH=$scratch/bin:$PATH "$source_dir/scripts/skipped" --strict "$scratch/build" > /dev/null 2>&1; }
why=$(INSTALLED="pipewire-pulse wireplumber" PATH=$scratch/bin:$PATH "$source_dir/scripts/deps" --kept-off pulseaudio) ||
    stop "pulseaudio is not said to be kept off a PipeWire desktop"
junit "$why"
strict "pipewire-pulse wireplumber" && echo "ok: a skip for a kept-off package passes" ||
    fail "scripts/skipped --strict failed a skip for a kept-off package: $why"
strict "pulseaudio" && fail "scripts/skipped --strict passed a kept-off skip where the package is not kept off" ||
    echo "ok: a skip that claims a package kept off, where it is not, fails"
junit "pulseaudio not found: install pulseaudio"
strict "pipewire-pulse wireplumber" && fail "scripts/skipped --strict passed a skip for a missing tool" ||
    echo "ok: a skip for a missing tool fails"
finish
