#!/usr/bin/env bash
# Runs vnlxconfdump on each configuration fixture, each case in its own
# process with its own HOME, working directory and locale, and compares the
# output with the fixture's golden file.
#
#   confdump_golden.sh TOOL FIXTURE_DIR
#
# With VNLX_UPDATE_GOLDEN=1 the golden files are rewritten instead.
set -u
tool=$1
dir=$2

# A fixed working directory, so that relative destinations give fixed text.
work=/run/vnlxconfdump/work
mkdir -p "$work"

failed=0
# fixture  golden  HOME  cwd  LC_ALL (missing.xml does not exist on purpose)
cases=(
    "full.xml      full.golden      /root $work C"
    "full.xml      full.golden      /root /     C.UTF-8"
    "empty.xml     empty.golden     /root $work C"
    "odd.xml       odd.golden       /root $work C"
    "missing.xml   missing.golden   /root $work C"
    "malformed.xml malformed.golden /root $work C"
)
for c in "${cases[@]}"; do
    read -r fixture golden home cwd lcall <<< "$c"
    out=$(cd "$cwd" && HOME=$home LC_ALL=$lcall "$tool" "$dir/$fixture")
    if [ "${VNLX_UPDATE_GOLDEN:-0}" = 1 ]; then
        printf '%s\n' "$out" > "$dir/$golden"
        continue
    fi
    if ! diff -u "$dir/$golden" <(printf '%s\n' "$out"); then
        echo "FAIL: $fixture (HOME=$home, cwd=$cwd, LC_ALL=$lcall)" >&2
        failed=1
    else
        echo "ok: $fixture (HOME=$home, cwd=$cwd, LC_ALL=$lcall)"
    fi
done
exit "$failed"
