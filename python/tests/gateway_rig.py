"""Real parts for the gateway's tests written in Python: the built
uhf-gateway as a child process, simulated readers paced at the serial line
rate, a 3-node NATS cluster with JetStream and MQTT, a mosquitto broker, and
MQTT consumers (Debian's python3-paho-mqtt)."""

from __future__ import annotations

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.request
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import uhf_rfid
from uhf_rfid.events import Deduper

LINE_BYTES_PER_SECOND = 10472  # 115200 baud, 8N2


def build_dir() -> str:
    d = os.environ.get("UHF_RFID_BUILD_DIR")
    if not d:
        raise RuntimeError("UHF_RFID_BUILD_DIR is not set (run the tests through make test-python)")
    return d


def gateway_bin() -> str:
    path = os.environ.get("UHF_GATEWAY_BIN") or os.path.join(build_dir(), "tools", "gateway",
                                                             "uhf-gateway")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"no uhf-gateway at {path}: build it first")
    return path


def program(name: str) -> str:
    for d in (None, "/usr/sbin", "/sbin"):
        p = shutil.which(name, path=d)
        if p:
            return p
    raise RuntimeError(f"{name} is not installed (scripts/install-deps.sh test installs it)")


def spawn(argv: Sequence[str], **kwargs) -> subprocess.Popen:
    """Starts a child that dies with this process: a test run killed midway
    leaves no gateway or broker behind to answer on ports later tests take.
    setpriv (util-linux) sets the parent-death signal and then runs argv in
    its own place, so the child's pid is the Popen's."""
    setpriv = shutil.which("setpriv")
    prefix = [setpriv, "--pdeathsig", "KILL", "--"] if setpriv else []
    return subprocess.Popen(prefix + list(argv), **kwargs)


def _ephemeral_low() -> int:
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port() -> int:
    """A port that nothing listens on, for a server of the test.  It is
    taken below the kernel's range of ephemeral ports, from which every
    outgoing connection on the machine takes its local port: a port the
    kernel handed out there could be the local end of some connection by
    the time the server binds it.  No port is given twice."""
    low = _ephemeral_low()
    if 2048 < low <= 65535:
        for _ in range(64):
            port = random.randint(max(1024, low - 12288), low - 1)
            if port in _handed_out:
                continue  # not yet bound by the server it was for
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
            _handed_out.add(port)
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Every port free_port gave: the servers of one test (a cluster's twelve
# ports) are started after all are chosen, so a port is never given twice.
_handed_out: set = set()


def wait_for(pred: Callable[[], bool], timeout: float, step: float = 0.05) -> bool:
    end = time.monotonic() + timeout
    while True:
        if pred():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(step)


def port_open(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def http_json(url: str, timeout: float = 2.0):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return json.loads(r.read().decode())


def http_text(url: str, timeout: float = 2.0) -> str:
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class Readers:
    """n simulated readers, each with two tags of 12-byte UIIs (25-byte
    reports, 419 a second at the line rate)."""

    def __init__(self, n: int, bytes_per_second: int = LINE_BYTES_PER_SECOND) -> None:
        self.sims: List[uhf_rfid.Simulator] = []
        for i in range(n):
            sim = uhf_rfid.Simulator(bytes_per_second=bytes_per_second)
            sim.set_tags([(bytes([0x30, 0x14, 0, 0, 0, 0, 0, 0, i >> 8, i & 0xFF, 0, t]),
                           bytes([0xE2, 0x00, 0x34, 0x12]), 0, 0, 0) for t in range(2)])
            sim.set_report_interval(500)
            self.sims.append(sim)

    def names(self) -> List[str]:
        return [f"r{i + 1}" for i in range(len(self.sims))]

    def silence(self) -> None:
        """An empty field everywhere: no more reports."""
        for s in self.sims:
            s.set_tags([])

    def stop(self) -> None:
        for s in self.sims:
            s.stop()


class Gateway:
    """uhf-gateway on a configuration written for it."""

    def __init__(self, workdir: str, servers: Sequence[Tuple[str, int]], readers: Readers, *,
                 gateway_id: str = "gw1", prefix: str = "site/a", mqtt_version: str = "5",
                 engine: str = "generic", batch_ms: Optional[int] = None, extra: str = "") -> None:
        self.workdir = workdir
        self.id = gateway_id
        self.prefix = prefix
        self.metrics_port = free_port()
        lines = [
            "[gateway]", f'id = "{gateway_id}"', f'topic_prefix = "{prefix}"',
            "backoff_min_ms = 100", "backoff_max_ms = 800", "shutdown_timeout_ms = 3000", "",
            "[broker]",
            "servers = [" + ", ".join(f'"{h}:{p}"' for h, p in servers) + "]",
            f'mqtt_version = "{mqtt_version}"',
            *([f'engine = "{engine}"'] if engine != "generic" else []),
            "reconnect_min_ms = 200", "reconnect_max_ms = 1000", "",
            "[spool]", f'dir = "{os.path.join(workdir, "spool")}"', "",
            "[events]", 'mode = "every-read"',
            *([f"batch_ms = {batch_ms}", "batch_max = 1000"] if batch_ms is not None else []), "",
        ]
        for name, sim in zip(readers.names(), readers.sims):
            lines += ["[[reader]]", f'name = "{name}"', f'tcp = "127.0.0.1:{sim.tcp_port}"', ""]
        lines.append(extra)
        self.config = os.path.join(workdir, "gateway.toml")
        with open(self.config, "w") as f:
            f.write("\n".join(lines))
        self.log_path = os.path.join(workdir, "gateway.log")
        self.proc: Optional[subprocess.Popen] = None

    def start(self) -> None:
        self.log_file = open(self.log_path, "ab")
        self.proc = spawn(
            [gateway_bin(), "--metrics", f"127.0.0.1:{self.metrics_port}", self.config],
            stdout=self.log_file, stderr=subprocess.STDOUT)

    def log(self) -> str:
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def metrics(self) -> Dict[str, float]:
        out = {}
        for line in http_text(f"http://127.0.0.1:{self.metrics_port}/metrics").splitlines():
            if not line or line.startswith("#"):
                continue
            name, _, value = line.rpartition(" ")
            try:
                out[name] = float(value)
            except ValueError:
                pass
        return out

    def reads(self, reader: str) -> int:
        return int(self.metrics().get(f'uhf_gateway_reads_total{{reader="{reader}"}}', 0))

    def stop(self, sig: int = signal.SIGTERM) -> Optional[int]:
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()
        rc = self.proc.returncode
        self.proc = None
        return rc


class NatsCluster:
    """Three nats-server nodes on loopback, with JetStream and MQTT, routed
    to each other as one cluster."""

    def __init__(self, workdir: str, n: int = 3) -> None:
        self.bin = program("nats-server")
        self.workdir = workdir
        self.nodes = []
        for i in range(n):
            self.nodes.append({"name": f"n{i + 1}", "client": free_port(), "route": free_port(),
                               "http": free_port(), "mqtt": free_port(), "proc": None})
        routes = ", ".join(f"nats://127.0.0.1:{x['route']}" for x in self.nodes)
        for x in self.nodes:
            conf = os.path.join(workdir, f"{x['name']}.conf")
            with open(conf, "w") as f:
                f.write(f"""server_name: {x['name']}
listen: 127.0.0.1:{x['client']}
http: 127.0.0.1:{x['http']}
jetstream {{ store_dir: "{os.path.join(workdir, x['name'])}" }}
cluster {{
  name: uhf
  listen: 127.0.0.1:{x['route']}
  routes: [ {routes} ]
}}
mqtt {{ listen: 127.0.0.1:{x['mqtt']} }}
""")
            x["conf"] = conf

    def start(self, i: Optional[int] = None) -> None:
        for k in ([i] if i is not None else range(len(self.nodes))):
            x = self.nodes[k]
            log = open(os.path.join(self.workdir, f"{x['name']}.log"), "ab")
            x["proc"] = spawn([self.bin, "-c", x["conf"]], stdout=log, stderr=subprocess.STDOUT)
            log.close()

    def kill(self, i: int) -> None:
        p = self.nodes[i]["proc"]
        if p is not None and p.poll() is None:
            p.send_signal(signal.SIGKILL)
            p.wait()
        self.nodes[i]["proc"] = None

    def up(self, i: int) -> bool:
        return self.nodes[i]["proc"] is not None and self.nodes[i]["proc"].poll() is None

    def leader(self, i: int) -> str:
        try:
            meta = http_json(f"http://127.0.0.1:{self.nodes[i]['http']}/jsz").get("meta_cluster", {})
            return str(meta.get("leader", ""))
        except (OSError, ValueError):
            return ""

    def wait_ready(self, timeout: float = 30) -> None:
        """Every running node's MQTT port open and a JetStream leader known
        to each: MQTT needs JetStream before its first CONNECT."""
        running = [i for i in range(len(self.nodes)) if self.up(i)]
        ok = wait_for(lambda: all(port_open(self.nodes[i]["mqtt"]) and self.leader(i)
                                  for i in running), timeout, 0.1)
        if not ok:
            raise RuntimeError("the NATS cluster did not come up with a JetStream leader")

    def mqtt(self, i: int) -> Tuple[str, int]:
        return ("127.0.0.1", self.nodes[i]["mqtt"])

    def clients_on(self, i: int) -> List[str]:
        """The MQTT client ids connected to node i, as the node says."""
        try:
            conns = http_json(f"http://127.0.0.1:{self.nodes[i]['http']}/connz?limit=1024")
        except (OSError, ValueError):
            return []
        return [c.get("mqtt_client", "") for c in conns.get("connections", []) if c.get("mqtt_client")]

    def node_of(self, client_id: str) -> Optional[int]:
        for i in range(len(self.nodes)):
            if self.up(i) and client_id in self.clients_on(i):
                return i
        return None

    def stop(self) -> None:
        for i in range(len(self.nodes)):
            p = self.nodes[i]["proc"]
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            self.nodes[i]["proc"] = None


class Mosquitto:
    """mosquitto on a free loopback port, persistent, saving on every change."""

    def __init__(self, workdir: str) -> None:
        self.port = free_port()
        self.conf = os.path.join(workdir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"persistence true\npersistence_location {workdir}/\n"
                    "autosave_interval 1\nautosave_on_changes true\n"
                    "max_queued_messages 0\n")
        self.log = os.path.join(workdir, "mosquitto.log")
        self.proc: Optional[subprocess.Popen] = None

    def start(self) -> None:
        log = open(self.log, "ab")
        self.proc = spawn([program("mosquitto"), "-c", self.conf], stdout=log,
                          stderr=subprocess.STDOUT)
        log.close()
        if not wait_for(lambda: port_open(self.port), 10):
            raise RuntimeError("mosquitto did not start")

    def stop(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None


class Consumer:
    """An MQTT consumer with a persistent session (QoS 1) that keeps every
    message it receives, with its arrival time, and reconnects by itself."""

    def __init__(self, host: str, port: int, client_id: str, topics: Sequence[str], *,
                 mqtt_version: str = "3.1.1") -> None:
        import paho.mqtt.client as mqtt
        self._mqtt = mqtt
        self.v5 = mqtt_version == "5"
        if self.v5:
            self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv5)
        else:
            self.client = mqtt.Client(client_id=client_id, clean_session=False,
                                      protocol=mqtt.MQTTv311)
        self.topics = list(topics)
        self.lock = threading.Lock()
        self.messages: List[Tuple[float, str, bytes]] = []
        self.connected = threading.Event()
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.on_disconnect = lambda *a: self.connected.clear()
        self.client.reconnect_delay_set(0.1, 0.5)
        self.host, self.port = host, port

    def _on_connect(self, client, userdata, flags, rc, properties=None):
        for t in self.topics:
            client.subscribe(t, qos=1)
        self.connected.set()

    def _on_message(self, client, userdata, msg):
        with self.lock:
            self.messages.append((time.monotonic(), msg.topic, bytes(msg.payload)))

    def start(self, timeout: float = 10) -> None:
        if self.v5:
            from paho.mqtt.properties import Properties
            from paho.mqtt.packettypes import PacketTypes
            props = Properties(PacketTypes.CONNECT)
            props.SessionExpiryInterval = 3600
            self.client.connect_async(self.host, self.port, keepalive=5, clean_start=False,
                                      properties=props)
        else:
            self.client.connect_async(self.host, self.port, keepalive=5)
        self.client.loop_start()
        if not self.connected.wait(timeout):
            raise RuntimeError(f"the consumer could not connect to {self.host}:{self.port}")

    def snapshot(self) -> List[Tuple[float, str, bytes]]:
        with self.lock:
            return list(self.messages)

    def stop(self) -> None:
        self.client.disconnect()
        self.client.loop_stop()


def feed(dedup: Deduper, messages: Sequence[Tuple[float, str, bytes]], start: int = 0) -> int:
    """Feeds the reads messages from index start; returns the next index."""
    for _, topic, payload in messages[start:]:
        if topic.endswith("/reads"):
            for _ in dedup.feed(payload):
                pass
    return len(messages)
