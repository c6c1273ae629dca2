#!/usr/bin/env python3
"""Rebuilds the seed word lists of src/mnemonics/wordlists from their named sources.

A word's position in its list is its value in a seed, so a committed list must never
change. Each list is described by one rule record in lists.json: its class, native name,
unique prefix length, map flags, the package it comes from (with the exact version and
the SHA-256 of the file read from it), the words it pins at both ends and the properties
every word must have. The tool fetches the packages (Debian packages with apt-get
download and dpkg-deb, npm packages with npm; nothing is installed system-wide or run),
picks the words deterministically, checks every property and writes one C++ source per
list.

  tools/wordlists/wordlists.py            rebuild and compare with the committed sources
  tools/wordlists/wordlists.py --write    rebuild and write the sources
  tools/wordlists/wordlists.py --offline  compare using fetched packages only; exit 77
                                          (skipped) when one is not in the cache

Either way a source that breaks a property stops the tool; no word is ever edited by hand.
"""

import argparse
import difflib
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unicodedata

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
RULES = HERE / "lists.json"
OUTPUT = ROOT / "src" / "mnemonics" / "wordlists"
WORD_COUNT = 1626

SHORT_WORDS_PERMITTED = 1
SHARED_PREFIXES_PERMITTED = 2


class RuleError(Exception):
    pass


class SourceMissing(Exception):
    """A package is not in the cache and fetching is not allowed."""


OFFLINE = False


def first_characters(word, count):
    """The first count UTF-8 characters of word, counted as the C++ side counts them."""
    data = word.encode("utf-8")
    end = 0
    for _ in range(count):
        if end >= len(data):
            break
        end += 1
        while end < len(data) and (data[end] & 0xC0) == 0x80:
            end += 1
    return data[:end].decode("utf-8")


def map_prefix(word, length):
    """The key under which the prefix map stores a word."""
    return first_characters(word, length) if len(word.encode("utf-8")) > length else word


# ---------------------------------------------------------------------------- sources

def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuleError("'%s' failed: %s" % (" ".join(command), result.stderr.strip()))
    return result.stdout


def fetch_debian(source, cache):
    folder = cache / "debian" / ("%s_%s" % (source["package"], source["version"].replace(":", "%3a")))
    if not (folder / ".complete").exists():
        if OFFLINE:
            raise SourceMissing("%s %s" % (source["package"], source["version"]))
        with tempfile.TemporaryDirectory() as download:
            run(["apt-get", "download", "%s=%s" % (source["package"], source["version"])], cwd=download)
            debs = list(pathlib.Path(download).glob("*.deb"))
            if len(debs) != 1:
                raise RuleError("apt-get download %s gave %d files" % (source["package"], len(debs)))
            folder.mkdir(parents=True, exist_ok=True)
            run(["dpkg-deb", "-x", str(debs[0]), str(folder)])
        (folder / ".complete").touch()
    return folder / source["file"]


def fetch_npm(source, cache):
    folder = cache / "npm" / ("%s@%s" % (source["package"].replace("/", "_"), source["version"]))
    if not (folder / ".complete").exists():
        if OFFLINE:
            raise SourceMissing("%s %s" % (source["package"], source["version"]))
        folder.mkdir(parents=True, exist_ok=True)
        run(["npm", "install", "--prefix", str(folder), "--no-save", "--no-package-lock",
             "--ignore-scripts", "--no-audit", "--no-fund",
             "%s@%s" % (source["package"], source["version"])])
        (folder / ".complete").touch()
    return folder / "node_modules" / source["package"] / source["file"]


def read_source(source, cache):
    path = fetch_debian(source, cache) if source["kind"] == "debian" else fetch_npm(source, cache)
    if not path.exists():
        raise RuleError("%s %s has no file %s" % (source["package"], source["version"], source["file"]))
    data = path.read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    if digest != source["sha256"]:
        raise RuleError("%s of %s %s has SHA-256 %s, the record says %s"
                        % (source["file"], source["package"], source["version"], digest, source["sha256"]))
    text = data.decode("utf-8")
    form = source["format"]
    if form == "lines":
        words = text.split("\n")
    elif form == "hunspell":
        # The first line counts the entries; each entry is a stem with optional affix flags.
        words = [line.split("/")[0] for line in text.split("\n")[1:]]
    elif form == "template-lines":
        # A JavaScript module holding the list as one template literal, a word per line.
        parts = text.split("`")
        if len(parts) != 3:
            raise RuleError("%s: expected one template literal" % source["file"])
        words = parts[1].split("\n")
    elif form == "python-list":
        words = python_list(text, source["variable"], source["file"])
    elif form == "first-field":
        # Records of several fields; the word is the first field, ended by the separator.
        separator = source.get("separator")
        words = [(line.split(separator) or [""])[0] for line in text.split("\n")[source.get("skip", 0):]]
    else:
        raise RuleError("unknown source format %s" % form)
    return [unicodedata.normalize("NFC", word.strip()) for word in words if word.strip()]


def python_list(text, variable, name):
    """The string constants of one list assignment, read without running the file."""
    import ast
    tree = ast.parse(text)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == variable for t in node.targets):
            if not isinstance(node.value, (ast.List, ast.Tuple)):
                break
            if not all(isinstance(e, ast.Constant) and isinstance(e.value, str) for e in node.value.elts):
                raise RuleError("%s: %s holds more than string constants" % (name, variable))
            return [e.value for e in node.value.elts]
    raise RuleError("%s: no list assignment to %s" % (name, variable))


# ---------------------------------------------------------------------------- orders

GERMAN_FOLD = str.maketrans({"ä": "a", "ö": "o", "ü": "u", "Ä": "a", "Ö": "o", "Ü": "u", "ß": "ss"})


def order_key(order):
    if order == "bytes":
        return lambda word: word.encode("utf-8")
    if order == "german":
        # Dictionary order: capitals and umlauts sort with their plain letters.
        return lambda word: (word.translate(GERMAN_FOLD).lower(), word.encode("utf-8"))
    raise RuleError("unknown order %s" % order)


# ---------------------------------------------------------------------------- selection

def spread(candidates, count):
    """count items evenly spread over the sorted candidates."""
    if count <= 0:
        return []
    return [candidates[(i * len(candidates)) // count] for i in range(count)]


def earlier_prefixes(names, built):
    """The prefix maps of lists searched before a list, with their prefix lengths."""
    held = []
    for name in names:
        words, length = built[name]
        held.append((name, length, {map_prefix(word, length) for word in words}))
    return held


def avoided_prefixes(rule, order, built):
    """What a chosen list avoids: the prefixes of the lists named in its "avoid".

    A phrase of a list searched later whose every prefix an earlier list holds is found in
    the earlier one first. So a list avoids the prefix maps of the named lists searched
    before it, and the prefixes, at its own length, of the words of the named lists searched
    after it. Every named list must be built before this one.
    """
    held = []
    position = order.index(rule["class"])
    for name in rule.get("avoid", []):
        if name not in built:
            raise RuleError("%s avoids %s, which is built after it" % (rule["class"], name))
        if order.index(name) < position:
            held += earlier_prefixes([name], built)
        else:
            words, _ = built[name]
            held.append((name, rule["prefix"], {first_characters(word, rule["prefix"]) for word in words}))
    return held


def overlaps(word, held):
    return [name for name, length, prefixes in held if first_characters(word, length) in prefixes]


def select_block(rule, block, words, held, reserved):
    """The words of one block: its pinned ends and an even choice in between.

    reserved holds the prefixes of every pinned word and of the blocks chosen before.
    """
    length = rule["prefix"]
    key = order_key(block["order"])
    pattern = re.compile(block["pattern"])
    first, last = block.get("first", []), block.get("last", [])
    pinned = first + last
    low = key(first[-1]) if first else None
    high = key(last[0]) if last else None
    best = {}
    for word in words:
        if not pattern.fullmatch(word):
            continue
        characters = len(word)
        if not block["minLength"] <= characters <= block["maxLength"]:
            continue
        prefix = first_characters(word, length)
        if prefix in reserved:
            continue
        if (low is not None and key(word) <= low) or (high is not None and key(word) >= high):
            continue
        # The shortest word stands for its prefix: fewest letters to type.
        if prefix not in best or (characters, word.encode()) < (len(best[prefix]), best[prefix].encode()):
            best[prefix] = word
    needed_by_group = []
    for group in block["groups"]:
        group_pattern = re.compile(group["pattern"])
        pinned_here = sum(1 for word in pinned if group_pattern.fullmatch(word))
        members = sorted((w for w in best.values() if group_pattern.fullmatch(w)), key=key)
        needed_by_group.append((group, group["count"] - pinned_here, members))
    chosen = []
    for group, needed, members in needed_by_group:
        clear = [w for w in members if not overlaps(w, held)]
        shared = [w for w in members if overlaps(w, held)]
        if needed > len(members):
            raise RuleError("%s: %d candidates for %d words matching %s"
                            % (rule["class"], len(members), needed, group["pattern"]))
        if len(clear) >= needed:
            pick = spread(clear, needed)
        else:
            pick = clear + spread(shared, needed - len(clear))
        chosen.extend(pick)
    return first + sorted(chosen, key=key) + last


PINNED = {}


def pinned_after(rule, order):
    """The pinned words of the lists searched after this one."""
    position = order.index(rule["class"])
    return [word for name in order[position + 1:] for word in PINNED.get(name, [])]


def build_list(rule, order, cache, built):
    held = avoided_prefixes(rule, order, built)
    if "take" in rule:
        words = read_source(rule["source"], cache)[:rule["take"]]
    else:
        words = []
        reserved = {first_characters(word, rule["prefix"])
                    for block in rule["blocks"] for word in block.get("first", []) + block.get("last", [])}
        # A phrase of one repeated word (the zero key gives the first word 25 times) passes any
        # checksum, so a list that held the prefix of a later list's pinned word would take
        # that phrase for its own. With "avoidPinned" those prefixes are never chosen; the
        # lists committed before the rule keep their words.
        if rule.get("avoidPinned"):
            reserved |= {first_characters(word, rule["prefix"]) for word in pinned_after(rule, order)}
        for block in rule["blocks"]:
            part = select_block(rule, block, read_source(block.get("source", rule["source"]), cache), held, reserved)
            reserved |= {first_characters(word, rule["prefix"]) for word in part}
            words.extend(part)
    check_list(rule, words)
    return words


# ---------------------------------------------------------------------------- checks

def check_list(rule, words):
    """Every property the record states; any break stops the tool."""
    name = rule["class"]
    length, flags = rule["prefix"], rule["flags"]
    problems = []
    if len(words) != WORD_COUNT:
        problems.append("%d words" % len(words))
    if len(set(words)) != len(words):
        problems.append("repeated words")
    if words[:3] != rule["first"] or words[-3:] != rule["last"]:
        problems.append("ends %s ... %s" % (words[:3], words[-3:]))
    characters = re.compile(rule["characters"])
    for word in words:
        if not characters.fullmatch(word):
            problems.append("word %r has other characters" % word)
    lo, hi = rule["bytes"]
    if not all(lo <= len(w.encode()) <= hi for w in words):
        problems.append("byte lengths outside %d to %d" % (lo, hi))
    if "characterCount" in rule:
        lo, hi = rule["characterCount"]
        if not all(lo <= len(w) <= hi for w in words):
            problems.append("character counts outside %d to %d" % (lo, hi))
    if rule.get("ascending"):
        encoded = [w.encode() for w in words]
        if encoded != sorted(encoded):
            problems.append("not in ascending byte order")
    short = [w for w in words if len(w.encode()) < length]
    if short and not flags & SHORT_WORDS_PERMITTED:
        problems.append("short word %r" % short[0])
    if "shortWords" in rule and len(short) != rule["shortWords"]:
        problems.append("%d short words, not %d" % (len(short), rule["shortWords"]))
    prefixes = [map_prefix(w, length) for w in words]
    repeats = len(prefixes) - len(set(prefixes))
    if repeats and not flags & SHARED_PREFIXES_PERMITTED:
        problems.append("%d repeated prefixes" % repeats)
    if "sharedPrefixWords" in rule and repeats != rule["sharedPrefixWords"]:
        problems.append("%d words repeat a prefix, not %d" % (repeats, rule["sharedPrefixWords"]))
    if "capitalised" in rule:
        count = sum(1 for w in words if w[0].isupper())
        if count != rule["capitalised"]:
            problems.append("%d capitalised words, not %d" % (count, rule["capitalised"]))
    if rule.get("byteCollisions"):
        # Counting bytes instead of characters must make some prefixes collide.
        byte_prefixes = [w.encode()[:length] for w in words]
        if len(set(byte_prefixes)) == len(byte_prefixes):
            problems.append("no prefix collides when bytes are counted")
    if problems:
        raise RuleError("%s breaks its rules: %s" % (name, "; ".join(problems[:10])))


# ---------------------------------------------------------------------------- output

def flags_text(flags):
    names = []
    if flags & SHORT_WORDS_PERMITTED:
        names.append("ShortWordsPermitted")
    if flags & SHARED_PREFIXES_PERMITTED:
        names.append("SharedPrefixesPermitted")
    return " | ".join(names) if names else "0"


def cpp_literal(word):
    if any(c in word for c in '"\\') or any(ord(c) < 0x20 for c in word):
        raise RuleError("word %r cannot stand in a plain literal" % word)
    return '"%s"' % word


def render(rule, words):
    source = rule["source"]
    origin = "%s package %s %s" % ("Debian" if source["kind"] == "debian" else "npm",
                                   source["package"], source["version"])
    files = [source["file"]]
    for block in rule.get("blocks", []):
        if "source" in block and block["source"]["file"] not in files:
            files.append(block["source"]["file"])
    lines = [
        "// Generated by tools/wordlists/wordlists.py; do not edit.",
        "// Source: the %s, %s." % (origin, " and ".join(files)),
        "// A word's position is its value in a seed, so this list never changes.",
        "",
        '#include "mnemonics/WordLists.h"',
        "",
        "namespace Language {",
        "",
        "namespace {",
        "",
        "const char* const words[] = {",
    ]
    row = ""
    for word in words:
        item = cpp_literal(word) + ","
        if row and len(row) + 1 + len(item.encode()) > 96:
            lines.append(row)
            row = ""
        row = (row + " " + item) if row else "    " + item
    if row:
        lines.append(row)
    lines += [
        "};",
        "",
        "static_assert(sizeof(words) / sizeof(words[0]) == %d, \"a seed list holds %d words\");"
        % (WORD_COUNT, WORD_COUNT),
        "",
        "}",
        "",
        "%s::%s() : Base(%s, std::vector<std::string>(std::begin(words), std::end(words)), %d) {"
        % (rule["class"], rule["class"], cpp_literal(rule["name"]), rule["prefix"]),
        "  buildMaps(%s);" % flags_text(rule["flags"]),
        "}",
        "",
        "}",
        "",
    ]
    return "\n".join(lines)


def report_overlap(order, built):
    """How many words of each list an earlier list of the search would also take."""
    names = [name for name in order if name in built]
    for position, name in enumerate(names):
        words, _ = built[name]
        held = earlier_prefixes(names[:position], built)
        parts = []
        for other, length, prefixes in held:
            count = sum(1 for w in words if first_characters(w, length) in prefixes)
            if count:
                parts.append("%s %d" % (other, count))
        shared = sum(1 for w in words if overlaps(w, held))
        print("%-18s %4d of %d words have a prefix that an earlier list holds%s"
              % (name, shared, len(words), (" (" + ", ".join(parts) + ")") if parts else ""))


# ---------------------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--write", action="store_true", help="write the sources instead of comparing")
    parser.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache", "vastrelon-wordlists"),
                        help="folder for the fetched packages (default %(default)s)")
    parser.add_argument("--offline", action="store_true",
                        help="fetch nothing; exit 77 when a package is not in the cache")
    arguments = parser.parse_args()
    cache = pathlib.Path(arguments.cache)
    global OFFLINE
    OFFLINE = arguments.offline

    records = json.loads(RULES.read_text(encoding="utf-8"))
    order = records["detectionOrder"]
    rules = {rule["class"]: rule for rule in records["lists"]}
    PINNED.update({rule["class"]: rule["first"] + rule["last"] for rule in records["lists"]})
    built = {}
    failed = False
    # Taken lists first, then the chosen ones in the order of their records: a list is never
    # rebuilt against lists added after it, so adding a list changes no committed one.
    sequence = [rule["class"] for rule in records["lists"] if "take" in rule]
    sequence += [rule["class"] for rule in records["lists"] if "take" not in rule]
    for name in sequence:
        rule = rules[name]
        if name not in order:
            print("wordlists: %s is not in the detection order" % name, file=sys.stderr)
            return 1
        try:
            words = build_list(rule, order, cache, built)
        except RuleError as error:
            print("wordlists: %s" % error, file=sys.stderr)
            return 1
        except SourceMissing as error:
            print("wordlists: skipped: %s is not in %s" % (error, cache), file=sys.stderr)
            return 77
        built[name] = (words, rule["prefix"])
        text = render(rule, words)
        path = OUTPUT / ("%s.cpp" % name)
        if arguments.write:
            OUTPUT.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        elif not path.exists() or path.read_text(encoding="utf-8") != text:
            failed = True
            old = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
            diff = list(difflib.unified_diff(old, text.splitlines(), str(path), "rebuilt", lineterm="", n=0))
            print("wordlists: %s differs from its rebuild:\n%s" % (path, "\n".join(diff[:20])), file=sys.stderr)
    report_overlap(order, built)
    if failed:
        return 1
    print("wordlists: %d lists %s" % (len(built), "written" if arguments.write else "match their rebuild"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
