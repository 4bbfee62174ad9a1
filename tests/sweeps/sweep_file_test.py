"""Sweep files: what is refused (with the file and line, before anything is written or run) and
how a good one expands into scenarios that orvane-sim accepts by themselves."""

import os
import tomllib
import unittest

from support import SIM, SHORT_BASE, Scratch

import sweep_run
from orvane_sweep import check, tomlout
from orvane_sweep.sweepfile import SweepError, load

DEFAULT = check.default_scenario(SIM)


def refusal(test, text, max_runs=None):
    path = test.file("s.toml", text)
    with test.assertRaises(SweepError) as e:
        sweep = load(path, DEFAULT, max_runs)
        check.check_runs(sweep, sweep.runs(), SIM)
    return str(e.exception)


class RefusedSweepFiles(Scratch):
    # (what is wrong, the file, the line the refusal must name, a word of its reason)
    CASES = [
        ("an unknown table", "[sweep]\n\n[sweeps]\nx = 1\n", 3, "unknown key 'sweeps'"),
        ("an unknown sweep key", "[sweep]\nname = \"a\"\nworkers = 4\n", 3, "unknown key 'workers'"),
        ("an unknown axis key",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\nvalues = [1]\nstride = 2\n", 5, "unknown key 'stride'"),
        ("an axis over a key the scenario does not have",
         "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"airframe.mass_g\"\nvalues = [1.0]\n", 6,
         "unknown key 'mass_g'"),
        ("an axis value orvane-sim refuses",
         "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"airframe.mass_kg\"\nvalues = [1.0, 500.0]\n",
         6, "out of range"),
        ("an axis over a table the scenario does not have",
         "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"payload.mass_kg\"\nvalues = [1.0]\n", 6,
         "unknown key 'payload'"),
        ("a [set] key the scenario does not have",
         "[sweep]\n" + SHORT_BASE + "\n[set]\n\"run.length_s\" = 3\n", 7, "unknown key 'length_s'"),
        ("a base that is refused by itself", "[sweep]\n\n[base.run]\nseed = 1\n", 3, "duration_s"),
        ("an empty axis", "[sweep]\n[[axis]]\nkey = \"run.seed\"\nvalues = []\n", 4, "no values"),
        ("a range that does not reach its end",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\nfrom = 5\nto = 1\nstep = 1\n", 6, "does not lead"),
        ("a draw without a count",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\ndraw = \"integer\"\nlow = 1\nhigh = 9\n", 4, "'count'"),
        ("two ways of giving values",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\nvalues = [1]\nfrom = 1\n", 2, "give one of"),
        ("zipped axes of different lengths",
         "[sweep]\ncombine = \"zip\"\n" + SHORT_BASE +
         "\n[[axis]]\nkey = \"run.seed\"\nvalues = [1, 2]\n\n[[axis]]\nkey = \"initial.yaw_deg\"\n"
         "values = [0.0, 10.0, 20.0]\n", 11, "has 3 values"),
        ("the same key swept twice",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\nvalues = [1]\n\n[[axis]]\nkey = \"run.seed\"\n"
         "values = [2]\n", 7, "already swept"),
        ("an axis over the run's own log path",
         "[sweep]\n[[axis]]\nkey = \"output.log\"\nvalues = [\"a.csv\"]\n", 3, "set by the sweep"),
        ("more runs than the stated limit",
         "[sweep]\nmax_runs = 10\n[[axis]]\nkey = \"run.seed\"\nfrom = 1\nto = 4\nstep = 1\n\n"
         "[[axis]]\nkey = \"initial.yaw_deg\"\nvalues = [0.0, 1.0, 2.0]\n", 2, "12 runs"),
        ("one axis alone beyond the limit",
         "[sweep]\n[[axis]]\nkey = \"run.seed\"\nfrom = 1\nto = 5000\nstep = 1\n", 6, "5000 values"),
        ("a file that is not TOML", "[sweep]\nname = \n", 2, "Invalid"),
    ]

    def test_each_refusal_names_the_file_and_the_line_it_is_about(self):
        for what, text, line, reason in self.CASES:
            with self.subTest(what):
                message = refusal(self, text)
                self.assertTrue(message.startswith(f"{self.dir}/s.toml:{line}: "), message)
                self.assertIn(reason, message)

    def test_a_sweep_beyond_the_limit_runs_when_asked_for_explicitly(self):
        text = ("[sweep]\nmax_runs = 10\n" + SHORT_BASE + "\n[[axis]]\nkey = \"run.seed\"\n"
                "from = 1\nto = 12\nstep = 1\n")
        refusal(self, text)
        sweep = load(self.file("s.toml", text), DEFAULT, max_runs_override=12)
        self.assertEqual(len(sweep.runs()), 12)

    def test_a_refused_sweep_writes_nothing_and_exits_2(self):
        path = self.file("bad.toml", "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"run.seed\"\n"
                         "values = [1, 2]\n\n[[axis]]\nkey = \"airframe.mass_g\"\nvalues = [1.0]\n")
        r = self.tool(path, "--serial")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("bad.toml:10:", r.stderr)
        self.assertEqual(os.listdir(self.dir), ["bad.toml"])


class Expansion(Scratch):
    def expand(self, text):
        sweep = load(self.file("s.toml", text), DEFAULT)
        runs = sweep.runs()
        check.check_runs(sweep, runs, SIM)  # every expanded scenario runs by itself
        return [tomllib.loads(r.scenario_text()) for r in runs], runs

    def test_axes_cross_and_zip_groups_advance_together(self):
        docs, runs = self.expand(
            "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"run.seed\"\nvalues = [1, 2, 3]\n"
            "\n[[axis]]\nkey = \"initial.yaw_deg\"\nvalues = [0.0, 90.0]\nzip = \"w\"\n"
            "\n[[axis]]\nkey = \"airframe.mass_kg\"\nvalues = [0.7, 0.8]\nzip = \"w\"\n")
        got = [(d["run"]["seed"], d["initial"]["yaw_deg"], d["airframe"]["mass_kg"]) for d in docs]
        self.assertEqual(got, [(1, 0.0, 0.7), (1, 90.0, 0.8), (2, 0.0, 0.7), (2, 90.0, 0.8),
                               (3, 0.0, 0.7), (3, 90.0, 0.8)])
        self.assertEqual(len({r.folder for r in runs}), 6)
        self.assertTrue(all(d["run"]["duration_s"] == 2.0 for d in docs))

    def test_ranges_include_their_end_without_rounding_noise(self):
        docs, _ = self.expand("[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"initial.yaw_deg\"\n"
                              "from = 0.1\nto = 0.5\nstep = 0.1\n")
        self.assertEqual([d["initial"]["yaw_deg"] for d in docs], [0.1, 0.2, 0.3, 0.4, 0.5])

    def test_draws_repeat_for_their_seed_and_stay_within_bounds(self):
        def draws(seed, kind="integer", lo=1, hi=6):
            text = ("[sweep]\n" + SHORT_BASE + f"\n[[axis]]\nkey = \"run.seed\"\ndraw = \"{kind}\"\n"
                    f"low = {lo}\nhigh = {hi}\ncount = 40\nseed = {seed}\n")
            return [r.values["run.seed"] for r in load(self.file("s.toml", text), DEFAULT).runs()]
        # SplitMix64's published first outputs for seed 1234567, as the file format promises.
        self.assertEqual(draws(1234567, lo=0, hi=2**63 - 1)[:3],
                         [6457827717110365317, 3203168211198807973, 9817491932198370423 - 2**63])
        a, b, c = draws(7), draws(7), draws(8)
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)
        self.assertEqual(set(a), {1, 2, 3, 4, 5, 6})  # 40 draws of 6: both ends come up
        text = ("[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"initial.yaw_deg\"\ndraw = \"uniform\"\n"
                "low = -5.0\nhigh = 5.0\ncount = 50\nseed = 3\n")
        u = [d["initial"]["yaw_deg"] for d in self.expand(text)[0]]
        self.assertTrue(all(-5.0 <= v < 5.0 for v in u) and len(set(u)) == 50)

    def test_a_fault_catalogue_crosses_with_the_fault_time(self):
        docs, runs = self.expand(
            "[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"fault[0]\"\nlabel = \"fault\"\n"
            "values = [{chip = \"barometer\", fault = \"absent\"}, {chip = \"gyroscope\", fault = \"silent\"}]\n"
            "\n[[axis]]\nkey = \"fault[0].at_s\"\nlabel = \"at\"\nvalues = [0.5, 1.5]\n")
        self.assertEqual([(d["fault"][0]["chip"], d["fault"][0]["at_s"]) for d in docs],
                         [("barometer", 0.5), ("barometer", 1.5), ("gyroscope", 0.5), ("gyroscope", 1.5)])
        self.assertEqual(runs[1].name, "fault=barometer-absent_at=1.5")

    def test_each_run_writes_its_files_in_its_own_folder(self):
        docs, _ = self.expand("[sweep]\n" + SHORT_BASE + "\n[base.output]\nlog = \"/tmp/all.csv\"\n"
                              "trace = \"/tmp/shared/k.json\"\n\n[[axis]]\nkey = \"run.seed\"\n"
                              "values = [1, 2]\n")
        for d in docs:
            self.assertEqual((d["output"]["log"], d["output"]["report"], d["output"]["trace"]),
                             ("flight.csv", "flight.html", "k.json"))

    def test_run_names_from_any_value_are_single_safe_folder_names(self):
        _, runs = self.expand("[sweep]\n" + SHORT_BASE + "\n[[axis]]\nkey = \"run.name\"\nlabel = \"n\"\n"
                              "values = [\"../../etc\", \"a/b\", \"a b\", \".hidden\", \"a/b\"]\n")
        names = [r.folder for r in runs]
        self.assertEqual(len(set(names)), 5)
        for n in names:
            self.assertFalse(n.startswith("."))
            self.assertEqual(os.path.dirname(os.path.normpath(os.path.join("/runs", n))), "/runs")


class Examples(Scratch):
    def test_the_example_sweeps_are_accepted_run_by_run(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for name in ("roll_gain.toml", "default_seeds.toml", "fault_times.toml"):
            with self.subTest(name):
                if name != "default_seeds.toml" and not sweep_run.writes_summary(SIM):
                    self.skipTest("this orvane-sim has no expectations or firmware parameters")
                sweep = load(os.path.join(here, name), DEFAULT)
                runs = sweep.runs()
                self.assertGreater(len(runs), 1)
                check.check_runs(sweep, runs, SIM)


class ScenarioText(unittest.TestCase):
    def test_written_scenarios_read_back_as_the_same_values(self):
        doc = {
            "run": {"name": 'quote " back \\ tab \t new\nline del \x7f é', "duration_s": 2.0, "seed": 3},
            "airframe": {"mass_kg": 1e-05, "inertia_kg_m2": [0.1, 2.0, 3.5e10], "flag": True},
            "odd key.with dot": {"x": -0.0, "big": 2**62},
            "pilot": [{"at_s": 0.0, "throttle": 0.5}, {"at_s": 1.0, "nested": {"a": 1}}],
            "inline": {"values": [{"chip": "a"}, {"chip": "b"}], "empty": []},
        }
        self.assertEqual(tomllib.loads(tomlout.dumps(doc)), doc)


if __name__ == "__main__":
    unittest.main()
