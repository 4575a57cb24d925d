#!/usr/bin/env bash
# Builds kvel and starts the bundled demo application in this terminal.
# The demo makes its tables in examples/demo on its first run; delete them
# (git clean -X examples/demo) to start again from the rows of demo.txt.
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
cd examples/demo && exec ../../build/app/kvel "$@"
