#!/usr/bin/python3
"""Runs the conformance scenario (scenario.txt) through every face of the
library and compares what they give.

    run.py BUILD_DIR [FACE...]      faces: cpp c python dotnet (default all)

For each case and face a fresh simulator is started with the case's
options; the face's runner reads the steps on stdin and prints one line
per step ("STEP error=NAME key=value ...").  Each face must meet the
case's expectations, and the faces must agree with each other on every
value but the timing-dependent one (restarts).
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NOT_COMPARED = {"restarts"}
# Compared within this much (nothing is, now: a damaged report costs
# itself only, so the counts of damaged reports do not depend on how the
# link delivered the bytes).
NEAR = {}


def parse_scenario(path):
    cases, case = [], None
    for raw in open(path):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("case "):
            words = line.split()
            case = {"name": words[1], "sim": words[2:], "steps": []}
            cases.append(case)
            continue
        step, _, expected = line.partition("=>")
        case["steps"].append((step.strip(), expected.split()))
    return cases


def faces(build):
    dotnet = os.path.join(build, "dotnet")
    env_py = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
    env_mono = dict(os.environ, LD_LIBRARY_PATH=build + ":" + os.environ.get("LD_LIBRARY_PATH", ""))
    return {
        "cpp": ([os.path.join(build, "tests", "conformance", "uhf_conformance_cpp")], None),
        "c": ([os.path.join(build, "tests", "conformance", "uhf_conformance_c")], None),
        "python": (["/usr/bin/python3", os.path.join(HERE, "face_python.py")], env_py),
        "dotnet": (["mono", os.path.join(dotnet, "Conformance.exe")], env_mono),
    }


def build_dotnet(build):
    out = os.path.join(build, "dotnet")
    os.makedirs(out, exist_ok=True)
    csc = ["mcs", "-langversion:7", "-sdk:4.5", "-warn:4", "-warnaserror+", "-nologo"]
    src = os.path.join(ROOT, "bindings", "dotnet")
    subprocess.run(csc + ["-target:library", "-out:" + os.path.join(out, "UhfRfid.dll")] +
                   sorted(os.path.join(src, "src", f) for f in os.listdir(os.path.join(src, "src"))
                          if f.endswith(".cs")), check=True)
    subprocess.run(["cp", os.path.join(src, "src", "UhfRfid.dll.config"), out], check=True)
    subprocess.run(csc + ["-r:" + os.path.join(out, "UhfRfid.dll"),
                          "-out:" + os.path.join(out, "Conformance.exe"),
                          os.path.join(src, "tests", "Conformance.cs")], check=True)


def start_simulator(build, options, ready):
    sim = subprocess.Popen([os.path.join(build, "sim", "uhf-reader-sim"), "--tcp", "0",
                            "--ready-file", ready] + options,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(ready) and os.path.getsize(ready) > 0:
            port = int(open(ready).read().split()[2])
            return sim, port
        if sim.poll() is not None:
            raise SystemExit("run.py: the simulator did not start with " + " ".join(options))
        time.sleep(0.02)
    sim.kill()
    raise SystemExit("run.py: the simulator did not start in time")


def observe(line):
    words = line.split()
    return words[0] if words else "", dict(w.split("=", 1) for w in words[1:] if "=" in w)


def meets(values, expected):
    """The expectations a step's values fail, as text."""
    failed = []
    for e in expected:
        m = re.match(r"^(\w+)(>=|!=|=|>)(.*)$", e)
        key, op, want = m.groups()
        got = values.get(key)
        if got is None:
            failed.append(f"{e} (no {key})")
        elif op == "=" and got != want:
            failed.append(f"{e} (got {got})")
        elif op == "!=" and got == want:
            failed.append(f"{e} (got {got})")
        elif op in (">=", ">") and not (got.isdigit() and (int(got) >= int(want) if op == ">=" else int(got) > int(want))):
            failed.append(f"{e} (got {got})")
    return failed


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    chosen = sys.argv[2:] or ["cpp", "c", "python", "dotnet"]
    if "dotnet" in chosen:
        build_dotnet(build)
    runners = faces(build)
    cases = parse_scenario(os.path.join(HERE, "scenario.txt"))
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            seen = {}
            for face in chosen:
                command, env = runners[face]
                sim, port = start_simulator(build, case["sim"], os.path.join(tmp, f"{case['name']}-{face}"))
                try:
                    steps = "".join(step + "\n" for step, _ in case["steps"])
                    run = subprocess.run(command + [str(port)], input=steps, capture_output=True,
                                         text=True, env=env, timeout=120)
                finally:
                    sim.terminate()
                    sim.wait()
                lines = [observe(l) for l in run.stdout.splitlines() if l.strip()]
                if run.returncode != 0 or len(lines) != len(case["steps"]):
                    failures += 1
                    print(f"FAIL {case['name']} {face}: exit {run.returncode}, {len(lines)} of "
                          f"{len(case['steps'])} steps\n{run.stdout}{run.stderr}")
                    continue
                seen[face] = lines
                for (step, expected), (op, values) in zip(case["steps"], lines):
                    bad = meets(values, expected)
                    if bad:
                        failures += 1
                        print(f"FAIL {case['name']} {face}: {step}: " + ", ".join(bad))
            # The faces agree with each other.
            for i, (step, _) in enumerate(case["steps"]):
                shown = {face: {k: v for k, v in lines[i][1].items() if k not in NOT_COMPARED}
                         for face, lines in seen.items()}
                exact = {tuple(sorted((k, x) for k, x in v.items() if k not in NEAR))
                         for v in shown.values()}
                spread_ok = all(
                    max(int(v[k]) for v in shown.values()) - min(int(v[k]) for v in shown.values()) <= d
                    for k, d in NEAR.items() if all(k in v for v in shown.values()))
                if len(exact) > 1 or not spread_ok:
                    failures += 1
                    print(f"FAIL {case['name']}: the faces disagree on {step}:")
                    for face, v in shown.items():
                        print(f"    {face:7} " + " ".join(f"{k}={x}" for k, x in sorted(v.items())))
                elif shown:
                    v = next(iter(shown.values()))
                    print(f"ok   {case['name']:17} {step.split()[0]:12} " +
                          " ".join(f"{k}={x}" for k, x in sorted(v.items())) +
                          f"  ({', '.join(shown)})")
    print("conformance: " + ("all faces agree" if failures == 0 else f"{failures} failures"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
