#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine on an Xvfb desktop with openbox, in
# a scratch prefix whose COM1 is a simulated receiver:
#   - the installer run with /S puts both programs in Program Files, the Start-menu entry,
#     the .dld file type and the Add/Remove Programs entry in place;
#   - the installed Korbalind.exe started with a .dld file: Tab and Enter press Start, the
#     receiver gets the image byte for byte, "Update Success!" is on screen;
#   - while the window runs, the installer and the uninstaller (/S) fail and change nothing;
#   - the window manager's close ends the program and frees COM1 (no process but the
#     simulator has its pseudo-terminal open); the installed korbalind-cli.exe downloads;
#   - an install into another folder removes the one in Program Files first;
#   - the uninstaller run with /S leaves no file, shortcut or registry key behind.
# Needs the Linux build (build/sim/korbalind-sim, build/cli/korbalind-cli) and
#   apt-get install -y wine64 xvfb openbox xdotool wmctrl x11-apps imagemagick tesseract-ocr
#   scripts/windows-installed-check.sh [SETUP.exe] [SCREENSHOT.png]
# SETUP.exe defaults to the newest build/package/korbalind-*-setup.exe; SCREENSHOT.png
# receives the window after its download (docs/windows-window.png in the README).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
newest_setup() { find build/package -maxdepth 1 -name 'korbalind-*-setup.exe' -printf '%T@ %p\n' 2>/dev/null | sort -rn | head -n1 | cut -d' ' -f2-; }
setup=${1:-$(newest_setup)}
screenshot=${2:-}
[ -f "$setup" ] || { echo "no installer (./run windows, then ./run package)" >&2; exit 2; }
setup=$(realpath "$setup")
version=$(basename "$setup" | sed -E 's/^korbalind-(.*)-setup\.exe$/\1/')
SIM=$ROOT/build/sim/korbalind-sim
CLI=$ROOT/build/cli/korbalind-cli
for tool in "$SIM" "$CLI"; do
    [ -x "$tool" ] || { echo "$tool missing (./run build)" >&2; exit 2; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/wine
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }
wine() { "$ROOT/scripts/wine-run" "$@"; }
# A Windows path for a file of ours: Wine's Z: drive is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Xvfb picks a display number no other server uses and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# Without a window manager no window gets the keyboard's focus.
for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"

# --- install --------------------------------------------------------------------------
wine cmd /c exit >/dev/null 2>&1  # makes the prefix, so what the installer adds stands out
files_before=$(cd "$WINEPREFIX/drive_c" && find . -path ./users -prune -o -print | sort)
wine "$setup" /S || fail "the installer exited with $?"
program_files="$WINEPREFIX/drive_c/Program Files/Korbalind"
install_dir='C:\Program Files\Korbalind'
for f in Korbalind.exe korbalind-cli.exe uninstall.exe; do
    [ -f "$program_files/$f" ] || fail "$f is not in $install_dir"
done
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Korbalind.lnk"
[ -f "$shortcut" ] || fail "no Start-menu entry"
# A shell link keeps its target as 8-bit text and its icon's file as UTF-16 text.
[ "$({ strings -a "$shortcut"; strings -a -el "$shortcut"; } |
    grep -c '^.\?C:\\Program Files\\Korbalind\\Korbalind\.exe$')" -ge 2 ] ||
    fail "the Start-menu entry does not start Korbalind.exe with its icon"
ok "installed with /S: Korbalind.exe, korbalind-cli.exe and uninstall.exe in $install_dir; Start-menu entry"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korbalind'
# The value as reg.exe prints it: "    NAME    REG_SZ    DATA".
reg_value() {  # key, value name ("" for the default value)
    local args=(/v "$2")
    [ -n "$2" ] || args=(/ve)
    wine reg query "$1" "${args[@]}" 2>/dev/null | tr -d '\r' |
        sed -nE 's/^ +[^ ].* +REG_[A-Z_]+ +(.*)$/\1/p' | head -n1
}
expect_value() {  # key, value name, expected data
    local got
    got=$(reg_value "$1" "$2")
    [ "$got" = "$3" ] || fail "$1 ${2:-(default)} is '$got', not '$3'"
}
expect_value "$uninstall_key" DisplayName Korbalind
expect_value "$uninstall_key" DisplayVersion "$version"
expect_value "$uninstall_key" Publisher "Korbalind maintainers"
expect_value "$uninstall_key" UninstallString "\"$install_dir\\uninstall.exe\""
expect_value "$uninstall_key" QuietUninstallString "\"$install_dir\\uninstall.exe\" /S"
expect_value "$uninstall_key" InstallLocation "$install_dir"
expect_value "$uninstall_key" DisplayIcon "$install_dir\\Korbalind.exe,0"
expect_value "$uninstall_key" NoModify 0x1
expect_value "$uninstall_key" NoRepair 0x1
size_kb=$(($(reg_value "$uninstall_key" EstimatedSize)))
actual_kb=$(du -sk --apparent-size "$program_files" | cut -f1)
if [ "$size_kb" -le $((actual_kb / 2)) ] || [ "$size_kb" -gt $((actual_kb * 2)) ]; then
    fail "EstimatedSize $size_kb KB, but the folder holds $actual_kb KB"
fi
ok "Add/Remove Programs entry: name, version $version, publisher, quiet uninstall, icon, $size_kb KB"
expect_value 'HKLM\Software\Classes\.dld' "" Korbalind.dld
expect_value 'HKLM\Software\Classes\Korbalind.dld\shell\open\command' "" \
    "\"$install_dir\\Korbalind.exe\" \"%1\""
expect_value 'HKLM\Software\Classes\Korbalind.dld\DefaultIcon' "" "$install_dir\\Korbalind.exe,0"
ok ".dld files open with \"$install_dir\\Korbalind.exe\" \"%1\""

# --- the installed window against a simulated receiver on COM1 -------------------------
"$SIM" --baud 115200 --link "$WINEPREFIX/serial/com1" --save "$work/received.dld" \
    >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
for _ in $(seq 50); do [ -e "$WINEPREFIX/serial/com1" ] && break; sleep 0.1; done
pty=$(readlink -f "$WINEPREFIX/serial/com1")
"$CLI" sample --sections 3 --bytes 30000 "$work/sample.dld" >/dev/null
completed() { grep -c "conversation complete" "$work/sim.log" || true; }
wait_completed() {  # count
    for _ in $(seq 900); do [ "$(completed)" -ge "$1" ] && return 0; sleep 0.1; done
    fail "the receiver did not complete conversation $1"
}

# What the window shows, read from a screenshot; Wine paints a busy machine's window in
# pieces, so a wait looks again until the text is there. The same pixels are read the
# same way every time, and a misread letter at one scale ("sample.did") is mostly read
# right at twice the size: both are read.
on_screen() {  # extended regular expression
    import -frame -window "$window" "$work/window.png" 2>/dev/null || return 1
    convert "$work/window.png" -resize 200% "$work/window2x.png" 2>/dev/null || return 1
    { tesseract "$work/window.png" - 2>/dev/null; tesseract "$work/window2x.png" - 2>/dev/null; } \
        >"$work/window.txt"
    grep -qE "$1" "$work/window.txt"
}
wait_on_screen() {  # extended regular expression
    : >"$work/window.txt"
    for _ in $(seq 60); do on_screen "$1" && return 0; sleep 0.5; done
    fail "\"$1\" is not on screen within 30 s (read: $(tr '\n' ' ' <"$work/window.txt"))"
}

wine "$install_dir\\Korbalind.exe" "$(windows_path "$work/sample.dld")" >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
title="^\\[MIRVANE ${version//./\\.}\\]\$"
window=$(timeout 60 xdotool search --sync --name "$title" | head -n1) ||
    fail "the window did not appear ($(cat "$work/window.log"))"
# Keys sent before the window has painted its first state may be lost on a busy machine.
wait_on_screen 'sample\.d.d' # the file Korbalind.exe was started with
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Tab Return # focus starts on Open: Tab reaches Start, Enter presses it
wait_completed 1
cmp -s "$work/sample.dld" "$work/received.dld" || fail "the receiver got another image"
wait_on_screen "Update Success!" # the receiver ends before the window has painted its verdict
[ -z "$screenshot" ] || cp "$work/window.png" "$screenshot"
ok "Start pressed with Tab and Enter: the receiver got the image byte for byte; \"Update Success!\" on screen"

# The simulator keeps the pseudo-terminal open itself; any other holder has the port.
holders() {
    find /proc/[0-9]*/fd -lname "$pty" 2>/dev/null | cut -d/ -f3 | sort -u | grep -vx "$sim_pid" || true
}
[ -n "$(holders)" ] || fail "no process holds COM1 ($pty) while the window waits for a receiver"
wmctrl -i -c "$window"
for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$window_pid" 2>/dev/null && fail "the window manager's close did not end Korbalind.exe"
[ -z "$(holders)" ] || fail "COM1 ($pty) is still open after the close: $(holders)"
ok "the window manager's close ended Korbalind.exe and freed COM1"

# The installed command line, on a receiver of its own at COM2.
"$SIM" --link "$WINEPREFIX/serial/com2" --save "$work/received2.dld" >"$work/sim2.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$WINEPREFIX/serial/com2" ] && break; sleep 0.1; done
wine "$install_dir\\korbalind-cli.exe" download --port COM.02 "$(windows_path "$work/sample.dld")" \
    >"$work/cli.log" 2>&1 || fail "the installed korbalind-cli.exe: $(tail -n 3 "$work/cli.log")"
cmp -s "$work/sample.dld" "$work/received2.dld" || fail "the receiver got another image from the CLI"
ok "the installed korbalind-cli.exe downloads the image byte for byte"

# While the window runs, neither an upgrade nor the uninstaller may touch the folder: both
# must fail and leave every file and the registration as they were.
wine "$install_dir\\Korbalind.exe" >"$work/window2.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
timeout 60 xdotool search --sync --name "$title" >/dev/null ||
    fail "the window did not appear again ($(cat "$work/window2.log"))"
# _?= keeps the uninstaller in place so that its exit code is its own; NSIS reads it only unquoted, so
# the folder is named by its short name (no space).
snapshot() { (cd "$program_files" && find . -type f -printf '%p %s %T@\n' | sort); }
before_running=$(snapshot)
code=0
wine "$setup" /S >/dev/null 2>&1 || code=$?
[ "$code" -ne 0 ] || fail "the installer run over the running window exited with 0"
install_code=$code
[ "$(snapshot)" = "$before_running" ] || fail "the installer run over the running window changed files"
code=0
short_name=$(wine cmd /c 'dir /x C:\' 2>/dev/null | tr -d '\r' |
    sed -nE 's/.*<DIR> +([^ ]+) +Program Files$/\1/p')
[ -n "$short_name" ] || fail "no short name for C:\\Program Files"
short_dir="C:\\$short_name\\Korbalind"
wine "$short_dir\\uninstall.exe" /S "_?=$short_dir" >/dev/null 2>&1 || code=$?
[ "$code" -ne 0 ] || fail "the uninstaller run beside the running window exited with 0"
[ "$(snapshot)" = "$before_running" ] || fail "the uninstaller run beside the running window removed files"
expect_value "$uninstall_key" InstallLocation "$install_dir"
[ -f "$shortcut" ] || fail "the uninstaller run beside the running window removed the Start-menu entry"
kill -0 "$window_pid" 2>/dev/null || fail "the window ended while the installer ran"
wmctrl -i -c "$(xdotool search --name "$title" | head -n1)"
for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$window_pid" 2>/dev/null && fail "the window manager's close did not end Korbalind.exe"
/usr/lib/wine/wineserver -w
ok "while the window runs, the installer (exit $install_code) and the uninstaller (exit $code) refuse and change nothing"

# --- an install into another folder -----------------------------------------------------
# The old folder's install is removed first, so one copy stays with one registration.
other_dir='C:\Korbalind2'
other_files="$WINEPREFIX/drive_c/Korbalind2"
wine "$setup" /S "/D=$other_dir" || fail "the installer into $other_dir exited with $?"
/usr/lib/wine/wineserver -w
[ ! -e "$program_files" ] || fail "the install in $install_dir stayed beside $other_dir: $(ls -A "$program_files")"
for f in Korbalind.exe korbalind-cli.exe uninstall.exe; do
    [ -f "$other_files/$f" ] || fail "$f is not in $other_dir"
done
expect_value "$uninstall_key" InstallLocation "$other_dir"
expect_value "$uninstall_key" QuietUninstallString "\"$other_dir\\uninstall.exe\" /S"
ok "an install into $other_dir removed the one in $install_dir first; one registration"
program_files=$other_files
install_dir=$other_dir

# --- uninstall ------------------------------------------------------------------------
# The uninstaller copies itself away and runs from there, so its end is the prefix's.
wine "$install_dir\\uninstall.exe" /S || fail "the uninstaller exited with $?"
/usr/lib/wine/wineserver -w
[ ! -e "$program_files" ] || fail "left behind: $(ls -A "$program_files")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left behind"
for key in "$uninstall_key" 'HKLM\Software\Classes\Korbalind.dld' 'HKLM\Software\Classes\.dld'; do
    ! wine reg query "$key" >/dev/null 2>&1 || fail "the key $key is left behind"
done
files_after=$(cd "$WINEPREFIX/drive_c" && find . -path ./users -prune -o -print | sort)
[ "$files_before" = "$files_after" ] ||
    fail "the uninstaller left files behind: $(comm -13 <(echo "$files_before") <(echo "$files_after"))"
ok "uninstalled with /S: no file, shortcut or registry key left behind"

# --- the command line on PATH -----------------------------------------------------------
# Off unless chosen; /PATH appends the folder once, the uninstaller takes out that entry
# and no other (a neighbour whose name starts with ours stays whole); a PATH longer than
# the installer's strings is left as it is, never cut or replaced.
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
install_dir='C:\Program Files\Korbalind'
system_path() { reg_value "$env_key" Path; }
set_system_path() { wine reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1; }
install() { wine "$setup" /S "$@" || fail "the installer ($*) exited with $?"; /usr/lib/wine/wineserver -w; }
uninstall() {
    wine "$install_dir\\uninstall.exe" /S || fail "the uninstaller exited with $?"
    /usr/lib/wine/wineserver -w
}
path_before=$(system_path)
[ -n "$path_before" ] || fail "the prefix has no system PATH to start from"
install
[ "$(system_path)" = "$path_before" ] || fail "an install without /PATH changed PATH to '$(system_path)'"
uninstall
[ "$(system_path)" = "$path_before" ] || fail "an uninstall of an install without /PATH changed PATH"
neighbour="$install_dir\\tools"
set_system_path "$path_before;$neighbour"
install /PATH
install /PATH
[ "$(system_path)" = "$path_before;$neighbour;$install_dir" ] ||
    fail "after two installs with /PATH, PATH is '$(system_path)'"
wine cmd /c 'korbalind-cli --version' 2>/dev/null | grep -q "$version" ||
    fail "korbalind-cli does not run from PATH"
uninstall
[ "$(system_path)" = "$path_before;$neighbour" ] ||
    fail "the uninstaller left PATH '$(system_path)', not '$path_before;$neighbour'"
ok "/PATH puts $install_dir on PATH once, korbalind-cli runs from it; the uninstaller takes out that entry only; an install without /PATH leaves PATH alone"
long_path="$path_before$(printf ';C:\\Tools\\entry%04d' $(seq 1 100))"
set_system_path "$long_path"
install /PATH
[ "$(system_path)" = "$long_path" ] || fail "an install with /PATH changed a PATH of ${#long_path} characters"
uninstall
[ "$(system_path)" = "$long_path" ] || fail "the uninstaller changed a PATH of ${#long_path} characters"
set_system_path "$path_before"
ok "a PATH of ${#long_path} characters, too long for the installer, is left as it is"
