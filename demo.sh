#!/usr/bin/env bash
# Builds kvel and starts the bundled demo application in this terminal.
# It runs in build/demo, a copy of examples/demo: the demo makes its tables
# there on its first run and keeps the user's changes from run to run; delete
# build/demo to start again from the rows of demo.txt. The source tree stays
# as it is, so the scenario tests never meet a user's data.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kvel demo_description

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo.sh: run it in a terminal (kvel needs one to show its 25x80 screen)" >&2
  exit 2
fi
read -r rows cols < <(stty size)
if [ "${rows:-0}" -lt 25 ] || [ "${cols:-0}" -lt 80 ]; then
  echo "demo.sh: the terminal is ${cols}x${rows}; make it at least 80x25 and run ./demo.sh again" >&2
  exit 2
fi
echo "Starting the kvel demo. To leave: Esc in the main menu (or its item \"Выход\"); Esc goes back from every screen."
sleep 2
mkdir -p build/demo
cp examples/demo/offset.* examples/demo/control.* examples/demo/kart.ods examples/demo/kart.bas build/demo/
cd build/demo && exec ../app/kvel "$@"
