"""Firmware update with progress, the log, the sensitivity test and the
diagnostics."""

import time

import pytest

import uhf_rfid


def stored_image(sim, expected):
    # The simulator files the image when the host has taken its final
    # report, a moment after the update returns.
    deadline = time.monotonic() + 3
    while sim.last_firmware()[:len(expected)] != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return sim.last_firmware()[:len(expected)]


def test_firmware_update_with_progress(tcp_reader, sim, tmp_path):
    image = bytes((i * 7) & 0xFF for i in range(1000))
    seen = []
    result = tcp_reader.update_firmware(image, seen.append)
    assert result.outcome == 0 and result.bytes == len(image)
    assert stored_image(sim, image) == image
    assert [p.blocks_done for p in seen] == sorted(p.blocks_done for p in seen)
    assert seen[-1].bytes_done == seen[-1].bytes_total == len(image)
    # From a file, in 1024-byte blocks.
    path = tmp_path / "fw.bin"
    path.write_bytes(image[::-1])
    tcp_reader.update_firmware(path, block_size=1024)
    assert stored_image(sim, image[::-1]) == image[::-1]


def test_a_progress_callback_that_raises_ends_the_update(tcp_reader, sim):
    def stop(p):
        if p.blocks_done >= 2:
            raise InterruptedError("enough")
    with pytest.raises(InterruptedError):
        tcp_reader.update_firmware(bytes(4096), stop)
    with pytest.raises(uhf_rfid.ReaderError) as e:
        tcp_reader.update_firmware("/nonexistent/image.bin")
    assert "image.bin" in str(e.value)


def test_log_sensitivity_and_diagnostics(tcp_reader, tmp_path):
    log = tcp_reader.read_log()
    assert log.startswith(b"boot ok")
    out = tmp_path / "sens.bin"
    tcp_reader.test_sensitivity(out, mode=1, parameter=2)
    assert out.exists() and out.stat().st_size > 0
    d = tcp_reader.diagnostics()
    assert d.temperature == tcp_reader.temperature()
    assert isinstance(d.cr_log, list)


def test_a_path_with_a_zero_byte_is_refused_not_cut(tcp_reader, sim, tmp_path):
    # The system would end the path at the zero byte: another file than the
    # one named would be sent, or written.
    cut = tmp_path / "fw"
    cut.write_bytes(b"\x11" * 300)
    sim.clear_received()
    with pytest.raises(ValueError):
        tcp_reader.update_firmware(str(cut) + "\0.bin")
    with pytest.raises(ValueError):
        tcp_reader.test_sensitivity(str(cut) + "\0.bin")
    assert cut.read_bytes() == b"\x11" * 300
    assert sim.received() == []
