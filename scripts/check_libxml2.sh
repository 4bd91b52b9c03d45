#!/usr/bin/env bash
# Compiles (syntax only) every source that uses libxml2 against the headers
# of the newest libxml2 that Debian ships (unstable), next to the release
# the build uses: libxml2 changes its declarations between releases (2.12
# made the structured error handler take a const error), and a build on a
# newer distribution must not break.  Nothing is installed: the package is
# downloaded into a scratch directory through a private apt configuration
# and unpacked there.  The package comes from the Debian main archive that
# the machine's apt already uses (its own mirror or proxy), asked for the
# unstable suite.  When the machine has no such archive, or the package
# cannot be downloaded, the check is skipped (status 0); a source that does
# not compile fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Debian main archive among apt's index targets: the release files of
# its suites carry Origin and Label "Debian" (the security archive's label
# is "Debian-Security").  Those fields are known once apt has fetched the
# lists, which .ci/run does before this check.
archive=$(apt-get indextargets --format '$(TARGET_OF) $(ORIGIN) $(LABEL) $(REPO_URI)' 2>/dev/null |
              awk '$1 == "deb" && $2 == "Debian" && $3 == "Debian" { print $4; exit }' || true)
if [ -z "$archive" ]; then
    echo "libxml2 check: skipped, apt on this machine uses no Debian main archive (run apt-get update first)"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive%/} sid main" \
    >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o "APT::Sandbox::User=root")

# --error-on=any: a list that fails to download fails the update, rather
# than leaving apt to offer the installed package in its place.
if ! (apt-get "${apt_options[@]}" --error-on=any update && cd "$work" &&
          apt-get "${apt_options[@]}" download libxml2-dev) >"$work/apt.log" 2>&1; then
    reason=$( (grep '^E:' "$work/apt.log"; grep '^W:' "$work/apt.log") | head -1 || true)
    echo "libxml2 check: skipped, libxml2-dev could not be downloaded from the machine's Debian archive: ${reason:-apt-get failed}"
    exit 0
fi
dpkg-deb -x "$work"/libxml2-dev_*.deb "$work/root"
headers="$work/root/usr/include/libxml2"
version=$(sed -n 's/^#define LIBXML_DOTTED_VERSION "\(.*\)"/\1/p' "$headers/libxml/xmlversion.h")

# Every source that includes libxml2, directly or through the schedule
# interface.
mapfile -t sources < <(grep -rlE 'libxml/|schedule/schedule\.h|schedule_fixture\.h' src tests bench examples \
                           --include='*.cpp' | sort)
failed=0
for source in "${sources[@]}"; do
    if ! g++ -std=c++20 -fsyntax-only -Wall -Wextra -Isrc -Itests -Itests/support -Itests/schedule \
            -isystem "$headers" "$source"; then
        echo "libxml2 $version: $source does not compile"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "libxml2 check: ${#sources[@]} sources compile against libxml2 $version"
exit "$failed"
