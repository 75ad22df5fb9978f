#!/usr/bin/env bash
# rf64_past_4gib.sh BUILD_DIR [WORK_DIR]: renders 3 h 07 min of 48 kHz stereo
# (a sparse 16-bit input: no disk, no time to make) through the built
# clap_host into a 32-bit float file of 4.3 GB, more than a RIFF header can
# count, and checks that the file is RF64 with sizes true to its length and
# that clap_host reads every frame of it back. Takes minutes and 4.3 GB of
# disk in WORK_DIR (default: a new folder under TMPDIR, removed at the end).
set -euo pipefail
build=$(CDPATH= cd -- "$1" && pwd)
work=${2:-$(mktemp -d)}
[[ -n ${2:-} ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
host=$build/bin/clap_host
plugin=$build/plugins/vantrel-pro.clap
frames=538560000  # 11220 s at 48 kHz: 4,308,480,094 bytes of output

python3 - "$work/input.wav" "$frames" <<'PY'
import struct, sys
path, frames = sys.argv[1], int(sys.argv[2])
with open(path, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + frames * 4) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 2, 48000, 192000, 4, 16) + b'data' + struct.pack('<I', frames * 4))
    f.truncate(44 + frames * 4)
PY
"$host" render "$plugin" --input "$work/input.wav" --output "$work/output.wav" > "$work/summary.txt"
cat "$work/summary.txt"
python3 - "$work/output.wav" "$frames" <<'PY'
import os, struct, sys
path, frames = sys.argv[1], int(sys.argv[2])
size = os.path.getsize(path)
with open(path, 'rb') as f:
    head = f.read(94)
riff, riff_size, wave = head[0:4], struct.unpack('<I', head[4:8])[0], head[8:12]
ds64 = head[12:16]
riff64, data64, count64 = struct.unpack('<QQQ', head[20:44])
data_id, data_size = head[86:90], struct.unpack('<I', head[90:94])[0]
print(f"file: {size} bytes; {riff.decode()} {riff_size:#x} {wave.decode()}, {ds64.decode()}: riff {riff64}, "
      f"data {data64}, frames {count64}; {data_id.decode()} {data_size:#x}")
assert riff == b'RF64' and riff_size == 0xFFFFFFFF and ds64 == b'ds64' and data_size == 0xFFFFFFFF
assert riff64 == size - 8 and data64 == frames * 8 and count64 == frames and size == 94 + frames * 8
PY
"$host" render "$plugin" --input "$work/output.wav" --output /dev/null | tee "$work/again.txt"
grep -q "^frames: $frames (2 channels, 48000 Hz)" "$work/again.txt"
echo "rf64_past_4gib: passed"
