"""Sweeps run for real: the same table from a local Dask cluster of two worker processes on the
loopback address, from GNU parallel and one run after another; runs that crash, hang, lose their
worker or are interrupted cost only themselves; finished runs are kept."""

import glob
import os
import shutil
import subprocess
import unittest

import pandas as pd

from support import HERE, SHORT_BASE, SIM, Scratch

import sweep_run

from orvane_sweep.table import HOST_COLUMNS

WRAPPER = os.path.join(HERE, "misbehaving_sim.py")


def seeds_sweep(n=8, extra=""):
    return (f"[sweep]\nname = \"seeds\"\ntimeout_s = 20\n{extra}\n" + SHORT_BASE +
            f"\n[[axis]]\nkey = \"run.seed\"\nfrom = 1\nto = {n}\nstep = 1\n")


def table(out):
    return pd.read_csv(os.path.join(out, "results.csv"))


def flights(df):
    """The table without what depends on where and how fast a run flew."""
    return df.drop(columns=HOST_COLUMNS + ["build"]).reset_index(drop=True)


def result_times(out):
    return {p: os.stat(p).st_mtime_ns for p in glob.glob(os.path.join(out, "runs", "*", "result.json"))}


class Sweeps(Scratch):
    @classmethod
    def setUpClass(cls):
        # The reference: the eight flights one after another.
        cls.ref_dir = Scratch("setUp")
        cls.ref_dir.setUp()
        s = cls.ref_dir.file("seeds.toml", seeds_sweep())
        r = cls.ref_dir.tool(s, "--serial", "--no-report", "--out", "ref")
        assert r.returncode == 0, r.stderr
        cls.ref = table(os.path.join(cls.ref_dir.dir, "ref"))

    @classmethod
    def tearDownClass(cls):
        cls.ref_dir.tearDown()

    def test_the_reference_runs_are_eight_different_flights(self):
        self.assertEqual(list(self.ref["status"]), ["passed"] * 8)
        self.assertEqual(self.ref["run_hash"].nunique(), 8)
        self.assertEqual(list(self.ref["run.seed"]), list(range(1, 9)))

    def test_a_local_dask_cluster_and_gnu_parallel_give_the_table_of_runs_one_by_one(self):
        s = self.file("seeds.toml", seeds_sweep())
        r = self.tool(s, "--workers", "2", "--no-report", "--out", "dask")
        self.assertEqual(r.returncode, 0, r.stderr)
        pd.testing.assert_frame_equal(flights(table(os.path.join(self.dir, "dask"))), flights(self.ref))

        emitted = self.tool(s, "--emit-commands", "--out", "par")
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        self.assertEqual(len(emitted.stdout.splitlines()), 8)
        p = subprocess.run(["parallel", "-j", "2"], input=emitted.stdout, capture_output=True,
                           text=True, cwd=self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        r = self.tool(s, "--collect", "--no-report", "--out", "par")
        self.assertEqual(r.returncode, 0, r.stderr)
        pd.testing.assert_frame_equal(flights(table(os.path.join(self.dir, "par"))), flights(self.ref))
        # Everything is done now: nothing more to emit.
        self.assertEqual(self.tool(s, "--emit-commands", "--out", "par").stdout, "")

    def test_an_existing_cluster_gets_the_run_module_from_the_sweep_and_gives_the_same_table(self):
        # A scheduler and a worker of their own, started as an operator would, in a folder of
        # their own and without this checkout on their path.
        home = os.path.join(self.dir, "cluster")
        os.mkdir(home)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        address = os.path.join(home, "scheduler.json")
        procs = [subprocess.Popen(["/usr/bin/python3", "-m", "distributed.cli.dask_scheduler",
                                   "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                   "--scheduler-file", address],
                                  cwd=home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        try:
            procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "distributed.cli.dask_worker",
                                           "--scheduler-file", address, "--nthreads", "1",
                                           "--no-dashboard", "--local-directory", home],
                                          cwd=home, env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            from distributed import Client
            with Client(scheduler_file=address, timeout=60) as c:
                c.wait_for_workers(1, timeout=60)
                where = c.scheduler_info()["address"]
            r = self.tool(self.file("seeds.toml", seeds_sweep()), "--scheduler", where,
                          "--no-report", "--out", "remote")
        finally:
            for p in reversed(procs):
                p.terminate()
                p.wait()
        self.assertEqual(r.returncode, 0, r.stderr)
        pd.testing.assert_frame_equal(flights(table(os.path.join(self.dir, "remote"))), flights(self.ref))

    def test_a_rerun_keeps_the_runs_of_the_same_scenario_and_build_and_flies_the_rest(self):
        out = os.path.join(self.dir, "ref")
        shutil.copytree(os.path.join(self.ref_dir.dir, "ref"), out)
        before = result_times(out)
        self.assertEqual(len(before), 8)
        # One more seed: only its run flies.
        r = self.tool(self.file("seeds.toml", seeds_sweep(9)), "--serial", "--no-report", "--out", "ref")
        self.assertEqual(r.returncode, 0, r.stderr)
        after = result_times(out)
        self.assertEqual(len(after), 9)
        self.assertEqual({k: after[k] for k in before}, before)
        # Another build of the simulator: every run flies again.
        r = self.tool(self.file("seeds.toml", seeds_sweep(9)), "--serial", "--no-report", "--out", "ref",
                      sim=WRAPPER)
        self.assertEqual(r.returncode, 0, r.stderr)
        again = result_times(out)
        self.assertTrue(all(again[k] != after[k] for k in after))
        pd.testing.assert_frame_equal(flights(table(out)).iloc[:8], flights(self.ref))

    def test_a_killed_worker_costs_only_its_run_retried_once_then_recorded_as_lost(self):
        marks = os.path.join(self.dir, "marks")
        os.mkdir(marks)
        s = self.file("seeds.toml", seeds_sweep())
        r = self.tool(s, "--workers", "2", "--no-report", "--out", "k", sim=WRAPPER,
                      env={"ORVANE_TEST_MISBEHAVE": "3:kill-worker-once,6:kill-worker",
                           "ORVANE_TEST_MARKS": marks})
        self.assertEqual(r.returncode, 1, r.stderr)
        t = table(os.path.join(self.dir, "k"))
        lost = t["run.seed"] == 6
        self.assertEqual(list(t[lost]["status"]), ["worker lost"])
        self.assertEqual(list(t[lost]["attempt"]), [2])
        # Every other run, the one retried after its worker died included, flew as one by one.
        pd.testing.assert_frame_equal(flights(t[~lost]), flights(self.ref[self.ref["run.seed"] != 6]),
                                      check_dtype=False)
        self.assertEqual(int(t[t["run.seed"] == 3]["attempt"].iloc[0]), 2)
        self.assertEqual(set(t[~lost & (t["run.seed"] != 3)]["attempt"]), {1})

    def test_a_failed_expectation_fails_its_run_and_the_sweep_exits_1(self):
        if not sweep_run.writes_summary(SIM):
            self.skipTest("this orvane-sim has no expectations and writes no JSON summary")
        s = self.file("e.toml", "[sweep]\n" + SHORT_BASE + """
[[base.expect]]
name = "stays low"
figure = "peak_height_m"
max = 1.0

[[axis]]
key = "expect[0].max"
values = [1.0, -1.0]
""")
        r = self.tool(s, "--serial", "--no-report", "--out", "e")
        self.assertEqual(r.returncode, 1, r.stderr)
        t = table(os.path.join(self.dir, "e"))
        self.assertEqual(list(t["status"]), ["passed", "failed"])
        self.assertEqual(list(t["expectations_failed"]), [0, 1])
        self.assertEqual(list(t["failed_expectations"].fillna("")), ["", "stays low"])
        self.assertEqual(list(t["fom.peak_height_m"]), [0.0, 0.0])

    def test_crashed_and_hung_runs_are_recorded_and_the_sweep_goes_on(self):
        # Long enough for a healthy 2 s flight on a loaded machine under the sanitizers.
        s = self.file("seeds.toml", seeds_sweep(4).replace("timeout_s = 20", "timeout_s = 4"))
        r = self.tool(s, "--serial", "--no-report", "--out", "c", sim=WRAPPER,
                      env={"ORVANE_TEST_MISBEHAVE": "2:segv,3:hang"})
        self.assertEqual(r.returncode, 1, r.stderr)
        t = table(os.path.join(self.dir, "c"))
        self.assertEqual(list(t["status"]), ["passed", "crashed (SIGSEGV)", "timed out", "passed"])
        self.assertEqual(list(t["run_hash"].iloc[[0, 3]]), list(self.ref["run_hash"].iloc[[0, 3]]))

    def test_an_interrupted_sweep_keeps_its_finished_runs_and_nothing_half_written_looks_done(self):
        s = self.file("seeds.toml", seeds_sweep())
        r = self.tool(s, "--serial", "--no-report", "--out", "i", sim=WRAPPER,
                      env={"ORVANE_TEST_MISBEHAVE": "5:interrupt-sweep"})
        self.assertEqual(r.returncode, 130, r.stderr)
        out = os.path.join(self.dir, "i")
        t = table(out)
        self.assertEqual(list(t["status"]), ["passed"] * 4 + ["not run"] * 4)
        self.assertEqual(list(t["run_hash"].iloc[:4]), list(self.ref["run_hash"].iloc[:4]))
        self.assertFalse(os.path.exists(os.path.join(out, "runs", "0004-seed=5", "result.json")))
        self.assertEqual(glob.glob(os.path.join(out, "**", "*.part"), recursive=True), [])
        # Going on: the four finished runs are kept, the rest fly.
        kept = result_times(out)
        r = self.tool(s, "--serial", "--no-report", "--out", "i", sim=WRAPPER)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual({k: v for k, v in result_times(out).items() if k in kept}, kept)
        pd.testing.assert_frame_equal(flights(table(out)), flights(self.ref))


if __name__ == "__main__":
    unittest.main()
