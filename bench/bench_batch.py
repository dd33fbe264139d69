"""Benchmark of batch tracing: a LocalCluster of single-threaded workers against one process.

    build/venv/bin/python bench/bench_batch.py \
        --make-grid build/make_grid [--n 80] [--grids 8] [--workers 2] [--rounds 4] [--tiny 40]
        [--dir DIR]

1. `--grids` grids of `--n` points per axis, each swept and written one after another in this
   process (the batch task's own function), then by fieldlines.batch on a LocalCluster of
   `--workers` single-threaded worker processes: wall times, with and without starting the cluster;
   `--rounds` rounds that run the three in turn (one process first in odd rounds, last in even
   ones), medians.
2. The overhead per grid (scheduling, result, manifest, checksum, rename): `--tiny` grids so small
   that tracing takes almost nothing, run on one worker: (wall time - time in the tasks' reading
   and tracing) / grids.
The outputs (hundreds of MB per 80-point grid) are removed after each step.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_grids(make_grid, folder, n, count, prefix):
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"grid_Bxyz_{n:03d}{n:03d}{n:03d}_p{i:02d}_{prefix}.dat")
        subprocess.run([make_grid, "dipole", "-n", str(n), "-v", "4" if i % 2 == 0 else "7",
                        "-o", path], check=True, capture_output=True)
        paths.append(path)
    return paths


def local_client(workers):
    from fieldlines import local_cluster
    client, cluster = local_cluster(workers, 1, retries=2)
    client.wait_for_workers(workers, timeout=120)
    return client, cluster


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--make-grid", required=True)
    ap.add_argument("--n", type=int, default=80)
    ap.add_argument("--grids", type=int, default=8)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--tiny", type=int, default=40)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--dir")
    args = ap.parse_args()

    import fieldlines
    from fieldlines.batch import tasks
    root = tempfile.mkdtemp(prefix="bench_batch-", dir=args.dir)
    try:
        grids = make_grids(args.make_grid, os.path.join(root, "grids"), args.n, args.grids, "DIP")
        print(f"{args.grids} grids of {args.n}^3, {args.workers} workers, {os.cpu_count()} cores")

        # Rounds alternate the three ways, so that a drift of the machine's speed touches each.
        seq, whole, bare, seq_cpu, cpu = [], [], [], [], []
        def one_process():
            out = os.path.join(root, "seq")
            os.makedirs(out)
            t0 = time.perf_counter()
            c = 0.0
            for g in grids:
                r = tasks.process_grid(g, os.path.join(out, "FL_" + os.path.basename(g)),
                                        threads=1)
                c += r["cpu_seconds"]
            seq.append(time.perf_counter() - t0)
            seq_cpu.append(c)
            shutil.rmtree(out)

        def with_start():
            t0 = time.perf_counter()
            res = fieldlines.batch(grids, os.path.join(root, "batch1"), workers=args.workers,
                                   progress=False)
            whole.append(time.perf_counter() - t0)
            assert res.ok, res.summary()
            shutil.rmtree(os.path.join(root, "batch1"))

        def running():
            client, cluster = local_client(args.workers)
            try:
                t0 = time.perf_counter()
                res = fieldlines.batch(grids, os.path.join(root, "batch2"), client=client,
                                       progress=False)
                bare.append(time.perf_counter() - t0)
                assert res.ok, res.summary()
                shutil.rmtree(os.path.join(root, "batch2"))
            finally:
                client.close()
                cluster.close()
            cpu.append(sum(e["cpu_seconds"] for e in res.entries))

        # Odd rounds run one process first, even rounds last (A B C, C B A, ...).
        for rnd in range(args.rounds):
            for step in (one_process, with_start, running)[::1 if rnd % 2 == 0 else -1]:
                step()
            print(f"round {rnd + 1}: one process {seq[-1]:.2f} s, batch {whole[-1]:.2f} s with "
                  f"its cluster's start, {bare[-1]:.2f} s on a running cluster: "
                  f"{whole[-1] / seq[-1]:.3f} / {bare[-1] / seq[-1]:.3f}", flush=True)

        med = statistics.median
        print(f"medians of {args.rounds} rounds:")
        print(f"one process, one after another: {med(seq):8.2f} s  (CPU {med(seq_cpu):.1f} s: "
              f"{med(seq_cpu) / med(seq):.2f} of a core obtained)")
        print(f"batch, starting its cluster:    {med(whole):8.2f} s  "
              f"({med(w / s for w, s in zip(whole, seq)):.3f} of one process)")
        print(f"batch on a running cluster:     {med(bare):8.2f} s  "
              f"({med(b / s for b, s in zip(bare, seq)):.3f} of one process; CPU {med(cpu):.1f} s: "
              f"{med(cpu) / med(bare):.2f} cores obtained)")
        # On a machine whose cores are free the workers get a core each: the wall time is then
        # about the CPU time divided among the workers.
        print(f"  with {args.workers} free cores: about "
              f"{med(cpu) / args.workers / med(seq_cpu):.3f} of one process "
              f"(CPU of the batch / workers / CPU of one process)")

        tiny = make_grids(args.make_grid, os.path.join(root, "tiny"), 8, args.tiny, "TNY")
        client, cluster = local_client(1)
        try:
            client.submit(len, [0]).result()
            t0 = time.perf_counter()
            res = fieldlines.batch(tiny, os.path.join(root, "tiny-out"), client=client,
                                   progress=False)
            wall = time.perf_counter() - t0
            assert res.ok, res.summary()
        finally:
            client.close()
            cluster.close()
        work = sum(e["read_seconds"] + e["trace_seconds"] for e in res.entries)
        print(f"{args.tiny} tiny grids (8^3) on one worker: {wall:.2f} s, {work:.2f} s of it in "
              f"reading and tracing: overhead {(wall - work) / args.tiny * 1e3:.1f} ms per grid")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
