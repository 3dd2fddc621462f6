#!/usr/bin/env bash
# The sandbox gives a test the product's real paths, its own processes and
# its own network, and leaves the host exactly as it was.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

snapshot() {
    for p in /etc/cron.d /opt/Corvane /var/log/Corvane /etc/init.d/cron /etc/init.d/vnlx; do
        if [ -e "$p" ]; then
            find "$p" -xdev -printf '%p %s %m %T@\n' 2>/dev/null | sort
        else
            echo "$p absent"
        fi
    done
}

before=$(snapshot)

inside=$(bash "$src/scripts/sandbox" --build "$build" -- bash -c '
    set -e
    echo "0 * * * * root true" > /etc/cron.d/vnlx
    echo "cron=$(cat /etc/cron.d/vnlx)"
    echo "cronfiles=$(ls /etc/cron.d | tr "\n" " ")"
    test -d /opt/Corvane/VarnellLinux/VNLX.mirexapp && echo "tree=ok"
    test -d /opt/Corvane/VarnellLinux/VNLX.util && test -d /opt/Corvane/VarnellLinux/VNLX.tmp && echo "dirs=ok"
    echo "procs=$(ps -e --no-headers | wc -l)"
    /etc/init.d/cron reload
    /etc/init.d/vnlx restart
    echo "initd=$(tr "\n" "," < /run/vnlx-sandbox/initd.log)"
    echo "lo=$(ip -o link show lo | grep -c "LOOPBACK,UP") links=$(ip -o link | wc -l)"
    logger -t probe hello 2>/dev/null || true
    echo "pid1=$(cat /proc/1/comm)"
    touch /var/run/x.pid && test -e /run/x.pid && echo "varrun=ok"
')
echo "$inside"

grep -qx 'cron=0 \* \* \* \* root true' <<<"$inside" || fail "write inside the sandbox did not land"
grep -qx 'cronfiles=vnlx ' <<<"$inside" || fail "/etc/cron.d is not empty inside the sandbox"
grep -qx 'tree=ok' <<<"$inside" || fail "product tree not installed"
grep -qx 'dirs=ok' <<<"$inside" || fail "product directories missing"
procs=$(sed -n 's/^procs=//p' <<<"$inside")
[ "$procs" -le 6 ] || fail "sandbox sees $procs processes"
grep -qx 'initd=cron reload,vnlx restart,' <<<"$inside" || fail "init stand-ins not in place"
grep -qx 'lo=1 links=1' <<<"$inside" || fail "network namespace not private or lo down"
grep -qx 'varrun=ok' <<<"$inside" || fail "/var/run is not the sandbox's /run"

after=$(snapshot)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "host changed"; }
echo "sandbox isolation: ok"
