#!/usr/bin/python3
"""What a public header promises a host, as lines of text to compare with a baseline.

For one header: the size and every field's offset and type of each record it
defines, the value of each enumerator and object-like constant, and the
declared type of each function. The layout comes from clang's own record
layout for the x86-64 target, so it is what the compiler gives a host, not
what the header text seems to say.

  header_abi.py HEADER [-I DIR]...                 print the listing
  header_abi.py HEADER [-I DIR]... --check FILE    compare with FILE; exit 1
                                                   and say what changed
  header_abi.py HEADER [-I DIR]... --write FILE    rewrite FILE

The release macros (VORDA_VERSION*) move with every release and are checked
against the project version elsewhere; the export macros (*_API) and the
include guard are spelling, not values; all three stay out.
"""
import argparse
import os
import re
import sys

import clang.cindex as ci

_LIBCLANG = [
    "/usr/lib/x86_64-linux-gnu/libclang-14.so.1",
    "/usr/lib/llvm-14/lib/libclang.so.1",
]
_SKIPPED_MACRO = re.compile(r"^(VORDA_VERSION(_[A-Z]+)?|[A-Z0-9_]+_API|[A-Z0-9_]+_H)$")


def _load_libclang():
    for path in _LIBCLANG:
        if os.path.exists(path):
            ci.Config.set_library_file(path)
            return
    sys.exit("header_abi: libclang 14 is missing (Debian package libclang1-14)")


def _type(t):
    # As the header spells it (int64_t, not the platform's long): the record
    # layout lines carry the sizes that make a type change visible anyway.
    return t.spelling


def listing(header, include_dirs):
    _load_libclang()
    header = os.path.realpath(header)
    args = ["-x", "c", "-std=c99", "--target=x86_64-linux-gnu"] + ["-I" + d for d in include_dirs]
    tu = ci.Index.create().parse(
        header, args=args, options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        sys.exit("header_abi: %s does not parse: %s" % (header, errors[0]))
    lines = []
    for c in tu.cursor.get_children():
        if c.location.file is None or os.path.realpath(c.location.file.name) != header:
            continue
        k = c.kind
        if k == ci.CursorKind.STRUCT_DECL and c.is_definition():
            t = c.type
            name = c.spelling or t.spelling
            lines.append("record %s size %d align %d" % (name, t.get_size(), t.get_align()))
            for f in c.get_children():
                if f.kind == ci.CursorKind.FIELD_DECL:
                    lines.append("field %s.%s offset %d size %d type %s" % (
                        name, f.spelling, t.get_offset(f.spelling) // 8,
                        f.type.get_size(), _type(f.type)))
        elif k == ci.CursorKind.ENUM_DECL:
            for e in c.get_children():
                lines.append("constant %s = %d" % (e.spelling, e.enum_value))
        elif k == ci.CursorKind.FUNCTION_DECL:
            lines.append("function %s : %s" % (c.spelling, _type(c.type)))
        elif k == ci.CursorKind.MACRO_DEFINITION and not _SKIPPED_MACRO.match(c.spelling):
            tokens = [t.spelling for t in c.get_tokens()][1:]
            if tokens and tokens[0] == "(" and _is_function_like(c):
                continue
            lines.append("constant %s = %s" % (c.spelling, " ".join(tokens)))
        elif k == ci.CursorKind.TYPEDEF_DECL:
            u = c.underlying_typedef_type
            if u.get_size() > 0:
                lines.append("typedef %s : %s size %d" % (c.spelling, _type(u), u.get_size()))
    return lines


def _is_function_like(macro):
    # "#define F(x)" has no space between the name and the parenthesis.
    tokens = list(macro.get_tokens())
    return len(tokens) > 1 and tokens[1].extent.start.offset == tokens[0].extent.end.offset


def _key(line):
    # "record R", "field R.f", "constant C", "function f", "typedef T".
    return " ".join(line.split()[:2])


def differences(baseline, current):
    """What changed, one sentence each, in the baseline's order."""
    old = {_key(l): l for l in baseline}
    new = {_key(l): l for l in current}
    out = []
    for k, line in old.items():
        if k not in new:
            out.append("removed: %s" % line)
        elif new[k] != line:
            out.append("changed: %s  ->  %s" % (line, new[k].split(None, 2)[2]))
    for k, line in new.items():
        if k not in old:
            out.append("added: %s" % line)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("header")
    p.add_argument("-I", dest="include", action="append", default=[])
    g = p.add_mutually_exclusive_group()
    g.add_argument("--check")
    g.add_argument("--write")
    a = p.parse_args()
    current = listing(a.header, a.include)
    if a.write:
        with open(a.write, "w") as f:
            f.write("".join(l + "\n" for l in current))
        print("wrote %s" % a.write)
        return 0
    if not a.check:
        print("\n".join(current))
        return 0
    if not os.path.exists(a.check):
        print("no baseline %s: write it with cmake --build <build> --target vorda_abi_baseline" % a.check)
        return 1
    with open(a.check) as f:
        baseline = [l.rstrip("\n") for l in f if l.strip()]
    diff = differences(baseline, current)
    if not diff:
        print("%s: the header's ABI is the baseline's" % os.path.basename(a.header))
        return 0
    name = os.path.basename(a.header)
    only_added = all(d.startswith("added: ") for d in diff)
    print("%s differs from %s:" % (name, a.check))
    for d in diff:
        print("  " + d)
    if only_added:
        print("Only additions: a host built against the baseline keeps working. Raise the minor "
              "version and rewrite the baselines (cmake --build <build> --target "
              "vorda_abi_baseline) in the same commit.")
    else:
        print("A removed or changed record, field, constant or export breaks hosts built against "
              "the baseline: raise the major version (and with it the soname), then rewrite the "
              "baselines (cmake --build <build> --target vorda_abi_baseline) in the same commit.")
    return 1


if __name__ == "__main__":
    sys.exit(main())
