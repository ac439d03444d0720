#!/usr/bin/env bash
# The real program in a network namespace of its own (loopback only), asked the way a hostile
# peer and hostile browsers on the LAN would, from two source addresses of loopback: uploads
# that name 10^12 one-byte chunks, guessed pickup codes, and two browsers racing for a one-time
# share, one of which breaks its download off. The program must answer each at once, stay
# small, and still answer /api/v1/info afterwards.
#
# Usage: hostile_browsers_test.sh PROGRAM   (needs root for the namespace; exits 77 without)
set -euo pipefail

program=${1:?usage: hostile_browsers_test.sh PROGRAM}

if [[ ${2:-} != --inside ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: a network namespace of its own needs root"
    exit 77
  fi
  if ! unshare --net true 2>/dev/null; then
    echo "skipped: cannot create a network namespace here"
    exit 77
  fi
  exec unshare --net -- bash "$0" "$program" --inside
fi

# ---- inside the namespace ----
ip link set lo up
# Local ports come from this range: with 38888 outside it, no client socket can take the
# program's port before it listens.
echo "40000 60999" > /proc/sys/net/ipv4/ip_local_port_range

work=$(mktemp -d)
program_pid=
cleanup() {
  if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS VELMAREN_STATISTICS_BASE_URL VELMAREN_STATISTICS_APP_ID

base=http://127.0.0.1:38888
guesser=127.0.0.2   # a second source address on loopback
failures=0
pass() { echo "ok - $1"; }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1 (got '$2', want '$3')"; fi
}
contains() {  # contains DESCRIPTION TEXT PART
  if [[ $2 == *"$3"* ]]; then pass "$1"; else fail "$1 ('$2' lacks '$3')"; fi
}

start_program() {
  "$program" > "$work/program.log" 2>&1 &
  program_pid=$!
  for _ in $(seq 1 200); do
    if curl -s --max-time 2 -o /dev/null "$base/api/v1/info"; then return 0; fi
    if ! kill -0 "$program_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "the program did not start:"; cat "$work/program.log"
  exit 1
}
stop_program() {
  kill -TERM "$program_pid"
  wait "$program_pid"
  program_pid=
}
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status"; }

# One request: "<status> <body>" (body without its line ends).
ask() {  # ask [curl options...] URL
  local body status
  body=$(mktemp -p "$work")
  status=$(curl -s --max-time 10 -o "$body" -w '%{http_code}' "$@" || true)
  echo "$status $(tr -d '\r\n' < "$body")"
  rm -f "$body"
}

# ---- a database with a bound peer, two shares, and plain chunks allowed ----
start_program
stop_program
database=$(find "$HOME/.local/share" -name velmaren.db | head -n 1)
[[ -n $database ]] || { echo "no database was made"; exit 1; }
mkdir -p "$work/shared"
printf 'a small shared file\n' > "$work/shared/small.txt"
head -c $((32 * 1024 * 1024)) /dev/urandom > "$work/shared/once.bin"
python3 - "$database" "$work/shared" <<'EOF'
import os, sqlite3, sys, time
db, shared = sys.argv[1], sys.argv[2]
now = int(time.time() * 1000)
c = sqlite3.connect(db)
c.execute("INSERT INTO devices (id, name, created_at, updated_at) VALUES ('device-peer', 'Peer', ?, ?)", (now, now))
c.execute("INSERT INTO settings (id, key, value, created_at, updated_at) "
          "VALUES ('setting-insecure', 'set-allow-insecure-data', 'true', ?, ?)", (now, now))
for file_id, name, share, one_time in (("file_small", "small.txt", "k2m9", 0), ("file_once", "once.bin", "w7pq", 1)):
    path = os.path.join(shared, name)
    c.execute("INSERT INTO files (id, path, name, size, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
              (file_id, path, name, os.path.getsize(path), now, now))
    c.execute("INSERT INTO shared_files (id, file_id, one_time, download_count, active, require_approval, "
              "created_at, updated_at) VALUES (?, ?, ?, 0, 1, 0, ?, ?)", (share, file_id, one_time, now, now))
c.commit()
EOF
start_program

# ---- 10^12 one-byte chunks: refused at once, no memory grows ----
peak_before=$(peak_kib)
zeros=$(printf '0%.0s' $(seq 1 64))
upload=(-H 'X-File-Name: huge.bin' -H 'X-File-Size: 1000000000000' -H 'X-Transfer-Id: t-hostile'
        -H 'X-Source-Device-Id: device-peer' -H 'X-Chunk-Size: 1' -H 'X-Chunk-Count: 1000000000000')
reply=$(ask -X POST "${upload[@]}" -H "X-File-Sha256: $zeros" --data-binary '' "$base/api/v1/files/finish")
check "a finish of 10^12 one-byte chunks is refused" "${reply%% *}" 400
contains "its refusal names the finish headers" "$reply" '"message":"invalid finish headers"'
x_digest=$(printf 'x' | sha256sum | cut -d' ' -f1)
reply=$(ask -X POST "${upload[@]}" -H 'X-Chunk-Index: 0' -H 'X-Chunk-Offset: 0' -H 'X-Chunk-Plain-Size: 1' \
  -H "X-Chunk-Sha256: $x_digest" -H 'Content-Type: application/octet-stream' --data-binary 'x' \
  "$base/api/v1/files/chunk")
check "a chunk of 10^12 one-byte chunks is refused" "${reply%% *}" 400
contains "its refusal names the chunk headers" "$reply" '"message":"invalid chunk headers"'
reply=$(ask "$base/api/v1/files/offset?transferId=t-hostile&deviceId=device-peer&fileSize=1000000000000&chunkSize=1&chunkCount=1000000000000")
check "a resume query of 10^12 one-byte chunks is answered" "${reply%% *}" 200
contains "with the default chunk size and its count" "$reply" '"chunkCount":238419,"chunkSize":4194304'
peak_after=$(peak_kib)
if (( peak_after - peak_before < 32 * 1024 )); then
  pass "the program's peak memory grew by $((peak_after - peak_before)) KiB"
else
  fail "the program's peak memory grew by $((peak_after - peak_before)) KiB"
fi

# ---- guessed pickup codes, from the second address ----
reply=$(ask --interface "$guesser" "$base/s/info?code=9")
check "a one-letter code finds nothing" "${reply%% *}" 404
reply=$(ask --interface "$guesser" "$base/s/info?code=2m9")
check "a three-letter code finds nothing" "${reply%% *}" 404
for code in aaaa bbbb cccc dddd eeee ffff gggg hhhh; do
  reply=$(ask --interface "$guesser" "$base/s/submit?code=$code")
  [[ ${reply%% *} == 404 ]] || fail "unknown code $code: $reply"
done
reply=$(ask --interface "$guesser" "$base/s/info?code=k2m9")
check "the eleventh lookup of the guessing address is refused" "${reply%% *}" 429
contains "as RATE_LIMITED" "$reply" '"code":"RATE_LIMITED"'
reply=$(ask --interface "$guesser" "$base/s/k2m9")
check "the guessing address gets the share page refused too" "${reply%% *}" 429
reply=$(ask "$base/s/info?code=k2m9")
check "the right code from the first address is served" "${reply%% *}" 200
contains "with the file" "$reply" '"fileName":"small.txt"'

# ---- a one-time share claimed twice at once ----
ask "$base/s/submit?code=w7pq" > "$work/claim-1" &
first_claim=$!
ask "$base/s/submit?code=w7pq" > "$work/claim-2" &
wait "$first_claim" $!
claims=$(cat "$work/claim-1" "$work/claim-2")
given=$(grep -c '"status":"download"' <<< "$claims" || true)
refused=$(grep -c '^410 .*"code":"SHARE_EXPIRED"' <<< "$claims" || true)
check "two claims at once get one token" "$given" 1
check "and one refusal" "$refused" 1
token=$(grep -o '"downloadToken":"[^"]*"' <<< "$claims" | cut -d'"' -f4)

# The browser breaks its download off after the first bytes; the same token then brings the
# whole file.
python3 - "$token" <<'EOF'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.connect(("127.0.0.1", 38888))
s.sendall(("GET /s/dl/%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % sys.argv[1]).encode())
got = s.recv(65536)
assert got.startswith(b"HTTP/1.1 200"), got[:80]
s.close()
EOF
reply=$(ask "$base/s/submit?code=w7pq")
check "a claim after the break is still refused" "${reply%% *}" 410
status=
for _ in $(seq 1 50); do
  status=$(curl -s --max-time 30 -o "$work/once.bin" -w '%{http_code}' "$base/s/dl/$token" || true)
  [[ $status == 200 ]] && break
  sleep 0.1
done
check "the broken-off download is retried with its token" "$status" 200
check "and brings the whole file" "$(sha256sum < "$work/once.bin")" "$(sha256sum < "$work/shared/once.bin")"
reply=
for _ in $(seq 1 50); do
  reply=$(ask "$base/s/info?code=w7pq")
  [[ ${reply%% *} == 403 ]] && break
  sleep 0.1
done
contains "after the whole download the share is off" "$reply" '"code":"SHARE_INACTIVE"'

# ---- the program is still there ----
reply=$(ask "$base/api/v1/info")
check "the program answers /api/v1/info afterwards" "${reply%% *}" 200
contains "with its device" "$reply" '"id":"device-'
stop_program

if (( failures > 0 )); then
  echo "$failures check(s) failed; the program's log:"
  cat "$work/program.log"
  exit 1
fi
echo "all checks passed"
