"""An endless line (B = (-y, x, 0): every line a circle) traced with limits that never end it: Ctrl-C
ends the call promptly with KeyboardInterrupt, in a real interpreter sent a real SIGINT."""
import signal
import subprocess
import sys
import textwrap

import pytest

TRACE_ENDLESS = textwrap.dedent("""
    import sys, time
    import numpy as np
    import fieldlines
    ax = np.linspace(-10.0, 10.0, 21)
    x, y, z = np.meshgrid(ax, ax, ax, indexing="ij")
    f32 = np.float32
    grid = fieldlines.Grid((-y).astype(f32), x.astype(f32), np.zeros_like(x, f32), x=ax, y=ax, z=ax)
    print("tracing", flush=True)
    t0 = time.monotonic()
    try:
        fieldlines.trace(grid, np.array([[5.0, 0.0, 0.0]], np.float32), max_points=2**30, max_length=1e12,
                         threads=int(sys.argv[1]))
    except KeyboardInterrupt:
        print("interrupted after %.1f s" % (time.monotonic() - t0), flush=True)
        sys.exit(0)
    print("not interrupted", flush=True)
    sys.exit(3)
""")


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_ends_an_endless_line(threads):
    p = subprocess.Popen([sys.executable, "-c", TRACE_ENDLESS, str(threads)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    try:
        assert p.stdout.readline().strip() == "tracing"
        try:
            p.wait(timeout=1.0)  # let the line grow inside the call
        except subprocess.TimeoutExpired:
            pass
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 0, (out, err)
    assert out.startswith("interrupted after"), (out, err)
