#!/usr/bin/env python3
"""Builds .mrpack files for the import-mrpack tests with Python's zipfile, so
that what the tool reads is never what its own ZIP writer makes.

  mrpack_fixture.py spec SPEC.json OUT.mrpack CDN_DIR
    SPEC: {"index": {...modrinth.index.json without "files"...},
           "files": [{"path", "env"?, "downloads": [address, ...],
                      "content": {"jar": {fabric.mod.json}} | {"text": "..."} | {"size": N}
                                 | {"file": PATH},     the bytes of a file already there
                      "fileSize"?, "hashes"?}],       given values win over the computed ones
           "entries": {"zip entry name": "text", ...},   overrides and anything else
           "zeros": {"zip entry name": size, ...},       entries of that many zero bytes
           "indexPadding": N}                           blanks after the index's JSON
    Each file's bytes go into CDN_DIR at the path of each download address
    (CDN_DIR/cdn/data/x.jar for https://HOST/cdn/data/x.jar).

  mrpack_fixture.py real INDEX.json OUT.mrpack CDN_DIR BASE
    A real index, every path, env and dependency kept, rebuilt: each file gets
    synthetic bytes of its fileSize (a Fabric JAR of that size under mods/),
    its hashes are those of the new bytes, and each address on a host that
    the format allows moves to BASE/<host>/<path>, its bytes written to
    CDN_DIR/<host>/<path>. Addresses on other hosts are kept as they are.
    The game version becomes the one this release accepts.
"""
import hashlib
import io
import json
import os
import sys
import urllib.parse
import zipfile

ALLOWED = {"cdn.modrinth.com", "github.com", "raw.githubusercontent.com", "gitlab.com"}
GAME = "26.3"


def jar(mod_json, size=None):
    """A Fabric JAR; with size, padded to exactly that many bytes."""
    meta = json.dumps(mod_json).encode("utf-8")

    def build(padding, comment):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("fabric.mod.json", meta)
            if padding is not None:
                archive.writestr("pad.bin", bytes(padding))
            archive.comment = bytes(comment)
        return out.getvalue()

    plain = build(None, 0)
    if size is None:
        return plain
    if size < len(plain):
        raise SystemExit("a JAR cannot be as small as %d bytes" % size)
    if size - len(plain) <= 65535:
        return build(None, size - len(plain))
    with_padding = build(0, 0)
    fill = size - len(with_padding)
    data = build(fill, 0)
    assert len(data) == size, (len(data), size)
    return data


def filler(seed, size):
    head = hashlib.sha256(seed.encode("utf-8")).digest()
    return (head + bytes(max(0, size - len(head))))[:size]


def place(cdn, address, data):
    parts = urllib.parse.urlsplit(address)
    target = os.path.join(cdn, urllib.parse.unquote(parts.path).lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as out:
        out.write(data)


def hashes(data):
    return {"sha1": hashlib.sha1(data).hexdigest(), "sha512": hashlib.sha512(data).hexdigest()}


def write_pack(out, index, entries, padding=0):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("modrinth.index.json", json.dumps(index, indent=1, ensure_ascii=False) + " " * padding)
        for name, text in entries.items():
            archive.writestr(name, text)


def from_spec(spec_file, out, cdn):
    with open(spec_file, encoding="utf-8") as source:
        spec = json.load(source)
    index = dict(spec["index"])
    index["files"] = []
    for item in spec.get("files", []):
        content = item.get("content", {})
        if "jar" in content:
            data = jar(content["jar"], content.get("size"))
        elif "text" in content:
            data = content["text"].encode("utf-8")
        elif "file" in content:
            # A later version of a pack names the very bytes the CDN already
            # serves; a JAR built again would carry another time stamp.
            with open(content["file"], "rb") as source:
                data = source.read()
        else:
            data = filler(item["path"], content.get("size", 64))
        for address in item.get("downloads", []):
            if address.startswith("https://"):
                place(cdn, address, data)
        entry = {"path": item["path"], "hashes": item.get("hashes", hashes(data)), "downloads": item.get("downloads", [])}
        if "env" in item:
            entry["env"] = item["env"]
        entry["fileSize"] = item.get("fileSize", len(data))
        index["files"].append(entry)
    entries = dict(spec.get("entries", {}))
    # Large entries of zeros, deflated to almost nothing: {"name": size}.
    for name, size in spec.get("zeros", {}).items():
        entries[name] = bytes(size)
    write_pack(out, index, entries, spec.get("indexPadding", 0))


def from_real(index_file, out, cdn, base):
    with open(index_file, encoding="utf-8") as source:
        index = json.load(source)
    index["dependencies"] = dict(index.get("dependencies", {}))
    if "minecraft" in index["dependencies"]:
        index["dependencies"]["minecraft"] = GAME
    for number, item in enumerate(index.get("files", [])):
        size = item.get("fileSize")
        if not isinstance(size, int):
            continue  # left as the pack wrote it
        path = item["path"]
        if path.startswith("mods/") and path.lower().endswith(".jar"):
            data = jar({"schemaVersion": 1, "id": "m%d" % number, "version": "1", "name": os.path.basename(path)}, size)
        else:
            data = filler(path, size)
        moved = []
        for address in item.get("downloads", []):
            parts = urllib.parse.urlsplit(address)
            if parts.scheme == "https" and parts.hostname in ALLOWED and parts.port is None:
                address = base + "/" + parts.hostname + parts.path
                place(cdn, address, data)
            moved.append(address)
        item["downloads"] = moved
        item["hashes"] = hashes(data)
    write_pack(out, index, {})


if __name__ == "__main__":
    if sys.argv[1] == "spec":
        from_spec(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "real":
        from_real(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        raise SystemExit(__doc__)
