#!/usr/bin/env bash
# Builds and runs the FTP transfer benchmark: our client and curl download and
# upload the same file from the same vsftpd on loopback, in one run.
# QUORVANDEL_FTP_BENCH_MIB sets the file size (default 1024 MiB); QUORVANDEL_FTP_BENCH_TLS=1
# runs every transfer over explicit TLS.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${QUORVANDEL_BUILD_DIR:-build}-bench"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANDEL_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" --target ftp_transfer_bench
exec "$dir/ftp_transfer_bench" "$@"
