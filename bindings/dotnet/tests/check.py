#!/usr/bin/python3
"""Compares the .NET binding with the public header, mechanically.

  check.py layout HEADER C_LAYOUT CS_LAYOUT
      The records: every record and field of the header, in order, with
      the C compiler's sizes and offsets (layout.c) equal to Marshal's
      (Dump.exe layout), and the header's own layout checks (the values
      that the 32-bit Windows build asserts) equal to Marshal's too.

  check.py asserts CS_LAYOUT
      Prints a C file that asserts Marshal's sizes and offsets at compile
      time, for the 32-bit Windows compiler to judge (run-tests.sh compiles
      it with i686-w64-mingw32-gcc).

  check.py exports HEADER DEF CS_EXPORTS
      The functions: every name of the .def file declared exactly once in
      Native, nothing else declared, each with the header's parameter list
      (names, order and the C# type that each C type maps to), cdecl,
      library "uhf_rfid", returning int; and the result code enum equal to
      the header's codes, each with a name and a meaning.
"""
import re
import sys


def strip_comments(text):
    return re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)


def header_records(header):
    """[(record, [field, ...])] in the header's order."""
    records = []
    for m in re.finditer(r'typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*\1\s*;', header, re.S):
        fields = []
        for decl in m.group(2).split(';'):
            decl = decl.strip()
            if decl:
                fields.append(re.match(r'.*?(\w+)\s*(\[[^\]]*\])?$', decl, re.S).group(1))
        records.append((m.group(1), fields))
    return records


def parse_layout(lines):
    sizes, fields = {}, {}
    for line in lines:
        m = re.match(r'^(\w+) size (\d+)$', line)
        if m:
            sizes[m.group(1)] = int(m.group(2))
            fields.setdefault(m.group(1), [])
            continue
        m = re.match(r'^(\w+)\.(\w+) offset (\d+) size (-?\d+)$', line)
        if not m:
            raise SystemExit('unreadable layout line: %r' % line)
        fields.setdefault(m.group(1), []).append((m.group(2), int(m.group(3)), int(m.group(4))))
    return sizes, fields


def check_layout(header_path, c_path, cs_path):
    header = strip_comments(open(header_path).read())
    c_sizes, c_fields = parse_layout(open(c_path).read().split('\n')[:-1])
    cs_sizes, cs_fields = parse_layout(open(cs_path).read().split('\n')[:-1])
    errors = []
    records = header_records(header)
    names = [r for r, _ in records]
    for side, sizes in (('layout.c', c_sizes), ('Native', cs_sizes)):
        if sorted(sizes) != sorted(names):
            errors.append('%s has the records %s; the header %s' % (side, sorted(sizes), sorted(names)))
    for record, fields in records:
        c = c_fields.get(record, [])
        cs = cs_fields.get(record, [])
        if [f for f, _, _ in c] != fields:
            errors.append('layout.c lists %s fields %s; the header %s' % (record, [f for f, _, _ in c], fields))
        if [f for f, _, _ in cs] != fields:
            errors.append('Native.%s has the fields %s; the header %s' % (record, [f for f, _, _ in cs], fields))
        if c_sizes.get(record) != cs_sizes.get(record):
            errors.append('%s: sizeof %s, Marshal.SizeOf %s' % (record, c_sizes.get(record), cs_sizes.get(record)))
        cs_by_name = dict((f, (o, s)) for f, o, s in cs)
        for field, offset, size in c:
            if field in cs_by_name and cs_by_name[field] != (offset, size):
                errors.append('%s.%s: C offset %d size %d, Marshal offset %d size %d' % (
                    (record, field, offset, size) + cs_by_name[field]))
    # The header's layout checks are compiled into every build, the 32-bit
    # DLL's included: they are the 32-bit values.
    checks = 0
    for m in re.finditer(r'UHF_RFID_CHECK_SIZE\((\w+),\s*(\d+)\)', header):
        checks += 1
        if cs_sizes.get(m.group(1)) != int(m.group(2)):
            errors.append('%s: the header pins size %s, Marshal.SizeOf gives %s' % (m.group(1), m.group(2), cs_sizes.get(m.group(1))))
    for m in re.finditer(r'UHF_RFID_CHECK_OFFSET\((\w+),\s*(\w+),\s*(\d+)\)', header):
        checks += 1
        got = dict((f, o) for f, o, _ in cs_fields.get(m.group(1), [])).get(m.group(2))
        if got != int(m.group(3)):
            errors.append('%s.%s: the header pins offset %s, Marshal.OffsetOf gives %s' % (m.group(1), m.group(2), m.group(3), got))
    report(errors, 'layout: %d records, %d fields, %d header checks' % (
        len(records), sum(len(f) for _, f in records), checks))


def print_asserts(cs_path):
    sizes, fields = parse_layout(open(cs_path).read().split('\n')[:-1])
    print('/* Marshal.SizeOf and Marshal.OffsetOf of the .NET binding. */')
    print('#include <stddef.h>')
    print('#include "uhf_rfid.h"')
    for record in sorted(sizes):
        print('_Static_assert(sizeof(%s) == %d, "%s size");' % (record, sizes[record], record))
        for field, offset, size in fields[record]:
            print('_Static_assert(offsetof(%s, %s) == %d, "%s.%s offset");' % (record, field, offset, record, field))
            print('_Static_assert(sizeof(((%s *)0)->%s) == %d, "%s.%s size");' % (record, field, size, record, field))


SCALARS = {'DeviceHandle': 'uint', 'uint8_t': 'byte', 'uint16_t': 'ushort', 'uint32_t': 'uint', 'int32_t': 'int'}


def allowed(ctype):
    """The C# parameter forms (without the name) that match a C parameter type."""
    ctype = ' '.join(ctype.replace('*', ' * ').split())
    const = ctype.startswith('const ')
    base = ctype[6:] if const else ctype
    if not base.endswith(' *'):
        return {SCALARS[base]} if base in SCALARS else set()
    target = base[:-2]
    if const and target == 'char':
        return {'LPStr string'}
    if const and target == 'uint16_t':
        return {'LPWStr string'}  # the UTF-16 path
    if target.startswith('UHF_RFID_'):
        return {'[In] ref ' + target, '[In] ' + target + '[]'} if const else \
               {'out ' + target, 'ref ' + target, '[Out] ' + target + '[]'}
    cs = SCALARS.get(target)
    if cs is None:
        return set()
    if const:
        return {'[In] ' + cs + '[]'} if cs == 'byte' else set()
    forms = {'out ' + cs, 'ref ' + cs}
    if cs == 'byte':
        forms |= {'byte[]', '[Out] byte[]', '[In][Out] byte[]'}
    return forms


def header_functions(header):
    functions = {}
    for m in re.finditer(r'UHF_RFID_API\s+int32_t\s+UHF_RFID_CALL\s+(\w+)\s*\((.*?)\)\s*;', header, re.S):
        params = []
        for p in m.group(2).split(','):
            p = ' '.join(p.split())
            pm = re.match(r'^(.*?)\s*\b(\w+)$', p)
            params.append((pm.group(1), pm.group(2)))
        functions.setdefault(m.group(1), []).append(params)
    return functions


def header_results(header):
    codes = {}
    for block in re.findall(r'enum\s*\{(.*?)\}\s*;', header, re.S):
        for name, value in re.findall(r'\b(UHF_RFID_(?:OK|ERR_\w+))\s*=\s*(-?\d+)', block):
            codes[name] = int(value)
    return codes


def check_exports(header_path, def_path, cs_path):
    header = strip_comments(open(header_path).read())
    functions = header_functions(header)
    def_names = [l.split(';')[0].strip() for l in open(def_path)]
    def_names = [n for n in def_names if re.match(r'^UHF_RFID_\w+$', n)]
    errors = []
    if sorted(def_names) != sorted(functions):
        errors.append('the .def file and the header differ: %s' % sorted(set(def_names) ^ set(functions)))
    declared = {}
    results = {}
    for line in open(cs_path).read().split('\n'):
        if line.startswith('other '):
            errors.append('Native.%s is not a DllImport' % line.split()[1])
        elif line.startswith('export '):
            m = re.match(r'^export (\w+) lib=(\S+) cc=(\S+) entry=(\S+) ret=(\S+) params=(.*)$', line)
            name = m.group(1)
            declared.setdefault(name, []).append(m.groups()[1:])
        elif line.startswith('result '):
            m = re.match(r'^result (\w+) (-?\d+) name=(\S+) meaning=(\w+)$', line)
            results[m.group(1)] = (int(m.group(2)), m.group(3), m.group(4))
    for name in def_names:
        decls = declared.get(name, [])
        if len(decls) != 1:
            errors.append('%s: %d declarations in Native, not 1' % (name, len(decls)))
            continue
        lib, cc, entry, ret, params = decls[0]
        if lib != 'uhf_rfid':
            errors.append('%s: library %s' % (name, lib))
        if cc != 'Cdecl':
            errors.append('%s: calling convention %s' % (name, cc))
        if entry != name:
            errors.append('%s: entry point %s' % (name, entry))
        if ret != 'int':
            errors.append('%s: returns %s, not int' % (name, ret))
        cs_params = [p.strip() for p in params.split(',')] if params else []
        c_params = functions.get(name, [[]])[0]
        if len(cs_params) != len(c_params):
            errors.append('%s: %d parameters, the header %d' % (name, len(cs_params), len(c_params)))
            continue
        for (ctype, cname), cs in zip(c_params, cs_params):
            form, _, csname = cs.rpartition(' ')
            if csname != cname:
                errors.append('%s: parameter %s where the header has %s' % (name, csname, cname))
            if form not in allowed(ctype):
                errors.append('%s: %s is declared "%s"; the header\'s %s wants one of %s' % (
                    name, cname, form, ctype, sorted(allowed(ctype))))
    for name in declared:
        if name not in def_names:
            errors.append('Native.%s is not an export of the .def file' % name)
    codes = header_results(header)
    if sorted(codes) != sorted(results):
        errors.append('result codes differ: %s' % sorted(set(codes) ^ set(results)))
    for name, value in codes.items():
        if name in results:
            got, shown, meaning = results[name]
            if got != value:
                errors.append('%s is %d in Native.ResultCode, %d in the header' % (name, got, value))
            if shown != name:
                errors.append('%s is named %s' % (name, shown))
            if meaning != 'yes':
                errors.append('%s has no meaning in ResultNames' % name)
    report(errors, 'exports: %d functions, %d result codes' % (len(def_names), len(codes)))


def report(errors, summary):
    for e in errors:
        print('FAIL ' + e)
    if errors:
        sys.exit(1)
    print('ok ' + summary)


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'layout':
        check_layout(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == 'asserts':
        print_asserts(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == 'exports':
        check_exports(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)
