#!/usr/bin/env bash
# The closing note of `make install`: where k70-render went, how to reach it if that
# folder is not on PATH, and how long the install took.
#   scripts/install-note.sh BIN_DIR START_EPOCH_SECONDS
set -euo pipefail
bin=$1
started=$2
echo
echo "k70-render is in $bin (its manual page: man k70-render)."
case ":$PATH:" in
  *":$bin:"*) ;;
  *)
    echo "$bin is not on your PATH. To run k70-render by its name, add it for this shell:"
    echo "  export PATH=\"$bin:\$PATH\""
    echo "and for every new one, add the same line to ~/.profile (or ~/.bashrc)."
    ;;
esac
secs=$(( $(date +%s) - started ))
printf 'make install took %d min %02d s.\n' $((secs / 60)) $((secs % 60))
