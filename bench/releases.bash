# What the benches that update one release into the next share, sourced by bench/real-releases
# and bench/many-files: Debian's packages of two releases of a game, a local nginx serving
# $work/site, a proxy of the bench's own that counts
# the bytes of the answers, the files one release changes, and zsync and rsync updating those
# files side by side with the launcher. Set before: work (a fresh folder), old and new (the two
# releases' folders), proxy (cutting-proxy).

source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/servers.bash"

# Downloads Debian packages (PACKAGE=VERSION) of Debian 12 and 13 into the folder $1, with a
# source list and apt state of their own there; the mirror is the one the machine's apt uses,
# from either form of its source list.
fetch_debian_packages() {
  local cache=$1 mirror state=$1/apt
  shift
  mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [[ -n $mirror ]] || { echo "bench: no Debian mirror in the machine's apt sources" >&2; exit 1; }
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
    "$mirror" bookworm "$mirror" trixie >"$state/sources.list"
  local options=(-o "Dir::Etc::SourceList=$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update
  (cd "$cache" && apt-get "${options[@]}" -qq download "$@")
}

# Starts nginx on $port serving $work/site, its access log (with when each request ended and how
# long it took) in $work/logs/access.log; the proxy is to listen on $proxy_port. As a CDN can, it
# sends whole files compressed to a client that asks for that (ranges always plain).
start_site() {
  read -r port proxy_port < <(free_ports 2)
  mkdir -p "$work/site"
  printf '  log_format timed "$msec $request_time $request_uri";\n  server { listen 127.0.0.1:%s; root %s; access_log %s timed; gzip_types *; }\n' \
    "$port" "$work/site" "$work/logs/access.log" >"$work/servers.conf"
  tests/support/nginx-site config "$work" "$work/servers.conf"
  nginx -p "$work/" -c "$work/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  proxy_pid=
  trap 'kill $nginx_pid $proxy_pid 2>/dev/null; wait 2>/dev/null || true' EXIT
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
}

# Counts the bytes of every answer it passes until stopped; prints their sum.
start_counting() {
  "$proxy" "$proxy_port" "$port" $((1 << 40)) >"$work/proxy.log" &
  proxy_pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$proxy_port/"; do sleep 0.1; done
  # The probe's own connection is the first counted; it is left out.
  until grep -q '^passed' "$work/proxy.log"; do sleep 0.1; done
}
stop_counting() {
  # The proxy counts a connection's bytes when it closes, just after its client ends.
  sleep 0.3
  kill "$proxy_pid"
  wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=
  awk '/^passed/ && ++n > 1 { s += $2 } END { print s + 0 }' "$work/proxy.log"
}
seconds_of() { awk -F'[ =]' '{ for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1) }'; }
peak_of() { awk -F'[ =]' '{ for (i = 1; i < NF; i++) if ($i == "peak_above_idle_kib") print $(i + 1) }'; }
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }

# The files of the new release ($work/files) and those the update has work for, changed or new
# ($work/to-update), with update_bytes (their bytes) and kept_bytes (the bytes of those the old
# release has).
list_updates() {
  (cd "$new" && find . -type f | sed 's|^\./||' | sort) >"$work/files"
  # rsync's own comparison of every file's bytes, in one process (links, which no release
  # carries, left out).
  rsync -rcn --out-format='%n' "$new/" "$old/" | grep -v -e '/$' -e '^skipping non-regular file' | sort >"$work/to-update"
  update_bytes=$(cd "$new" && xargs -d '\n' stat -c %s <"$work/to-update" | awk '{ s += $1 } END { print s + 0 }')
  kept_bytes=$(cd "$new" && while read -r file; do
    if [[ -f $old/$file ]]; then stat -c %s "$file"; fi
  done <"$work/to-update" | awk '{ s += $1 } END { print s + 0 }')
}

# Whether the folder holds every file of the new release with its bytes.
same_files() {
  [[ -z $(rsync -rcn --out-format='%n' "$new/" "$1/" | grep -v -e '/$' -e '^skipping non-regular file') ]]
}

# A row: bytes fetched, their share of all the files to update and of those the old release has
# (what the new ones cost, their whole size, taken off), time and peak memory.
row() {
  awk -v what="$1" -v bytes="$2" -v all="$update_bytes" -v kept="$kept_bytes" -v seconds="$3" -v kib="$4" \
    'BEGIN { printf "  %-34s fetched %7.2f MB (%5.1f %% of all, %5.1f %% of those it has)   %6.2f s   peak %6.1f MiB\n",
               what, bytes / 1e6, 100 * bytes / all, 100 * (bytes - (all - kept)) / (kept > 0 ? kept : 1), seconds, kib / 1024 }'
}

# zsync: each file to update, with the old one (if any) as its seed, its .zsync made with
# zsyncmake's defaults and fetched through the counting proxy. Prints its row; sets zsync_bytes.
zsync_row() {
  local zsync_site=$work/site/zsync file seed kib start end peak=0
  mkdir -p "$zsync_site"
  while read -r file; do
    mkdir -p "$zsync_site/$(dirname "$file")"
    cp "$new/$file" "$zsync_site/$file"
    (cd "$zsync_site/$(dirname "$file")" && zsyncmake -u "$(basename "$file")" -o "$(basename "$file").zsync" "$(basename "$file")" >/dev/null 2>&1)
  done <"$work/to-update"
  rm -rf "$work/zsync-out"
  mkdir -p "$work/zsync-out"
  sync
  start_counting
  start=$(date +%s.%N)
  while read -r file; do
    seed=()
    [[ -f $old/$file ]] && seed=(-i "$old/$file")
    mkdir -p "$work/zsync-out/$(dirname "$file")"
    /usr/bin/time -f '%M' -o "$work/zsync.peak" zsync -q "${seed[@]}" -o "$work/zsync-out/$file" \
      "http://127.0.0.1:$proxy_port/zsync/$file.zsync" >/dev/null 2>&1
    kib=$(tail -1 "$work/zsync.peak")
    if ((kib > peak)); then peak=$kib; fi
  done <"$work/to-update"
  end=$(date +%s.%N)
  zsync_bytes=$(stop_counting)
  while read -r file; do
    cmp -s "$work/zsync-out/$file" "$new/$file" || { echo "bench: zsync did not give $file" >&2; exit 1; }
  done <"$work/to-update"
  row "zsync (its default blocks)" "$zsync_bytes" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$peak"
  rm -rf "$work/zsync-out" "$zsync_site"
}

# rsync: the files to update sent over the old ones; what it sends besides matches is literal data.
rsync_rows() {
  local block start end stats literal
  for block in 2048 65536; do
    rm -rf "$work/rsync-out"
    cp -a "$old" "$work/rsync-out"
    sync
    start=$(date +%s.%N)
    stats=$( { /usr/bin/time -f 'peak %M' rsync -a --no-whole-file -B "$block" --stats --files-from="$work/to-update" \
      "$new/" "$work/rsync-out/"; } 2>&1)
    end=$(date +%s.%N)
    literal=$(echo "$stats" | sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' | tr -d ,)
    row "rsync -B $block (literal data)" "$literal" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
      "$(echo "$stats" | sed -n 's/^peak //p')"
  done
  rm -rf "$work/rsync-out"
}
