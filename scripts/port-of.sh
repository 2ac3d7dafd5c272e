# Sourced by the scripts that start a server printing "PORT <n>" on its
# first line (the test gateway, the sim host).
#   port_of FILE PID [SECONDS]
# Prints the port once FILE has that line; fails when the process PID ended
# first or after SECONDS (10) without it.
port_of() {
  local file="$1" pid="$2" tries=$(( ${3:-10} * 10 )) port
  for _ in $(seq "$tries"); do
    port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$file" | head -1)"
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
