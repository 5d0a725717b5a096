# quarto map: the SVG it writes, rendered by rsvg-convert, shows each file's extents where
# ls --json says they lie, in the file's colour; the unreadable ranges of the scan in red.
import json
import os
import struct
import subprocess
import xml.etree.ElementTree as ET
import zlib

import pytest

TOOL = os.environ.get("QUARTO_TOOL", "quarto")
RSVG = os.environ.get("QUARTO_RSVG", "rsvg-convert")
SVG = "{http://www.w3.org/2000/svg}"


def run(*args, check=True):
    return subprocess.run([TOOL, *map(str, args)], check=check, capture_output=True, text=True)


def read_png(path):
    """(width, height, rows of RGBA tuples) of a non-interlaced 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        chunks.setdefault(kind, []).append(data[at + 8 : at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    assert depth == 8 and colour in (2, 6) and interlace == 0
    step = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride, rows, previous = width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * step : x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def rgb(fill):
    return tuple(int(fill[i : i + 2], 16) for i in (1, 3, 5))


def test_map_shows_the_extents_where_they_are(tmp_path):
    image = tmp_path / "disc.img"
    run("mkimage", image, "--size", "16M")
    (tmp_path / "a.bin").write_bytes(os.urandom(50000))
    (tmp_path / "movie.vro").write_bytes(os.urandom(900000))
    run("put", image, tmp_path / "a.bin", "A.BIN")
    run("put", image, tmp_path / "movie.vro", "VR_MOVIE.VRO", "--realtime")
    run("put", image, tmp_path / "a.bin", "B.BIN")
    run("rm", image, "A.BIN")  # a free hole before the movie
    start = json.loads(run("check", "--json", image).stdout)["partition"]["start"]
    listing = json.loads(run("ls", "--json", image).stdout)
    extents = {
        "/DVD_RTAV/" + f["name"]: [(start + e["position"], e["blocks"], e["type"]) for e in f["extents"]]
        for f in listing["files"]
    }
    movie = extents["/DVD_RTAV/VR_MOVIE.VRO"]
    bad_first = movie[1][0] + 3  # a scratch inside the movie's second extent
    (tmp_path / "disc.img.badblocks").write_text("%d-%d\n" % (bad_first, bad_first + 7))

    svg_path = tmp_path / "disc.svg"
    result = json.loads(run("map", image, "--svg", svg_path, "--scan", "--json").stdout)
    assert result["unreadable"] == [{"first": bad_first, "blocks": 8}]
    root = ET.parse(svg_path).getroot()
    per_row = int(root.get("data-blocks-per-row"))
    drawn, fills = {}, {}
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") == "file":
            drawn.setdefault(rect.get("data-file"), set()).add(
                (int(rect.get("data-first")), int(rect.get("data-blocks")), rect.get("data-type")))
            fills[rect.get("data-file")] = rect.get("fill")
    # One rectangle per extent (more where an extent continues on the next row), in place.
    assert {f: sorted(e) for f, e in drawn.items()} == {f: sorted(e) for f, e in extents.items()}
    assert len(set(fills.values())) == 2
    legend = "".join(t.text for t in root.iter(SVG + "text"))
    assert all(path in legend for path in extents)

    png = tmp_path / "disc.png"
    subprocess.run([RSVG, str(svg_path), "-o", str(png)], check=True)
    width, height, pixels = read_png(png)
    assert (width, height) == (int(root.get("width")), int(root.get("height")))

    def centre(rect):
        return pixels[int(float(rect.get("y")) + float(rect.get("height")) / 2)][
            int(float(rect.get("x")) + float(rect.get("width")) / 2)]

    bad = range(bad_first, bad_first + 8)
    checked = 0
    for rect in root.iter(SVG + "rect"):
        kind = rect.get("class")
        first, blocks = int(rect.get("data-first", 0)), int(rect.get("data-blocks", 0))
        if kind == "file" and float(rect.get("width")) >= 4:
            # The rectangle's own blocks on its row: the middle one decides what shows there.
            row_first = max(first, int(float(rect.get("y")) - 20) // 30 * per_row)
            middle = row_first + int((float(rect.get("width")) / 2) * per_row / 960)
            if middle in bad:
                assert centre(rect) == rgb("#d62728")
            elif rect.get("data-type") == "recorded":
                assert centre(rect) == rgb(rect.get("fill")), rect.attrib
            else:  # a run-out: lighter than its file's colour
                assert centre(rect) != rgb(rect.get("fill")) and sum(centre(rect)) > sum(rgb(rect.get("fill")))
            checked += 1
        elif kind == "bad":
            assert centre(rect) == rgb("#d62728")
    assert checked >= 4
