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

# The suite runs under its one locale, whatever the caller's login passed on.
[ "${LANG-}" = C.UTF-8 ] || fail "LANG is '${LANG-}'"
[ -z "$(compgen -e | grep -e '^LC_' -e '^LANGUAGE$')" ] || fail "caller's locale passed on: $(compgen -e | grep -e '^LC_' -e '^LANGUAGE$')"
[ -z "$(locale 2>&1 >/dev/null)" ] || fail "locale warns: $(locale 2>&1 >/dev/null)"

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

work=$(mktemp -d)  # mode 0700, as root's home is
trap 'rm -rf "$work"' EXIT

# Whatever init scripts the host has of its own, the stand-ins are the ones
# that run inside. Each case builds such a host in a private mount namespace
# of its own; the real host is not touched. A host without /etc/init.d gets
# it on a copy of /etc, bound over it (an overlay there could leave the
# sandbox's own overlays nested deeper than the kernel allows).
for host_scripts in "cron" "vnlx" "cron vnlx" ""; do
    rm -f "$work/ran"
    inside=$(unshare --mount --propagation private -- bash -c '
        set -e
        work=$1 sandbox=$2; shift 2
        if [ -d /etc/init.d ]; then
            mount -t tmpfs -o mode=0755 tmpfs /etc/init.d
        else
            [ -d "$work/etc" ] || cp -a /etc "$work/etc"
            rm -rf "$work/etc/init.d"
            mkdir -m 0755 "$work/etc/init.d"
            mount --bind "$work/etc" /etc
        fi
        for s in "$@"; do
            printf "#!/bin/sh\necho \"host %s \$*\" >> %s/ran\necho host script ran\n" \
                "$s" "$work" > "/etc/init.d/$s"
            chmod 0755 "/etc/init.d/$s"
        done
        bash "$sandbox" -- bash -c "
            /etc/init.d/cron reload
            /etc/init.d/vnlx restart
            echo initd=\$(tr \"\\n\" , < /run/vnlx-sandbox/initd.log)"
    ' - "$work" "$src/scripts/sandbox" $host_scripts) || fail "host with '$host_scripts': sandbox failed"
    [ "$inside" = 'initd=cron reload,vnlx restart,' ] ||
        fail "host with init scripts '$host_scripts': inside the sandbox: $inside"
    [ ! -e "$work/ran" ] || fail "host with '$host_scripts': host script ran: $(cat "$work/ran")"
done

# The shims are preloaded from the sandbox's own copy: a build tree reached
# through a blank in its path, under a directory only root may enter, still
# has a process of any user load them quietly, and syslog captured.
ln -s "$build" "$work/build tree"
inside=$(bash "$src/scripts/sandbox" --build "$work/build tree" --clock -- bash -c '
    python3 -c "import syslog; syslog.syslog(\"probe line\")"
    echo "captured=$(grep -c "probe line" "$VNLX_SYSLOG_CAPTURE")"
    maps=$(setpriv --reuid=65534 --regid=65534 --clear-groups cat /proc/self/maps 2>"$VNLX_SANDBOX_STATE/nobody.err")
    echo "nobody=$(grep -o -e libvnlx_syslogcap -e libvnlx_vclock <<<"$maps" | sort -u | wc -l)"
    echo "nobody.err=$(cat "$VNLX_SANDBOX_STATE/nobody.err")"
' 2>&1) || fail "sandbox through '$work/build tree' failed: $inside"
grep -qx 'captured=1' <<<"$inside" || fail "syslog not captured through a path with a blank: $inside"
grep -qx 'nobody=2' <<<"$inside" || fail "uid 65534 did not load both shims: $inside"
grep -qx 'nobody.err=' <<<"$inside" || fail "uid 65534 was warned: $inside"
echo "sandbox isolation: ok"
