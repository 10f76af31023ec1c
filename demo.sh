#!/usr/bin/env bash
# Installs what is missing, builds, starts a local nginx on loopback and
# fetches and sends files through the quarry command-line tool.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

tests/servers/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target quarry_cli >/dev/null
Q=$ROOT/build/tools/quarry

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

WORK=$(mktemp -d /tmp/quarry-demo.XXXXXX)
chmod 755 "$WORK"  # the server's workers run as nobody
SERVER=$WORK/nginx
cleanup() {
  tests/servers/nginx.sh stop "$SERVER" >/dev/null 2>&1 || true
  tests/servers/vsftpd.sh stop "$WORK/vsftpd" >/dev/null 2>&1 || true
  tests/servers/tftpd.sh stop "$WORK/tftpd" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

HTTP_PORT=$(free_port)
HTTPS_PORT=$(free_port)
tests/servers/nginx.sh start "$SERVER" "$HTTP_PORT" "$HTTPS_PORT" "$(free_port)" >/dev/null
BASE=http://127.0.0.1:$HTTP_PORT

step() { printf '\n== %s\n$ %s\n' "$1" "${*:2}"; "${@:2}"; }

echo "libquarry demo: $($Q version), nginx on 127.0.0.1:$HTTP_PORT"

step "stream a file to standard output" \
  "$Q" get "$BASE/files/hello.txt"

step "download a 1 MiB file (the size limit raised to 4 MiB)" \
  "$Q" get "$BASE/files/1M.bin" -o "$WORK/1M.bin" --set max_file_size=4194304
cmp "$SERVER/www/files/1M.bin" "$WORK/1M.bin" && echo "identical to the server's copy"

step "follow a redirect" \
  "$Q" get "$BASE/r301" -o "$WORK/redirected.txt"
cat "$WORK/redirected.txt"

step "Basic authentication" \
  "$Q" get "$BASE/private/secret.txt" --user user1 --password pass1

printf 'uploaded by quarry at %s\n' "$(date -u +%FT%TZ)" > "$WORK/note.txt"
step "upload by PUT (WebDAV)" \
  "$Q" put "$WORK/note.txt" "$BASE/upload/note.txt" --put
step "fetch the upload back" \
  "$Q" get "$BASE/upload/note.txt"

step "https download, verified against the demo CA (the default trust is /etc/ssl/certs)" \
  "$Q" get "https://localhost:$HTTPS_PORT/whoami" --set ssl_ca_path="$SERVER/pki/cadir"
step "https with a client certificate" \
  "$Q" get "https://localhost:$HTTPS_PORT/whoami" --set ssl_ca_path="$SERVER/pki/cadir" \
  --cert "$SERVER/pki/client.pem"
printf '\n== the demo CA is not in the system trust store, so by default the server is refused\n$ %s\n' \
  "$Q get https://localhost:$HTTPS_PORT/files/hello.txt"
"$Q" get "https://localhost:$HTTPS_PORT/files/hello.txt" || echo "(exit status $?)"
step "--insecure skips the checks" \
  "$Q" get "https://localhost:$HTTPS_PORT/files/hello.txt" --insecure

printf '\n== a missing file is reported with its result code\n$ %s\n' "$Q get $BASE/files/missing.txt"
"$Q" get "$BASE/files/missing.txt" -o "$WORK/missing.txt" || echo "(exit status $?)"

# FTP: a loopback vsftpd (anonymous reads pub/, ftpuser/ftppass writes its home).
FTP_PORT=$(free_port)
PASV_MIN=$(python3 -c 'import random; print(random.randrange(20000, 31000))')
tests/servers/vsftpd.sh start "$WORK/vsftpd" "$FTP_PORT" "$(free_port)" "$PASV_MIN" "$((PASV_MIN + 9))" >/dev/null
FTP=ftp://127.0.0.1:$FTP_PORT
echo
echo "vsftpd on 127.0.0.1:$FTP_PORT, passive ports $PASV_MIN-$((PASV_MIN + 9))"

step "FTP: stream a file anonymously" \
  "$Q" get "$FTP/pub/readme.txt"

head -c 2097152 /dev/urandom > "$WORK/vsftpd/anon/pub/2M.bin"
step "FTP: download 2 MiB (the size limit raised to 4 MiB)" \
  "$Q" get "$FTP/pub/2M.bin" -o "$WORK/2M.bin" --set max_file_size=4194304
cmp "$WORK/vsftpd/anon/pub/2M.bin" "$WORK/2M.bin" && echo "identical to the server's copy"

printf 'first line\n' > "$WORK/ftp-note.txt"
step "FTP: store a file as a local user (login in the URL)" \
  "$Q" put "$WORK/ftp-note.txt" "ftp://ftpuser:ftppass@127.0.0.1:$FTP_PORT/" --store
printf 'second line\n' > "$WORK/ftp-note.txt"
step "FTP: append to it" \
  "$Q" put "$WORK/ftp-note.txt" "ftp://ftpuser:ftppass@127.0.0.1:$FTP_PORT/" --append
step "FTP: fetch it back" \
  "$Q" get "$FTP/ftp-note.txt" --user ftpuser --password ftppass

printf "\n== FTP: over the size limit with --limit-mode 2 the upload stops\n"
  "$Q" put "$WORK/ftp-note.txt" "ftp://ftpuser:ftppass@127.0.0.1:$FTP_PORT/" --append \
  --limit-mode 2 --set max_file_size=16 || echo "(exit status $?)"
# Distinctive ring: a G.711 mu-law WAV made by sox, fetched by name (127.0.0.1
# would only carry a ring name) into /tmp/<md5 of the URL>.wav; the second call
# finds it there and sends nothing.
RING_URL=http://localhost:$HTTP_PORT/files/ring-$$.wav
RING_CACHE=/tmp/$(printf %s "$RING_URL" | md5sum | cut -c1-32).wav
trap 'rm -f "$RING_CACHE"; cleanup' EXIT
sox -n -r 8000 -c 1 -e mu-law "$SERVER/www/files/ring-$$.wav" synth 1 sine 440
requests() {
  sleep 0.2  # nginx logs a request once its response is out
  echo "requests for the file so far: $(grep -c "GET /files/ring-$$.wav " "$SERVER/logs/access.log")"
}
step "distinctive ring: fetch the WAV file (cached as $RING_CACHE)" \
  "$Q" ring "$RING_URL" Bellcore-dr2
requests
step "distinctive ring: the second call is a cache hit" \
  "$Q" ring "$RING_URL" Bellcore-dr2
requests
step "distinctive ring by name only" \
  "$Q" ring "" Bellcore-dr2
# TFTP: tftpd-hpa on loopback (block size 1432, uploads of new files).
TFTP_PORT=$(free_port)
TFTP6_PORT=$(free_port)
tests/servers/tftpd.sh start "$WORK/tftpd" "$TFTP_PORT" "$TFTP6_PORT" >/dev/null
TFTP=tftp://127.0.0.1:$TFTP_PORT
echo
echo "tftpd-hpa on udp 127.0.0.1:$TFTP_PORT and [::1]:$TFTP6_PORT"

step "TFTP: stream a file to standard output" \
  "$Q" get "$TFTP/hello.txt"

step "TFTP: a URL without a scheme is a TFTP one" \
  "$Q" get "127.0.0.1:$TFTP_PORT/hello.txt"

step "TFTP: download a 3 MB file with 1432-byte blocks" \
  "$Q" get "$TFTP/3M.bin" -o "$WORK/3M.bin" --set max_file_size=4194304
cmp "$WORK/tftpd/root/3M.bin" "$WORK/3M.bin" && echo "identical to the server's copy"

if [ "$(cat "$WORK/tftpd/ipv6")" = yes ]; then
  step "TFTP over IPv6" \
    "$Q" get "tftp://[::1]:$TFTP6_PORT/hello.txt" --set ipv6_enable=1
fi

head -c 100000 /dev/urandom > "$WORK/tftp-up.bin"
step "TFTP: upload into the server's directory (the local file's name is kept)" \
  "$Q" put "$WORK/tftp-up.bin" "$TFTP/"
# The server may still be writing the last block when the client is done.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  cmp -s "$WORK/tftp-up.bin" "$WORK/tftpd/root/tftp-up.bin" && break
  sleep 0.1
done
cmp "$WORK/tftp-up.bin" "$WORK/tftpd/root/tftp-up.bin" && echo "stored identical"

SILENT=tftp://127.0.0.1:$(free_port)/x
printf '\n== TFTP: nothing answers (reported after 3 s)\n$ %s\n' "$Q get $SILENT -o $WORK/x"
"$Q" get "$SILENT" -o "$WORK/x" || echo "(exit status $?)"
TRUST=$WORK/trust
step "install the server's CA into a trusted CA store" \
  "$Q" cert install "$SERVER/pki/ca.crt" --trust "$TRUST"
step "list the store" \
  "$Q" cert list --trust "$TRUST"
step "verify the server's certificate against the store" \
  "$Q" cert verify "$SERVER/pki/server.crt" --trust "$TRUST"
step "https download trusting that store only" \
  "$Q" get "https://localhost:$HTTPS_PORT/files/hello.txt" --set ssl_ca_path="$TRUST/ca/"

echo
echo "demo finished"
