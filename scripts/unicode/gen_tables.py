#!/usr/bin/python3
"""Writes the Unicode tables of zest_unicode as C++ source.

Reads the Unicode Character Database (Debian's unicode-data package installs
it under /usr/share/unicode) and writes:
  - simple case maps (upper, title, lower, fold) as two-stage tables of deltas;
  - the full mappings that differ from the simple ones (the "SPECIALS");
  - the ranges without any case mapping, so callers skip the lookup there;
  - the fold closures (every code point with the same simple fold);
  - run-start maps of the general category and the script of every code point;
  - inversion lists of the general categories, scripts, script extensions,
    blocks, the binary
    properties and the POSIX-like classes, with a table of loose names.

  gen_tables.py [--data DIR] [--out FILE] [--check]

With --check nothing is written: the exit status says whether FILE is what
the generator would write (1 and a message when it is not, 77 when there is
no database to compare with).
"""

import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF
CASE_LIMIT = 0x20000  # no code point at or above this has a case mapping
CASE_BLOCK = 128
IDENTITY_MIN_RUN = 0x400  # caseless ranges shorter than this are not worth listing


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


def loose(name):
    """The loose-matching form of a property name: case, spaces, '-' and '_' ignored."""
    return re.sub(r"[\s_-]", "", name).lower()


def unicode_version(data):
    with open(os.path.join(data, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
        m = re.match(r"# DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        sys.exit("gen_tables.py: cannot find the Unicode version in DerivedCoreProperties.txt")
    return m.group(1)


class Database:
    def __init__(self, data):
        self.data = data
        self.read_unicode_data()
        self.read_case_folding()
        self.read_special_casing()
        self.scripts = self.read_ranged_values("Scripts.txt", "Unknown")
        self.script_extensions = {}  # code point -> short script names, where given
        for fields in data_lines(self.path("ScriptExtensions.txt")):
            lo, hi = parse_range(fields[0])
            for c in range(lo, hi + 1):
                self.script_extensions[c] = fields[1].split()
        self.blocks = self.read_ranged_values("Blocks.txt", "No_Block")
        self.binary = {}
        for name in ("PropList.txt", "DerivedCoreProperties.txt"):
            for fields in data_lines(os.path.join(data, name)):
                if len(fields) != 2:
                    continue  # a property with values, not a binary one
                lo, hi = parse_range(fields[0])
                self.binary.setdefault(fields[1], set()).update(range(lo, hi + 1))
        self.read_aliases()

    def path(self, name):
        return os.path.join(self.data, name)

    def read_unicode_data(self):
        self.gc = ["Cn"] * (MAX_CP + 1)
        self.upper, self.lower, self.title = {}, {}, {}
        first = None
        for fields in data_lines(self.path("UnicodeData.txt")):
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = cp
                continue
            lo = first if fields[1].endswith(", Last>") else cp
            first = None
            for c in range(lo, cp + 1):
                self.gc[c] = fields[2]
            if fields[12]:
                self.upper[cp] = int(fields[12], 16)
            if fields[13]:
                self.lower[cp] = int(fields[13], 16)
            if fields[14]:
                self.title[cp] = int(fields[14], 16)
            elif fields[12]:
                self.title[cp] = int(fields[12], 16)

    def read_case_folding(self):
        self.fold, self.full_fold = {}, {}
        for cp, status, mapping, _ in data_lines(self.path("CaseFolding.txt")):
            cp = int(cp, 16)
            target = [int(x, 16) for x in mapping.split()]
            if status in ("C", "S"):
                self.fold[cp] = target[0]
            if status in ("C", "F"):
                self.full_fold[cp] = target
        for cp, target in self.fold.items():
            self.full_fold.setdefault(cp, [target])

    def read_special_casing(self):
        self.full = {"lower": {}, "title": {}, "upper": {}}
        for fields in data_lines(self.path("SpecialCasing.txt")):
            if len(fields) > 4 and fields[4]:
                continue  # conditional on context or language
            cp = int(fields[0], 16)
            for kind, text in zip(("lower", "title", "upper"), fields[1:4]):
                self.full[kind][cp] = [int(x, 16) for x in text.split()]

    def read_ranged_values(self, name, default):
        values = [default] * (MAX_CP + 1)
        for fields in data_lines(self.path(name)):
            lo, hi = parse_range(fields[0])
            for c in range(lo, hi + 1):
                values[c] = fields[1]
        return values

    def read_aliases(self):
        self.value_aliases = {"gc": {}, "sc": {}, "blk": {}}
        for fields in data_lines(self.path("PropertyValueAliases.txt")):
            if fields[0] in self.value_aliases:
                long_name = fields[2]
                self.value_aliases[fields[0]][long_name] = [fields[1]] + fields[3:]
        self.property_aliases = {}
        for fields in data_lines(self.path("PropertyAliases.txt")):
            self.property_aliases[fields[1]] = [fields[0]] + fields[2:]

    def simple_map(self, kind):
        return {"upper": self.upper, "title": self.title, "lower": self.lower,
                "fold": self.fold}[kind]

    def specials(self, kind):
        """Full mappings that differ from the simple mapping."""
        simple = self.simple_map(kind)
        full = self.full_fold if kind == "fold" else self.full[kind]
        out = {}
        for cp, target in full.items():
            if target != [simple.get(cp, cp)]:
                out[cp] = target
        return out


def invlist(members):
    """Inversion list of a set or sorted iterable of code points."""
    out = []
    prev = None
    for cp in sorted(members):
        if prev is None or cp != prev + 1:
            if prev is not None:
                out.append(prev + 1)
            out.append(cp)
        prev = cp
    if prev is not None:
        out.append(prev + 1)
    return out


def runs(values):
    """(start, value) pairs of a per-code-point list."""
    out = []
    for cp, v in enumerate(values):
        if not out or out[-1][1] != v:
            out.append((cp, v))
    return out


def group_by_value(values, key=lambda v: v):
    """key(value) -> set of the code points with that value, for a per-code-point list."""
    groups = {}
    starts = runs(values)
    for i, (start, value) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else len(values)
        groups.setdefault(key(value), set()).update(range(start, end))
    return groups


GC_GROUPS = {"L": "Lu Ll Lt Lm Lo", "LC": "Lu Ll Lt", "M": "Mn Mc Me", "N": "Nd Nl No",
             "P": "Pc Pd Ps Pe Pi Pf Po", "S": "Sm Sc Sk So", "Z": "Zs Zl Zp",
             "C": "Cc Cf Cs Co Cn"}


class Properties:
    """Boolean properties: a list of (canonical name, members) and loose names."""

    def __init__(self):
        self.items = []
        self.names = {}

    def add(self, canonical, members, aliases):
        index = len(self.items)
        self.items.append((canonical, invlist(members)))
        for alias in [canonical] + aliases:
            self.names.setdefault(loose(alias), index)


def build_properties(db):
    props = Properties()
    by_gc = group_by_value(db.gc)
    gc_long = {aliases[0]: long for long, aliases in db.value_aliases["gc"].items()}
    gc_aliases = {aliases[0]: [long] + aliases[1:] for long, aliases in db.value_aliases["gc"].items()}
    gc_aliases["LC"].extend(["L&", "L_"])
    gc_sets = {}
    for short in sorted(gc_long):
        if short in GC_GROUPS:
            members = set().union(*(by_gc.get(g, set()) for g in GC_GROUPS[short].split()))
        else:
            members = by_gc.get(short, set())
        gc_sets[short] = members
        aliases = gc_aliases[short]
        props.add("gc=" + short, members,
                  [short] + aliases + ["gc=" + a for a in aliases] +
                  ["generalcategory=" + a for a in [short] + aliases])

    by_script = group_by_value(db.scripts)
    # A character's script extensions are its script unless listed otherwise.
    long_script = {aliases[0]: long for long, aliases in db.value_aliases["sc"].items()}
    listed = set(db.script_extensions)
    by_extension = {name: members - listed for name, members in by_script.items()}
    for cp, names in db.script_extensions.items():
        for name in names:
            by_extension.setdefault(long_script[name], set()).add(cp)
    for long, aliases in sorted(db.value_aliases["sc"].items()):
        names = [long] + aliases
        props.add("sc=" + long, by_script.get(long, set()),
                  names + ["sc=" + n for n in names] + ["script=" + n for n in names])
        props.add("scx=" + long, by_extension.get(long, set()),
                  ["scx=" + n for n in names] + ["scriptextensions=" + n for n in names])

    for name in sorted(db.binary):
        props.add(name, db.binary[name], db.property_aliases.get(name, []))

    ascii_set = set(range(0x80))
    gc_set = lambda *names: set().union(*(gc_sets[n] for n in names))
    space = db.binary["White_Space"]
    alpha = db.binary["Alphabetic"]
    blank = gc_sets["Zs"] | {0x09}
    graph = set(range(MAX_CP + 1)) - space - gc_set("Cc", "Cs", "Cn")
    classes = {
        "Alpha": alpha,
        "Alnum": alpha | gc_sets["Nd"],
        "Blank": blank,
        "Cntrl": gc_sets["Cc"],
        "Digit": gc_sets["Nd"],
        "Graph": graph,
        "Lower": db.binary["Lowercase"],
        "Print": (graph | blank) - gc_sets["Cc"],
        "Punct": gc_sets["P"] | (gc_sets["S"] & ascii_set),
        "Space": space,
        "Upper": db.binary["Uppercase"],
        "Word": alpha | gc_set("M", "Nd", "Pc") | db.binary["Join_Control"],
        "XDigit": db.binary["Hex_Digit"],
    }
    for name, members in classes.items():
        props.add("XPosix" + name, members, [name] if name != "Space" else ["XPerlSpace", "SpacePerl"])
        props.add("Posix" + name, members & ascii_set, [])
    props.add("VertSpace", {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029}, [])
    props.add("HorizSpace", blank, [])
    props.add("Any", range(MAX_CP + 1), ["All", "Unicode"])
    props.add("Assigned", set(range(MAX_CP + 1)) - gc_sets["Cn"], [])
    props.add("ASCII", ascii_set, [])
    props.add("Title", gc_sets["Lt"], ["Titlecase"])

    by_block = group_by_value(db.blocks, loose)
    for long, aliases in sorted(db.value_aliases["blk"].items()):
        names = [long] + aliases
        props.add("blk=" + long, by_block.get(loose(long), set()),
                  ["in" + n for n in names] + ["blk=" + n for n in names] +
                  ["block=" + n for n in names])
    return props


def two_stage(db, kinds):
    """Shared blocks of deltas and one stage-1 index per case map."""
    blocks, block_index, stage1 = [], {}, {}
    for kind in kinds:
        simple = db.simple_map(kind)
        assert max(simple) < CASE_LIMIT
        index = []
        for base in range(0, CASE_LIMIT, CASE_BLOCK):
            block = tuple(simple.get(cp, cp) - cp for cp in range(base, base + CASE_BLOCK))
            if block not in block_index:
                block_index[block] = len(blocks)
                blocks.append(block)
            index.append(block_index[block])
        stage1[kind] = index
    return blocks, stage1


def caseless_ranges(db):
    cased = set()
    for kind in ("upper", "title", "lower", "fold"):
        for cp, target in db.simple_map(kind).items():
            if target != cp:
                cased.add(cp)
        cased.update(db.specials(kind))
    out = []
    start = None
    for cp in range(MAX_CP + 2):
        if cp <= MAX_CP and cp >= 0x100 and cp not in cased:
            if start is None:
                start = cp
        else:
            if start is not None and cp - start >= IDENTITY_MIN_RUN:
                out.append((start, cp - 1))
            start = None
    return out


def fold_closures(db):
    """For every code point in a non-trivial fold class, the other members."""
    classes = {}
    for cp, target in db.fold.items():
        classes.setdefault(target, {target}).add(cp)
    out = {}
    for members in classes.values():
        for cp in members:
            out[cp] = sorted(members - {cp})
    return out


def wrap(items, per_line=12, indent="    "):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


def hexes(values):
    return ["0x%X" % v for v in values]


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def latin1(db, w):
    """The three 256-entry tables of the Latin-1 range."""
    lower = [db.lower.get(c, c) for c in range(256)]
    upper = [db.upper.get(c, c) for c in range(256)]
    mod_upper = [u if u < 256 and [u] == db.full["upper"].get(c, [u]) else 255 for c, u in
                 enumerate(upper)]
    assert [c for c in range(256) if mod_upper[c] == 255 and c != 255] == [0xB5, 0xDF]
    other = []
    for c in range(256):
        o = lower[c] if lower[c] != c else upper[c]
        other.append(o if o < 256 else c)
    for name, table in (("ZS_latin1_lc", lower), ("ZS_mod_latin1_uc", mod_upper),
                        ("ZS_fold_latin1", other)):
        w("const uint8_t %s[256] = {" % name)
        w(wrap(["0x%02X" % v for v in table], 16))
        w("};")


def generate(data):
    db = Database(data)
    version = unicode_version(data)
    kinds = ("upper", "title", "lower", "fold")
    blocks, stage1 = two_stage(db, kinds)
    props = build_properties(db)
    out = []
    w = out.append
    w("// Generated by scripts/unicode/gen_tables.py from the Unicode Character")
    w("// Database %s. Do not edit: run the script again." % version)
    w("#include \"unicode/casemap.h\"")
    w("#include \"unicode/unicode_tables.h\"")
    w("#include \"unicode/uniprops.h\"")
    w("")
    w("namespace zest_unicode::tables {")
    w("")
    w('const char unicode_version[] = "%s";' % version)
    w("")
    w("const int32_t case_blocks[][case_block_size] = {")
    for block in blocks:
        w("  {")
        w(wrap([str(d) for d in block], 16))
        w("  },")
    w("};")
    w("")
    w("const uint16_t case_stage1[4][case_limit / case_block_size] = {")
    for kind in kinds:
        w("  {  // %s" % kind)
        w(wrap([str(i) for i in stage1[kind]], 24))
        w("  },")
    w("};")
    w("")
    for kind in kinds:
        specials = db.specials(kind)
        w("const FullMapping %s_specials[] = {" % kind)
        for cp in sorted(specials):
            target = specials[cp]
            assert 1 <= len(target) <= 3
            padded = target + [0] * (3 - len(target))
            w("    {0x%X, %d, {%s}}," % (cp, len(target), ", ".join(hexes(padded))))
        w("};")
        w("const size_t %s_specials_count = sizeof %s_specials / sizeof %s_specials[0];"
          % (kind, kind, kind))
        w("")
    w("const uint8_t case_special_blocks[4][case_limit / case_block_size / 8] = {")
    for kind in kinds:
        bits = [0] * (CASE_LIMIT // CASE_BLOCK // 8)
        for cp in db.specials(kind):
            block = cp // CASE_BLOCK
            bits[block // 8] |= 1 << (block % 8)
        w("  {  // %s" % kind)
        w(wrap(["0x%02X" % b for b in bits], 16))
        w("  },")
    w("};")
    w("")
    caseless = caseless_ranges(db)
    w("const CodePointRange caseless_ranges[] = {")
    w(wrap(["{0x%X, 0x%X}" % r for r in caseless], 4))
    w("};")
    w("const size_t caseless_ranges_count = sizeof caseless_ranges / sizeof caseless_ranges[0];")
    w("")
    closures = fold_closures(db)
    w("// Fold classes: fold_class_members[first .. first + count) of each code point.")
    w("const FoldClass fold_classes[] = {")
    members, entries = [], []
    for cp in sorted(closures):
        entries.append("{0x%X, %d, %d}" % (cp, len(members), len(closures[cp])))
        members.extend(closures[cp])
    w(wrap(entries, 4))
    w("};")
    w("const size_t fold_classes_count = sizeof fold_classes / sizeof fold_classes[0];")
    w("const uint32_t fold_class_members[] = {")
    w(wrap(hexes(members), 10))
    w("};")
    w("")

    gc_names = sorted(set(db.gc))
    gc_runs = runs(db.gc)
    w("const char* const general_category_names[] = {%s};" % ", ".join(cstr(n) for n in gc_names))
    w("const size_t general_category_count = %d;" % len(gc_names))
    w("const uint32_t general_category_starts[] = {")
    w(wrap(hexes([s for s, _ in gc_runs]), 12))
    w("};")
    w("const uint8_t general_category_values[] = {")
    w(wrap([str(gc_names.index(v)) for _, v in gc_runs], 24))
    w("};")
    w("const size_t general_category_runs = %d;" % len(gc_runs))
    w("")
    sc_names = sorted(set(db.scripts))
    sc_runs = runs(db.scripts)
    w("const char* const script_names[] = {")
    w(wrap([cstr(n) for n in sc_names], 6))
    w("};")
    w("const size_t script_count = %d;" % len(sc_names))
    w("const uint32_t script_starts[] = {")
    w(wrap(hexes([s for s, _ in sc_runs]), 12))
    w("};")
    w("const uint8_t script_values[] = {")
    w(wrap([str(sc_names.index(v)) for _, v in sc_runs], 24))
    w("};")
    w("const size_t script_runs = %d;" % len(sc_runs))
    w("")

    w("const uint32_t property_invlists[] = {")
    offsets = []
    written = {}  # properties with the same members share one list
    total = 0
    for name, inv in props.items:
        key = tuple(inv)
        if key not in written:
            written[key] = total
            total += len(inv)
            w("    // %s" % name)
            if inv:
                w(wrap(hexes(inv), 12))
        offsets.append((name, written[key], len(inv)))
    w("};")
    w("const UniProp properties[] = {")
    for name, offset, length in offsets:
        w("    {%s, property_invlists + %d, %d}," % (cstr(name), offset, length))
    w("};")
    w("const size_t property_count = %d;" % len(offsets))
    w("")
    w("// Loose names (lower case, no spaces, '-' or '_'), sorted for binary search.")
    w("const PropertyName property_names[] = {")
    for key in sorted(props.names):
        w("    {%s, %d}," % (cstr(key), props.names[key]))
    w("};")
    w("const size_t property_name_count = %d;" % len(props.names))
    w("")
    w("}  // namespace zest_unicode::tables")
    w("")
    latin1(db, w)
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(here, "..", "..", "interp", "values", "unicode", "unicode_tables.cc")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.normpath(default_out))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.data, "UnicodeData.txt")):
        print("gen_tables.py: no Unicode Character Database in %s" % args.data, file=sys.stderr)
        sys.exit(77 if args.check else 1)
    text = generate(args.data)
    if args.check:
        try:
            with open(args.out, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            sys.exit("gen_tables.py: %s" % e)
        if current != text:
            sys.exit("gen_tables.py: %s is out of date; run scripts/unicode/gen_tables.py" % args.out)
        return
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
