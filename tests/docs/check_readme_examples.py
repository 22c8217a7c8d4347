#!/usr/bin/python3
"""Builds and runs every fenced code example of the READMEs, so that none
drifts from the interfaces it shows.

Each block of the form ```LANG ... ``` is taken out of its README and:
  cpp      compiled against the build's headers and C++ library and run;
  python   run with the build's Python package;
  csharp   compiled with Mono's mcs against the .NET binding and run under
           Mono (skipped, and said so, where mcs or mono is missing);
  toml     checked with uhf-gateway --check (after a "# uhf-gateway.toml"
           first line, or in tools/gateway/README.md);
  json     parsed.
Any other language is an error: a new kind of example needs a rule here.

uhfctl's command lines in indented blocks run too: "build/tools/uhfctl/uhfctl
ARGS" (a "# ..." line under it names words its output holds) and
transcripts, "$ uhfctl ARGS" followed by lines of its output ("..." for
lines left out).  Those that need a reader on a serial port are only
listed.

The examples name documentation addresses; the programs run against one
uhf-reader-sim of the build, serving loopback TCP and a pseudo-terminal:
192.0.2.10 and 192.168.1.100 become 127.0.0.1, the port 4001 the
simulator's, /dev/ttyUSB0 its pseudo-terminal, and the files under
/etc/uhf-gateway and /var/lib/uhf-gateway live in a scratch directory.

Usage: check_readme_examples.py SOURCE_DIR BUILD_DIR READER_LIB SIM GATEWAY
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

READMES = ["README.md", "python/README.md", "tools/gateway/README.md", "tools/uhfctl/README.md",
           "sim/README.md", "bindings/dotnet/README.md"]
FENCE = re.compile(r"^```([A-Za-z+#]*)[^\n]*\n(.*?)^```[ \t]*$", re.S | re.M)
TIMEOUT_S = 30


# An indented block that holds program code escapes the checks: refused.
INDENTED_CODE = re.compile(r"(?:^|\n)\n((?: {4}.*\n)+)")
CODE_WORDS = re.compile(r"uhf::|#include|^\s*import uhf_rfid|UHF_RFID_[A-Z]+_\w+\(", re.M)


def blocks(source):
    for name in READMES:
        path = os.path.join(source, name)
        if not os.path.exists(path):
            continue
        text = open(path, encoding="utf-8").read()
        for m in FENCE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            yield name, line, m.group(1).lower(), m.group(2)
        unfenced = FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
        for m in INDENTED_CODE.finditer(unfenced):
            if CODE_WORDS.search(m.group(1)):
                line = unfenced.count("\n", 0, m.start(1)) + 1
                yield name, line, "indented", m.group(1)


UHFCTL_LINE = re.compile(r"^(?:\$ uhfctl|build/tools/uhfctl/uhfctl)\s+(.*)$")


def uhfctl_examples(source):
    """(readme, line, args, expected lines, words) of uhfctl's command
    lines in indented blocks."""
    import shlex
    for name in READMES:
        path = os.path.join(source, name)
        if not os.path.exists(path):
            continue
        text = open(path, encoding="utf-8").read()
        unfenced = FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
        lines = unfenced.split("\n")
        i = 0
        while i < len(lines):
            m = UHFCTL_LINE.match(lines[i][4:]) if lines[i].startswith("    ") else None
            if not m:
                i += 1
                continue
            start, transcript = i + 1, lines[i].startswith("    $")
            args = shlex.split(m.group(1), comments=True)
            expected, words = [], []
            i += 1
            while i < len(lines) and lines[i].startswith("    ") and not UHFCTL_LINE.match(lines[i][4:]):
                body = lines[i].strip()
                if transcript and body != "...":
                    expected.append(" ".join(body.split()))
                elif not transcript and body.startswith("#"):
                    words += body[1:].split()
                elif not transcript:
                    break
                i += 1
            yield name, start, args, expected, words


def check_uhfctl(uhfctl, readme, line, args, expected, words, sim):
    where = f"{readme}:{line} (uhfctl {' '.join(args)})"
    if "--com" in args:
        return None, where + ": not run, a serial port"
    args = [sim.address if a == "192.0.2.10:4001" else a for a in args]
    if "--tcp" in args and args[args.index("--tcp") + 1] != sim.address:
        return None, where + ": not run, a reader elsewhere"
    try:
        p = subprocess.run([uhfctl] + args, capture_output=True, text=True, timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return f"{where}: no end within {TIMEOUT_S} s", None
    if p.returncode != 0:
        return f"{where}: exit {p.returncode}\n{p.stdout}{p.stderr}", None
    out = [" ".join(l.split()) for l in p.stdout.splitlines()]
    at = 0
    for e in expected:  # in order, others may come between ("...")
        while at < len(out) and out[at] != e:
            at += 1
        if at == len(out):
            return f"{where}: the output has no line '{e}' where the README shows it\n{p.stdout}", None
        at += 1
    missing = [w for w in words if w not in p.stdout.split()]
    if missing:
        return f"{where}: the output lacks {missing}\n{p.stdout}", None
    return None, None


class Sim:
    def __init__(self, binary, work):
        ready = os.path.join(work, "sim.ready")
        self.proc = subprocess.Popen([binary, "--tcp", "0", "--pty", "--ready-file", ready],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        self.port = self.pty = None
        while time.monotonic() < deadline and (self.port is None or self.pty is None):
            if os.path.exists(ready):
                for words in (l.split() for l in open(ready)):
                    if words and words[0] == "tcp":
                        self.port = words[2]
                    elif words and words[0] == "pty":
                        self.pty = words[1]
            time.sleep(0.05)
        if self.port is None or self.pty is None:
            self.stop()
            raise SystemExit("the simulator did not start")
        self.address = f"127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def localise(code, sim, work):
    for host in ("192.0.2.10", "192.168.1.100"):
        code = code.replace(f'"{host}"', '"127.0.0.1"')
    code = re.sub(r"(\"127\.0\.0\.1\",\s*)4001\b", r"\g<1>" + sim.port, code)
    code = code.replace('"/dev/ttyUSB0"', f'"{sim.pty}"')
    for d in ("/etc/uhf-gateway", "/var/lib/uhf-gateway"):
        code = code.replace(d, os.path.join(work, d.strip("/").replace("/", "_")))
    return code


def run(argv, what, prints=False, **kw):
    """None when argv ran well (and, with prints, wrote something)."""
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT_S, **kw)
    except subprocess.TimeoutExpired:
        return f"{what}: no end within {TIMEOUT_S} s"
    if p.returncode != 0:
        return f"{what}: exit {p.returncode}\n{p.stdout}{p.stderr}"
    if prints and not p.stdout.strip():
        return f"{what}: printed nothing\n{p.stderr}"
    return None


def main():
    source, build, reader_lib, sim_binary, gateway = (os.path.abspath(a) for a in sys.argv[1:6])
    work = tempfile.mkdtemp(prefix="readme-examples-")
    sim = Sim(sim_binary, work)
    cxx = os.environ.get("CXX") or shutil.which("c++") or "g++"
    mcs, mono = shutil.which("mcs"), shutil.which("mono")
    dotnet_lib = None
    failures, counts, skipped = [], {}, []
    for d in ("etc_uhf-gateway", "var_lib_uhf-gateway"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    # What the gateway's configuration reference names.
    with open(os.path.join(work, "etc_uhf-gateway", "broker.password"), "w") as f:
        f.write("secret\n")
    with open(os.path.join(work, "etc_uhf-gateway", "ca.pem"), "w") as f:
        f.write("(a CA certificate: --check only reads it)\n")
    try:
        for n, (readme, line, lang, code) in enumerate(blocks(source)):
            where = f"{readme}:{line} ({lang})"
            code = localise(code, sim, work)
            base = os.path.join(work, f"example{n}")
            error = None
            if lang == "cpp":
                with open(base + ".cpp", "w") as f:
                    f.write(code)
                error = run([cxx, "-std=c++17", "-Wall", "-Werror", "-I", os.path.join(source, "include"),
                             base + ".cpp", "-o", base, reader_lib, "-pthread",
                             "-Wl,-rpath," + os.path.dirname(reader_lib)], where + " build")
                error = error or run([base], where + " run", prints=True)
            elif lang == "python" and not os.path.isdir(os.path.join(build, "python", "uhf_rfid")):
                skipped.append(where + ": the Python package is not built")
                continue
            elif lang == "python":
                env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
                error = run(["/usr/bin/python3", "-c", code], where, prints=True, env=env, cwd=work)
            elif lang == "csharp":
                if not mcs or not mono:
                    skipped.append(where + ": no mcs/mono here")
                    continue
                if dotnet_lib is None:
                    dotnet_lib = os.path.join(work, "UhfRfid.dll")
                    src = os.path.join(source, "bindings/dotnet/src")
                    error = run([mcs, "-nologo", "-target:library", "-out:" + dotnet_lib]
                                + sorted(os.path.join(src, f) for f in os.listdir(src) if f.endswith(".cs")),
                                "the .NET binding")
                    shutil.copy(os.path.join(src, "UhfRfid.dll.config"), work)
                if error is None:
                    with open(base + ".cs", "w") as f:
                        f.write(code)
                    error = run([mcs, "-nologo", "-r:" + dotnet_lib, "-out:" + base + ".exe", base + ".cs"],
                                where + " build")
                    env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(reader_lib))
                    error = error or run([mono, base + ".exe"], where + " run", prints=True, env=env,
                                         cwd=work)
            elif lang == "toml" and not os.access(gateway, os.X_OK):
                skipped.append(where + ": uhf-gateway is not built")
                continue
            elif lang == "toml":
                if readme != "tools/gateway/README.md" and not code.startswith("# uhf-gateway.toml"):
                    failures.append(f"{where}: a TOML example that is not a gateway configuration")
                    continue
                with open(base + ".toml", "w") as f:
                    f.write(code)
                error = run([gateway, "--check", base + ".toml"], where)
            elif lang == "json":
                import json
                try:
                    json.loads(code)
                except ValueError as e:
                    error = f"{where}: {e}"
            elif lang == "indented":
                error = f"{where}: program code in an indented block; fence it (```cpp, ...)"
            else:
                error = f"{where}: no rule for examples in '{lang or 'no language'}'"
            counts[lang] = counts.get(lang, 0) + 1
            if error:
                failures.append(error)
        uhfctl = os.path.join(build, "tools", "uhfctl", "uhfctl")
        for readme, line, args, expected, words in uhfctl_examples(source):
            error, note = check_uhfctl(uhfctl, readme, line, args, expected, words, sim)
            if note:
                skipped.append(note)
                continue
            counts["uhfctl"] = counts.get("uhfctl", 0) + 1
            if error:
                failures.append(error)
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    for s in skipped:
        print("skipped", s)
    for f in failures:
        print("FAILED", f, file=sys.stderr)
    print("README examples:", ", ".join(f"{v} {k}" for k, v in sorted(counts.items())),
          "- all good" if not failures else f"- {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
