# Each port's transfer rate against the lock-step limit (-v limit=BYTES_PER_SECOND), from
# korbalind-cli's --json events: from its "Transfer..." to its "Transfer Success!", with the
# payload bytes of its last progress event. Prints "<port> <ratio>" lines, then "min <ratio>".
function field(name,   m) {
    if (match($0, "\"" name "\":")) {
        m = substr($0, RSTART + length(name) + 3); sub(/^"/, "", m); sub(/[",}].*/, "", m)
        return m
    }
    return ""
}
function seconds(t) { return substr(t, 12, 2) * 3600 + substr(t, 15, 2) * 60 + substr(t, 18, 6) }
{ port = field("port"); sub(/.*\//, "", port) }
field("text") == "Transfer..." { begun[port] = seconds(field("time")) }
field("event") == "progress" { done[port] = field("done") }
field("event") == "pass_end" && field("succeeded") != "true" { print port, "failed:", field("result") }
field("text") == "Transfer Success!" {
    took = seconds(field("time")) - begun[port]; if (took < 0) took += 86400
    r = done[port] / took / limit; printf "%s %.4f\n", port, r
    if (min == "" || r < min) min = r
}
END { printf "min %.4f\n", min }
