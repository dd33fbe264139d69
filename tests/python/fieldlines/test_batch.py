"""Batch tracing on a real Dask LocalCluster of two worker processes, against the program's
files."""
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import fieldlines
from fieldlines.batch import MANIFEST, output_names

distributed = pytest.importorskip("distributed")
# Starting a LocalCluster from synchronous code: tornado's notice, not ours.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

# Every wait is bounded so that a hang fails the test instead of stalling the run.
BATCH_TIMEOUT = 120


def run_program(build_dir, grid, workdir):
    """The program's output file for a grid: its bytes."""
    os.makedirs(os.path.join(workdir, "Field_Lines"))
    run = subprocess.run([str(build_dir / "comp_field_lines_XZ")], input=f"{grid}\n", text=True,
                         cwd=workdir, capture_output=True, timeout=120)
    assert "normal termination" in run.stderr, run.stderr
    (name,) = os.listdir(os.path.join(workdir, "Field_Lines"))
    with open(os.path.join(workdir, "Field_Lines", name), "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def grids(tmp_path_factory, build_dir):
    """Small grids (traced in well under a second) and the program's output file of each."""
    root = tmp_path_factory.mktemp("grids")
    made = {"dip": ("dipole", "16", "4", "grid_Bxyz_016016016_p00_DIP.dat"),
            "snap": ("dipole_bz", "14", "4", "sim/snapshot_0042.dat"),
            "v7": ("dipole_bz", "18", "7", "grid_Bxyz_018018018_m10_DBZ.dat")}
    paths, ref = {}, {}
    for key, (kind, n, nbvec, name) in made.items():
        path = root / name
        subprocess.run([str(build_dir / "make_grid"), kind, "-n", n, "-v", nbvec, "-o", str(path)],
                       check=True, capture_output=True, timeout=60)
        paths[key] = str(path)
        ref[key] = run_program(build_dir, path, root / f"ref-{key}")
    return paths, ref


@pytest.fixture(scope="module")
def client(build_dir):
    c, cluster = fieldlines.local_cluster(2, 1, retries=2)
    c.wait_for_workers(2, timeout=60)
    yield c
    c.close()
    cluster.close()


def manifest(out):
    with open(os.path.join(out, MANIFEST)) as f:
        return [json.loads(line) for line in f]


def leftovers(out):
    """Files of the output folder other than the outputs, the manifest and the lock."""
    return sorted(n for n in os.listdir(out)
                  if not n.startswith("FL_") and n not in (MANIFEST, ".lock"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("paths, expected", [
    # the program's layout keeps the program's name
    (["a/grid_Bxyz_160160160_p00_AKp.dat"], ["FL_BXZ_160160160_p00_AKp.dat"]),
    # other names (a simulation's snapshots, too short a name) keep their own name
    (["run/snapshot_0042.dat", "g/grid_Bxyz"], ["FL_snapshot_0042.dat", "FL_grid_Bxyz"]),
    # the program's names of grids in the layout do not collide among themselves
    (["a/grid_Bxyz_1.dat", "a/grid_Cxyz_1.dat"], ["FL_BXZ_1.dat", "FL_CXZ_1.dat"]),
])
def test_output_names(paths, expected):
    assert list(output_names(paths).values()) == expected


def test_output_names_of_same_file_names_differ_by_their_paths():
    # the same program name, the same own name, a program name equal to another's own name
    paths = ["run1/grid_Bxyz_1.dat", "run2/grid_Bxyz_1.dat", "run3/snap.dat", "run4/snap.dat",
             "run5/grid_Bxyz_2.dat", "run5/BXZ_2.dat"]
    names = output_names(paths)
    assert len(set(names.values())) == 6
    assert all(n.startswith(("FL_grid_Bxyz_1-", "FL_snap-", "FL_BXZ_2-"))
               for n in names.values())
    # the same grids in another order, or beside other grids, get the same names
    again = output_names(list(reversed(paths)) + ["x/other.dat"])
    assert all(again[p] == n for p, n in names.items())


def test_outputs_are_the_programs_files_and_bad_grids_fail_alone(grids, client, tmp_path):
    paths, ref = grids
    bad = tmp_path / "bad"
    bad.mkdir()
    broken = {"header": "not a grid\n", "nbvec": "2 2 2 5\n", "empty": ""}
    bad_paths = []
    for name, text in broken.items():
        (bad / f"grid_Bxyz_{name}.dat").write_text(text)
        bad_paths.append(str(bad / f"grid_Bxyz_{name}.dat"))
    bad_paths.append(str(bad / "grid_Bxyz_missing.dat"))
    out = tmp_path / "out"

    result = fieldlines.batch(list(paths.values()) + bad_paths, out, client=client,
                              timeout=BATCH_TIMEOUT)

    assert not result.ok
    assert sorted(e["grid"] for e in result.failed) == sorted(bad_paths)
    assert all(e["error"] for e in result.failed)
    entries = {e["grid"]: e for e in manifest(out)}
    assert len(entries) == len(paths) + len(bad_paths)
    names = {"dip": "FL_BXZ_016016016_p00_DIP.dat", "snap": "FL_snapshot_0042.dat",
             "v7": "FL_BXZ_018018018_m10_DBZ.dat"}
    for key, path in paths.items():
        e = entries[path]
        assert e["status"] == "done" and e["output"] == names[key]
        data = read(out / names[key])
        assert data == ref[key]
        assert e["sha256"] == __import__("hashlib").sha256(data).hexdigest()
        assert e["size"] == os.path.getsize(path)
        assert e["points"] == data.count(b"\n") - e["lines"]
        assert sum(e["stops"].values()) == 2 * e["lines"]
        assert e["worker"] in client.scheduler_info()["workers"]
    assert leftovers(out) == []
    assert sorted(os.listdir(out)) == sorted(list(names.values()) + [MANIFEST, ".lock"])


def test_second_run_skips_done_grids_and_redoes_changed_ones(grids, client, tmp_path):
    paths, ref = grids
    out = tmp_path / "out"
    grid_list = [paths["dip"], paths["snap"], paths["v7"]]
    assert fieldlines.batch(grid_list, out, client=client, timeout=BATCH_TIMEOUT).ok

    again = fieldlines.batch(grid_list, out, client=client, timeout=BATCH_TIMEOUT)
    assert again.ok and again.entries == [] and sorted(again.skipped) == sorted(grid_list)

    # a deleted output, a damaged output and a grid file touched since are done again
    os.unlink(out / "FL_snapshot_0042.dat")
    with open(out / "FL_BXZ_018018018_m10_DBZ.dat", "r+b") as f:
        f.write(b"9")
    st = os.stat(paths["dip"])
    os.utime(paths["dip"], ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
    third = fieldlines.batch(grid_list, out, client=client, timeout=BATCH_TIMEOUT)
    assert third.ok and third.skipped == []
    assert sorted(e["grid"] for e in third.done) == sorted(grid_list)
    assert read(out / "FL_snapshot_0042.dat") == ref["snap"]
    assert read(out / "FL_BXZ_018018018_m10_DBZ.dat") == ref["v7"]
    assert len(manifest(out)) == 6

    # a failed grid is tried again by the next run
    bad = tmp_path / "grid_Bxyz_late.dat"
    bad.write_text("oops\n")
    assert not fieldlines.batch([str(bad)], out, client=client, timeout=BATCH_TIMEOUT).ok
    shutil.copy(paths["dip"], bad)
    fixed = fieldlines.batch(grid_list + [str(bad)], out, client=client, timeout=BATCH_TIMEOUT)
    assert fixed.ok and [e["grid"] for e in fixed.entries] == [str(bad)]
    assert read(out / "FL_BXZ_late.dat") == ref["dip"]


def test_a_worker_killed_in_the_middle_of_a_task_is_replaced_and_the_task_redone(
        grids, client, tmp_path):
    paths, ref = grids
    out = tmp_path / "out"
    marker = str(tmp_path / "held")
    target = "FL_BXZ_016016016_p00_DIP.dat"

    def hold_first_publish(marker, target):
        # In each worker process: the first task (of all workers) whose output `target` is
        # complete under its temporary name, about to be put in place, writes its process id to
        # `marker` and waits there, so that the test kills its worker in the middle of the task.
        from fieldlines.batch import tasks
        original = tasks.complete

        def complete(tmp, out_path):
            if os.path.basename(out_path) == target:
                with open(f"{marker}.{os.getpid()}", "w") as f:
                    f.write(str(os.getpid()))
                try:
                    os.link(f"{marker}.{os.getpid()}", marker)
                except FileExistsError:
                    pass
                else:
                    time.sleep(60)
            return original(tmp, out_path)
        tasks.complete = complete

    client.run(hold_first_publish, marker, target)
    pids = client.run(os.getpid)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        running = pool.submit(fieldlines.batch, [paths["dip"], paths["snap"], paths["v7"]], out,
                              client=client, timeout=BATCH_TIMEOUT)
        deadline = time.monotonic() + 60
        while not os.path.exists(marker):
            assert time.monotonic() < deadline and not running.done(), "no task was held"
            time.sleep(0.02)
        pid = int(read(marker))
        killed = [addr for addr, p in pids.items() if p == pid]
        assert killed, "the held task runs outside the cluster's workers"
        # the held task has written its file, not yet moved it into place
        assert not os.path.exists(out / target)
        os.kill(pid, signal.SIGKILL)
        result = running.result(timeout=BATCH_TIMEOUT + 30)

    assert result.ok, result.summary()
    entries = manifest(out)
    assert len(entries) == 3 and all(e["status"] == "done" for e in entries)
    (held,) = [e for e in entries if e["output"] == target]
    assert held["worker"] != killed[0]
    assert read(out / target) == ref["dip"]
    assert read(out / "FL_snapshot_0042.dat") == ref["snap"]
    assert leftovers(out) == []
    client.wait_for_workers(2, timeout=60)


def test_command_starts_its_own_cluster_and_reports_failures(grids, tmp_path, build_dir):
    paths, ref = grids
    out = tmp_path / "out"
    bad = tmp_path / "grid_Bxyz_bad.dat"
    bad.write_text("no grid here\n")
    env = dict(os.environ)
    cmd = [sys.executable, "-m", "fieldlines", "batch", "--out", str(out), "--workers", "1",
           "--retries", "0"]

    first = subprocess.run(cmd + [paths["dip"], str(bad)], capture_output=True, text=True,
                           env=env, timeout=BATCH_TIMEOUT)
    assert first.returncode == 1
    # standard error is not a terminal: no progress bar, only the summary line
    assert first.stderr.count("\n") == 1 and "1 failed" in first.stderr
    assert read(out / "FL_BXZ_016016016_p00_DIP.dat") == ref["dip"]

    second = subprocess.run(cmd + [paths["dip"]], capture_output=True, text=True, env=env,
                            timeout=BATCH_TIMEOUT)
    assert second.returncode == 0, second.stderr
    assert "1 done (1 already)" in second.stdout and second.stderr == ""


def test_a_seed_set_cut_into_chunks_gives_the_lines_of_one_call(grids, client, tmp_path):
    import numpy as np
    paths, _ = grids
    rng = np.random.default_rng(14)
    seeds = np.concatenate([fieldlines.program_seeds()[::7],
                            rng.uniform(-19.0, 19.0, (200, 3)).astype(np.float32)])
    np.save(tmp_path / "seeds.npy", seeds)
    one = fieldlines.trace(fieldlines.Grid.read(paths["v7"]), seeds, method="classic")
    one.write(tmp_path / "one.dat")

    out = tmp_path / "out"
    result = fieldlines.batch([paths["v7"]], out, client=client, seeds=tmp_path / "seeds.npy",
                              chunk_seeds=len(seeds) // 5, timeout=BATCH_TIMEOUT)
    assert result.ok, result.summary()
    (entry,) = result.entries
    assert read(out / entry["output"]) == read(tmp_path / "one.dat")
    assert entry["lines"] == len(one) and entry["points"] == one.points.shape[0]
    assert leftovers(out) == []

    # the same seeds in one task: the same file; a run with other seeds does not skip it
    whole = fieldlines.batch([paths["v7"]], tmp_path / "whole", client=client, seeds=seeds,
                             timeout=BATCH_TIMEOUT)
    assert whole.ok, whole.summary()
    assert read(tmp_path / "whole" / entry["output"]) == read(tmp_path / "one.dat")
    other = fieldlines.batch([paths["v7"]], out, client=client, seeds=seeds[:10],
                             timeout=BATCH_TIMEOUT)
    assert other.skipped == [] and other.ok


def test_grids_read_with_warnings_are_marked_and_traced_again(grids, client, tmp_path, build_dir):
    paths, ref = grids
    with open(paths["dip"]) as f:
        text = f.read().splitlines(keepends=True)
    damaged = tmp_path / "damaged"
    damaged.mkdir()
    cases = {  # name: (file text, the reader's warning, lines traced)
        "header": (text[0], "ends after 0 of 4096 records", 0),
        "cut": ("".join(text[:2000]), "ends after 1999 of 4096 records", None),
        "badrec": ("".join(text[:1500] + ["1.0 x 2.0 3.0\n"] + text[1501:]),
                   "record 1500 of 4096 cannot be read", None),
    }
    warned = []
    for key, (body, _, _) in cases.items():
        path = damaged / f"grid_Bxyz_{key}.dat"
        path.write_text(body)
        warned.append(str(path))
    out = tmp_path / "out"
    result = fieldlines.batch(warned + [paths["dip"]], out, client=client, timeout=BATCH_TIMEOUT)
    assert result.ok and not result.clean and result.exit_status == 2
    entries = {e["grid"]: e for e in manifest(out)}
    assert entries[paths["dip"]]["status"] == "done" and "warnings" not in entries[paths["dip"]]
    for key, (_, message, nlines) in cases.items():
        e = entries[str(damaged / f"grid_Bxyz_{key}.dat")]
        assert e["status"] == "done_with_warnings", e
        assert len(e["warnings"]) == 1 and message in e["warnings"][0], e["warnings"]
        if nlines is not None:
            assert e["lines"] == nlines
    assert "3 of them with the grid reader's warnings" in result.summary()
    assert "first warning: " in result.summary()
    # a rerun does not skip them: they are traced (and warned about) again; the clean grid is skipped
    again = fieldlines.batch(warned + [paths["dip"]], out, client=client, timeout=BATCH_TIMEOUT)
    assert again.skipped == [paths["dip"]]
    assert sorted(e["grid"] for e in again.with_warnings) == sorted(warned)
    # the command says so in its exit status and its summary on standard error
    r = subprocess.run([sys.executable, "-m", "fieldlines", "batch", "--out", str(out), "--workers", "1",
                        warned[0]], capture_output=True, text=True, timeout=BATCH_TIMEOUT)
    assert r.returncode == 2, r.stderr
    assert "1 of them with the grid reader's warnings" in r.stderr and r.stdout == ""


BAD_BATCH_ARGS = [
    ("timeout 0", ["--timeout", "0"], "--timeout must be a number of seconds above 0"),
    ("timeout -5", ["--timeout", "-5"], "--timeout must be"),
    ("timeout nan", ["--timeout", "nan"], "--timeout must be"),
    ("threads 0", ["--threads-per-worker", "0"], "--threads-per-worker must be from 1 to 256"),
    ("threads 1000", ["--threads-per-worker", "1000"], "--threads-per-worker must be"),
    ("seeds NaN", ["--seeds", "{nan_seeds}"], "seeds must be finite (in 32-bit floats); seed 1 is not"),
    ("seeds shape", ["--seeds", "{flat_seeds}"], "seeds must be an (S, 3) array"),
    ("seeds missing", ["--seeds", "{missing}"], "No such file"),
    ("topology mlat", ["--topology", "--mlat", "95,90,1"], "--mlat must be (first, last, step)"),
    ("topology time", ["--topology", "--time", "yesterday"], "--time must be None or an instant"),
    ("background alone", ["--background", "fit"], "--background goes with method cubic or linear"),
    ("classic background", ["--method", "classic", "--background", "fit"], "not classic"),
    ("time without topology", ["--time", "2005-03-05T20:36"], "go with --topology"),
]


@pytest.mark.parametrize("name,args,message", BAD_BATCH_ARGS, ids=[c[0] for c in BAD_BATCH_ARGS])
def test_bad_arguments_are_refused_before_a_cluster_starts(grids, tmp_path, name, args, message):
    import numpy as np
    paths, _ = grids
    files = {"nan_seeds": tmp_path / "nan.npy", "flat_seeds": tmp_path / "flat.npy",
             "missing": tmp_path / "missing.npy"}
    np.save(files["nan_seeds"], np.array([[4, 0, 0], [np.nan, 0, 0]]))
    np.save(files["flat_seeds"], np.zeros(6))
    args = [a.format(**files) for a in args]
    out = tmp_path / "out"
    r = subprocess.run([sys.executable, "-m", "fieldlines", "batch", "--out", str(out), *args, paths["dip"]],
                       capture_output=True, text=True, timeout=BATCH_TIMEOUT)
    assert r.returncode == 1 and r.stderr.startswith("fieldlines batch: ") and message in r.stderr, r.stderr
    assert r.stderr.count("\n") == 1
    assert not out.exists()        # nothing written, no cluster started
    with pytest.raises((ValueError, TypeError)):
        fieldlines.batch([paths["dip"]], out, threads_per_worker=1.5)
    with pytest.raises(ValueError, match="timeout must be"):
        fieldlines.batch([paths["dip"]], out, timeout=0)
    assert not out.exists()


def test_workers_beyond_the_cores_are_capped(tmp_path):
    from fieldlines.batch import max_local_workers
    with pytest.warns(RuntimeWarning, match=rf"1000 workers asked on a machine of {max_local_workers()} cores"):
        c, cluster = fieldlines.local_cluster(1000, 1, retries=0)
    try:
        c.wait_for_workers(max_local_workers(), timeout=60)
        assert len(c.scheduler_info()["workers"]) == max_local_workers()
    finally:
        c.close()
        cluster.close()


def test_accurate_lines_on_request_in_the_programs_format(grids, client, tmp_path):
    paths, ref = grids
    grid = fieldlines.Grid.read(paths["dip"])
    out = tmp_path / "out"
    result = fieldlines.batch([paths["dip"]], out, client=client, method="cubic", timeout=BATCH_TIMEOUT)
    assert result.clean, result.summary()
    (e,) = result.entries
    assert e["line_options"] == {"method": "cubic"} and e["output"] == "FL_BXZ_016016016_p00_DIP.dat"
    # The accurate tracer's lines from the program's seeds, in the program's file format.
    one = fieldlines.trace(grid, fieldlines.program_seeds(), method="cubic")
    one.write(tmp_path / "one.dat")
    assert read(out / e["output"]) == read(tmp_path / "one.dat") != ref["dip"]
    assert len(fieldlines.read_lines(out / e["output"])) == len(one)
    # Another tracer is another result: not skipped; the default is the program's file again.
    fit = fieldlines.batch([paths["dip"]], out, client=client, method="cubic", background="fit",
                           timeout=BATCH_TIMEOUT)
    assert fit.skipped == [] and fit.entries[0]["line_options"] == {"method": "cubic", "background": "fit"}
    classic = fieldlines.batch([paths["dip"]], out, client=client, timeout=BATCH_TIMEOUT)
    assert classic.skipped == [] and "line_options" not in classic.entries[0]
    assert read(out / e["output"]) == ref["dip"]


def test_a_grid_whose_lines_overflow_the_files_fields_gives_the_programs_file(client, tmp_path, build_dir):
    # An Earth-like dipole 1e5 times too strong (a grid in the wrong units), 7 values per point:
    # near the Earth its lines hold fields of 1e8 nT and more, wider than the file's F10.1.  The
    # program writes such values as asterisks; the batch promises the program's file byte for byte.
    import math

    import numpy as np
    n = 18
    c = -20.0 + (np.arange(n) + 0.5) * (40.0 / n)
    pts = np.stack(np.meshgrid(c, c, c, indexing="ij"), axis=-1).reshape(-1, 3)
    b = (fieldlines.analytic_field("dipole", pts) * 1e5).astype(np.float32)
    grid = tmp_path / f"grid_Bxyz_{n:03d}{n:03d}{n:03d}_p00_BIG.dat"
    with open(grid, "w") as f:
        f.write(f"{n} {n} {n} 7\n")
        f.writelines(f"{x!r} {y!r} {z!r} {math.hypot(x, y, z)!r} 0 0 0 1\n" for x, y, z in b.tolist())
    ref = run_program(build_dir, grid, tmp_path / "ref")
    assert b"*" * 10 in ref                       # the case at hand: the program writes asterisks

    out = tmp_path / "out"
    result = fieldlines.batch([str(grid)], out, client=client, timeout=BATCH_TIMEOUT)
    assert result.clean, result.summary()
    assert read(out / result.entries[0]["output"]) == ref

    # A user's own write of the same lines refuses them, naming the line (nothing is written).
    lines = fieldlines.sweep(fieldlines.Grid.read(str(grid)))
    with pytest.raises(ValueError, match=r"line \d+ cannot be written: its point \d+ .*F10\.1"):
        lines.write(tmp_path / "mine.dat")
    assert not (tmp_path / "mine.dat").exists()
    lines.write(tmp_path / "program.dat", policy="program")
    assert read(tmp_path / "program.dat") == ref
