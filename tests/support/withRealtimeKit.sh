#!/usr/bin/env bash
# withRealtimeKit.sh service|none COMMAND...: runs COMMAND as a user without
# the privilege to set real-time scheduling (no CAP_SYS_NICE, RLIMIT_RTPRIO
# 0), as a desktop user is, on a system bus of its own: with the desktop's
# RealtimeKit service (and the polkit it asks) on that bus, or with no bus at
# all. Setting that up needs root; without it the script exits 77 (skipped).
set -euo pipefail

what=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: starting RealtimeKit and dropping the privilege need root"
  exit 77
fi

scratch=$(mktemp -d)
# polkit drops to a user of its own, which must reach the bus's socket here.
chmod 755 "$scratch"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# RealtimeKit keeps CAP_SYS_NICE for itself to grant real-time to others; in
# a process started without it in its bounding set (capsh --drop=cap_sys_nice,
# as make test's unprivileged leg runs), the service cannot run at all, as
# on a desktop whose RealtimeKit is missing.
may_keep_sys_nice() {
  local bounding
  bounding=$(awk '/^CapBnd:/ { print $2 }' /proc/self/status)
  (( (16#$bounding >> 23) & 1 ))
}
if [ "$what" = service ] && ! may_keep_sys_nice; then
  echo "skipped: RealtimeKit needs CAP_SYS_NICE, which this process may not hold"
  exit 77
fi

export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$scratch/bus
if [ "$what" = service ]; then
  cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$DBUS_SYSTEM_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=3 3>"$scratch/address" 2>"$scratch/dbus.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/address" ] && break; sleep 0.05; done
  [ -s "$scratch/address" ] || { echo "the bus did not start: $(cat "$scratch/dbus.log")"; exit 1; }
  # Each service is up once it owns its name on the bus.
  owned() {
    local answer
    answer=$(dbus-send --bus="$DBUS_SYSTEM_BUS_ADDRESS" --reply-timeout=1000 --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null) || return 1
    [[ $answer == *"boolean true"* ]]
  }
  start_service() {
    local name=$1 log=$2
    shift 2
    "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
      owned "$name" && return 0
      sleep 0.05
    done
    echo "$name did not start: $(cat "$log")"
    exit 1
  }
  start_service org.freedesktop.PolicyKit1 "$scratch/polkit.log" /usr/lib/polkit-1/polkitd
  start_service org.freedesktop.RealtimeKit1 "$scratch/rtkit.log" /usr/libexec/rtkit-daemon --no-canary
  export REALTIMEKIT_TEST_BUS=1
fi

status=0
setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice -- prlimit --rtprio=0 -- "$@" || status=$?
exit "$status"
