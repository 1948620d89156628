#!/usr/bin/env bash
# Opens a session folder in the real program on an Xvfb display of its own through
# File > Open, closes the review with Escape and prints the program's memory:
#
#     bench/review_rss.sh VELMAR_BINARY SESSION_FOLDER
#
# before      VmRSS once the main window shows
# open_s      from the folder's confirmation until the review shows
# peak        VmHWM with the review open
# open        VmRSS with the review open
# after       VmRSS once the review is closed and the memory stops going back (15 s at most)
# Needs Xvfb, openbox and xdotool.
set -euo pipefail
velmar=$(readlink -f "$1")
folder=$(readlink -f "$2")
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and names it once it is ready.
exec {numbers}<> <(:)
Xvfb -displayfd "$numbers" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 15 -u "$numbers" number || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while the window manager is still starting may stay unmapped.
for _ in $(seq 150); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

mb() { awk -v k="$2:" '$1 == k { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
# Waits (15 s, or $2) for a visible window whose name matches $1; prints its id.
wait_window() {
    local end=$((SECONDS + ${2:-15}))
    while ((SECONDS < end)); do
        local found
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)
        if [[ -n $found ]]; then
            echo "${found%%$'\n'*}"
            return 0
        fi
        sleep 0.05
    done
    echo "no window named '$1' came" >&2
    return 1
}

"$velmar" >"$work/velmar.log" 2>&1 &
velmar_pid=$!
pids=("$velmar_pid" "${pids[@]}")
main=$(wait_window '^Velmar [0-9]') || { cat "$work/velmar.log" >&2; exit 1; }
sleep 2
before=$(mb "$velmar_pid" VmRSS)

xdotool windowactivate --sync "$main" key ctrl+o
picker=$(wait_window '^Open a captured session')
xdotool windowactivate --sync "$picker"
sleep 0.5
xdotool type --delay 5 "$folder"
sleep 0.3
start=$(date +%s.%N)
xdotool key Return
# A directory picker may go into the folder first; a second Return takes it.
for _ in $(seq 20); do
    xdotool search --onlyvisible --name '^Open a captured session' >/dev/null 2>&1 || break
    sleep 0.05
done
if xdotool search --onlyvisible --name '^Open a captured session' >/dev/null 2>&1; then xdotool key Return; fi
review=$(wait_window '^Review report' 120) || { cat "$work/velmar.log" >&2; exit 1; }
open_s=$(echo "$(date +%s.%N) - $start" | bc)
sleep 1
peak=$(mb "$velmar_pid" VmHWM)
open=$(mb "$velmar_pid" VmRSS)

xdotool windowactivate --sync "$review" key Escape
end=$((SECONDS + 15))
after=$(mb "$velmar_pid" VmRSS)
while ((SECONDS < end)); do
    sleep 1
    now=$(mb "$velmar_pid" VmRSS)
    if ((now >= after)) && ! xdotool search --onlyvisible --name '^Review report' >/dev/null 2>&1; then
        after=$now
        break
    fi
    after=$now
done
printf 'file_MB %.1f  before_MB %s  open_s %.2f  peak_MB %s  open_MB %s  after_MB %s  after-before_MB %s\n' \
    "$(echo "$(stat -c %s "$folder/session.json") / 1048576" | bc -l)" "$before" "$open_s" "$peak" "$open" "$after" \
    "$((after - before))"
