#!/usr/bin/env bash
# streamed_past_placeholder.sh BUILD_DIR: pipes WAVE streams whose headers
# hold a streaming writer's placeholder sizes into the built clap_host, each
# 10 s longer than the placeholder counts: 0x7FFFF000 data bytes (2 GiB) and
# 0xFFFFFFFF (4 GiB), 64-bit float stereo at 48 kHz. The stream carries no
# length, so every frame sent must be rendered. Takes minutes; no disk.
set -euo pipefail
build=$(CDPATH= cd -- "$1" && pwd)
host=$build/bin/clap_host
plugin=$build/plugins/vantrel-pro.clap
extra=$((16 * 48000 * 10))
for placeholder in $((0x7FFFF000)) $((0xFFFFFFFF)); do
  data=$(( (placeholder / 16) * 16 + extra ))
  frames=$((data / 16))
  summary=$(python3 - "$placeholder" "$data" <<'PY' | "$host" render "$plugin" --input - --output /dev/null --block 16384
import struct, sys
placeholder, data = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' +
          struct.pack('<4sIHHIIHH', b'fmt ', 16, 3, 2, 48000, 48000 * 16, 16, 64) +
          b'data' + struct.pack('<I', placeholder))
zeros = bytes(1 << 20)
while data > 0:
    n = min(data, len(zeros))
    out.write(zeros[:n])
    data -= n
PY
  )
  echo "placeholder $(printf '%#x' "$placeholder"), $frames frames sent: $(head -1 <<<"$summary")"
  grep -q "^frames: $frames (2 channels, 48000 Hz)" <<<"$summary"
done
echo "streamed_past_placeholder: passed"
