#!/bin/sh
# SPDX-License-Identifier: MIT
# Run by the emulated PC's systemd once it is up: works lecport-watch@bancb
# as an administrator would, says on the console what it sees, and powers
# the machine off. run-service-guest.sh judges what it says.
unit=lecport-watch@bancb.service
say() { echo "service-check: $*"; }

# wait_for SECONDS COMMAND...: until the command succeeds, at most so long
# by the clock, however slowly the emulated PC runs the command.
wait_for() {
    deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt $deadline ] || return 1
        sleep 0.1
    done
}
recordings() { ls /var/lib/lecport/bancb-*.vcd 2>/dev/null; }
has_recordings() { [ "$(recordings | wc -l)" -ge "$1" ] && grep -q '^\$dumpvars' $(recordings | tail -n 1); }
main_pid() { systemctl show -p MainPID --value $unit; }
restarted() { [ "$(systemctl show -p NRestarts --value $unit)" -ge 1 ] && [ "$(main_pid)" != 0 ] && [ "$(main_pid)" != "$1" ]; }
stopped() { [ "$(systemctl show -p ActiveState --value $unit)" = inactive ]; }

systemctl start $unit
wait_for 60 has_recordings 1 || say "no recording began"
pid=$(main_pid)
say "process $pid $(readlink /proc/$pid/exe) user $(stat -c %U /proc/$pid)"
grep -E '^(Cap(Inh|Prm|Eff|Amb)|NoNewPrivs):' /proc/$pid/status | while read -r field value; do
    say "process $field $value"
done

systemctl kill -s KILL $unit
wait_for 60 restarted "$pid" || say "not restarted"
wait_for 60 has_recordings 2 || say "no second recording began"
say "restarts $(systemctl show -p NRestarts --value $unit), process $(main_pid)"

systemctl stop $unit
wait_for 60 stopped || say "not stopped"
say "after stop: $(systemctl show -p ActiveState,Result,ExecMainStatus $unit | tr '\n' ' ')"
for file in $(recordings); do
    say "file $(basename "$file") $(stat -c '%U %a %s' "$file")"
    echo "=== begin $(basename "$file")"
    cat "$file"
    echo "=== end"
done
journalctl -u $unit -o cat --no-pager | grep '^lecport' | while read -r line; do
    say "journal $line"
done
# An options file with a bad line: refused, said in the journal, and not
# started again.
bad=lecport-watch@bad.service
systemctl start $bad
failed() { [ "$(systemctl show -p ActiveState --value $bad)" = failed ]; }
wait_for 60 failed || say "the bad options were not refused"
sleep 7 # past RestartSec=, had it been restarted
say "bad options: $(systemctl show -p ActiveState,NRestarts,ExecMainStatus $bad | tr '\n' ' ')"
journalctl -u $bad -o cat --no-pager | grep '^lecport' | while read -r line; do
    say "bad journal $line"
done
# An output that exists, not rotated and without force: status 4, which
# no restart mends, so not started again.
taken=lecport-watch@taken.service
systemctl start $taken
taken_failed() { [ "$(systemctl show -p ActiveState --value $taken)" = failed ]; }
wait_for 60 taken_failed || say "the taken output was not refused"
sleep 7 # past RestartSec=, had it been restarted
say "taken output: $(systemctl show -p ActiveState,NRestarts,ExecMainStatus $taken | tr '\n' ' ')"
# The sandbox as systemd holds it for the unit as installed.
say "sandbox: $(systemctl show -p NoNewPrivileges,ProtectHome,ProtectSystem,PrivateTmp,CapabilityBoundingSet,AmbientCapabilities,RestrictSUIDSGID,User $taken | tr '\n' ' ')"
say "done"
systemctl poweroff
