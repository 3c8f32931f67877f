# Sourced by the benchmark scripts.
# measure CMD...: runs the command with its output discarded and prints
# "wall_s cpu_s peak_kb written_bytes rc" (CPU: user + system of the child;
# written: what it wrote to disk, from the block-output count).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.3f} {r.ru_utime + r.ru_stime:.3f} {r.ru_maxrss} {r.ru_oublock * 512} {rc}")
PY
}
