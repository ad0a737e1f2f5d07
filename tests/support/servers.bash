# Shared by the scripts that start the tests' servers (source it). A port found free may be
# taken by another program before the server binds it, and then something answers on it that is
# not this server: a server counts as started only once it says so itself, and one that ended
# first because a port was taken is started again on new ports.

# A port nothing listened on a moment ago, from the range no system hands out on its own.
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# free_ports N: N distinct ports, each free a moment ago, on one line.
free_ports() {
  local ports=() port
  while ((${#ports[@]} < $1)); do
    port=$(free_port)
    [[ " ${ports[*]} " == *" $port "* ]] || ports+=("$port")
  done
  echo "${ports[*]}"
}

# started PID SECONDS COMMAND...: waits until COMMAND succeeds while the process PID runs; fails
# when the process ends first or SECONDS pass.
started() {
  local pid=$1 deadline=$((SECONDS + $2))
  shift 2
  until "$@"; do
    if ((SECONDS >= deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
}
