# The Python module against images the quarto tool makes: the recorder as a context
# manager, copies both ways with progress, names as str, one exception type with the code,
# its name and the sense data, cancelling from the progress callable, a wheel from the tree.
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import quarto  # noqa: E402

TOOL = os.environ.get("QUARTO_TOOL", "quarto")


@pytest.fixture
def image(tmp_path):
    path = tmp_path / "disc.img"
    subprocess.run([TOOL, "mkimage", str(path), "--size", "16M"], check=True, stdout=subprocess.DEVNULL)
    return path


@pytest.fixture
def mounted(image):
    with quarto.Recorder(str(image)) as rec:
        rec.prepare()
        rec.mount()
        yield rec


def pattern(size, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(size))


def test_copies_both_ways_with_progress(mounted, tmp_path):
    block_length, free, total = mounted.space()
    assert block_length == 2048 and 0 < free < total
    assert mounted.is_empty()
    assert not mounted.find_recording_directory()
    mounted.create_recording_directory()
    local = tmp_path / "movie.vro"
    local.write_bytes(pattern(300 * 2048 + 11, 1))
    reports = []
    mounted.copy_to_disc("VR_MOVIE.VRO", local, realtime=True, progress=lambda *r: reports.append(r))
    assert reports and all(name == "VR_MOVIE.VRO" for name, _, _ in reports)
    assert [done for _, done, _ in reports] == sorted(done for _, done, _ in reports)
    assert reports[-1][1:] == (local.stat().st_size, local.stat().st_size)
    assert mounted.exists("VR_MOVIE.VRO") and not mounted.exists("VR_MANGR.IFO")
    back = tmp_path / "back.vro"
    assert mounted.copy_from_disc("VR_MOVIE.VRO", back, realtime=True) == local.stat().st_size
    assert back.read_bytes() == local.read_bytes()
    assert mounted.copy_range_from_disc("VR_MOVIE.VRO", str(back), 2, 3) == 3 * 2048
    assert back.read_bytes() == local.read_bytes()[2 * 2048 : 5 * 2048]
    # A name outside ASCII that the disc's code page carries, as str both ways.
    mounted.copy_to_disc("CAFÉ.BIN", local)
    assert mounted.exists("CAFÉ.BIN")
    mounted.delete("CAFÉ.BIN")
    assert not mounted.exists("CAFÉ.BIN")
    fits, needed = mounted.file_fits(str(local), realtime=True)
    assert fits and needed >= local.stat().st_size


@pytest.mark.parametrize(
    "call, code, name",
    [
        (lambda r, t: r.copy_from_disc("NOPE.VRO", t / "x"), 2, "ERROR_FILE_NOT_FOUND"),
        (lambda r, t: r.copy_to_disc("a/b", t / "local"), 87, "ERROR_INVALID_PARAMETER"),
        (lambda r, t: r.copy_to_disc("X.BIN", t / "absent"), 2, "ERROR_FILE_NOT_FOUND"),
        (lambda r, t: r.remove_range("NOPE.VRO", 0, 1), 2, "ERROR_FILE_NOT_FOUND"),
    ],
)
def test_failures_raise_one_exception_type(mounted, tmp_path, call, code, name):
    mounted.create_recording_directory()
    (tmp_path / "local").write_bytes(b"x" * 5000)
    with pytest.raises(quarto.QuartoError) as caught:
        call(mounted, tmp_path)
    assert (caught.value.code, caught.value.name) == (code, name)
    assert caught.value.words and str(code) in str(caught.value)


def test_wrong_state_and_the_drive_sense(image):
    with quarto.Recorder(str(image)) as rec:
        with pytest.raises(quarto.QuartoError) as wrong:
            rec.exists("X")
        assert wrong.value.name == "RECERR_WRONG_STATE" and "0x80030001" in str(wrong.value)
        rec.lock(True)
        with pytest.raises(quarto.QuartoError) as refused:
            rec.eject()
        assert refused.value.name == "RECERR_DEVICE_CHECK"
        assert refused.value.sense == (0x05, 0x53, 0x02)
        assert refused.value.cdb[0] == 0x1B
        rec.lock(False)
        assert rec.media_status() == 0
    with pytest.raises(quarto.QuartoError) as closed:
        rec.prepare()
    assert closed.value.code == 6


def test_progress_cancels_and_its_exception_comes_back(mounted, tmp_path):
    mounted.create_recording_directory()
    local = tmp_path / "movie.vro"
    local.write_bytes(pattern(2 << 20, 3))
    with pytest.raises(quarto.QuartoError) as cancelled:
        mounted.copy_to_disc("A.VRO", local, realtime=True, progress=lambda name, done, total: done < 65536)
    assert cancelled.value.code == 995 and cancelled.value.name == "ERROR_OPERATION_ABORTED"
    assert not mounted.exists("A.VRO")

    def broken(name, done, total):
        raise KeyError(name)

    with pytest.raises(KeyError):
        mounted.copy_to_disc("B.VRO", local, progress=broken)
    assert not mounted.exists("B.VRO")


def test_recording_set_transfer(mounted, tmp_path):
    staging = tmp_path / "staging" / "DVD_RTAV"
    staging.mkdir(parents=True)
    (staging / "VR_MANGR.IFO").write_bytes(pattern(3000, 5))
    (staging / "VR_MOVIE.VRO").write_bytes(pattern(40 * 2048, 6))
    fits, needed = mounted.recording_set_fits(str(tmp_path / "staging"))
    assert fits and needed >= 40 * 2048
    files = set()
    mounted.transfer(tmp_path / "staging", progress=lambda name, done, total: files.add(name))
    assert files == {"VR_MANGR.IFO", "VR_MOVIE.VRO"}
    assert mounted.find_recording_directory() and mounted.exists("VR_MOVIE.VRO")


def test_a_wheel_from_the_tree(tmp_path):
    # Built from a copy, so the tree keeps no build folders.
    source = tmp_path / "source"
    shutil.copytree(pathlib.Path(__file__).resolve().parents[1], source, ignore=shutil.ignore_patterns("tests"))
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "-q", "-w", str(tmp_path / "out"),
         str(source)],
        check=True,
        env=dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1"),
    )
    wheel = next((tmp_path / "out").glob("quarto-1.0.0-*.whl"))
    names = zipfile.ZipFile(wheel).namelist()
    assert "quarto/__init__.py" in names and not any(n.endswith((".so", ".c")) for n in names)
