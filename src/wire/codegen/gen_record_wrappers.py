#!/usr/bin/env python3
"""Generates the record wrapper classes (table name + "Proto") from the
FlatBuffers schemas.

Usage: gen_record_wrappers.py OUT_DIR SCHEMA.fbs...

For every schema file NAME.fbs it writes OUT_DIR/NAME_proto.h and
OUT_DIR/NAME_proto.cc, and once OUT_DIR/yfsx_records.h (includes every
wrapper header) and OUT_DIR/yfsx_record_registry.cc (the table-name
registry used by the record dump). Only the subset of the schema language
that the wire schemas use is understood: include, attribute, enum and table
declarations, scalar, string, enum and vector fields, defaults, and the
attributes id, nested, secret, reserved and add.
"""

import os
import re
import sys

SCALARS = {
    "bool": ("bool", "false"),
    "byte": ("int8_t", "0"),
    "ubyte": ("uint8_t", "0"),
    "short": ("int16_t", "0"),
    "ushort": ("uint16_t", "0"),
    "int": ("int32_t", "0"),
    "uint": ("uint32_t", "0"),
    "long": ("int64_t", "0"),
    "ulong": ("uint64_t", "0"),
}


class Enum:
    def __init__(self, name, base, values):
        self.name = name
        self.base = base
        self.values = values  # list of (name, int)

    def value_of(self, text):
        for n, v in self.values:
            if n == text:
                return v
        return int(text)


class Field:
    def __init__(self, name, type_, default, attrs, index):
        self.name = name
        self.type = type_
        self.default = default
        self.attrs = attrs
        self.id = int(attrs["id"]) if "id" in attrs else index

    @property
    def cap(self):
        return self.name[0].upper() + self.name[1:]

    @property
    def voffset(self):
        return 4 + 2 * self.id


class Table:
    def __init__(self, name, fields, schema):
        self.name = name
        self.fields = fields
        self.schema = schema


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def parse_attrs(text):
    attrs = {}
    if not text:
        return attrs
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if ":" in part:
            k, v = part.split(":", 1)
            attrs[k.strip()] = v.strip().strip('"')
        else:
            attrs[part] = True
    return attrs


def parse_schema(path, enums, tables):
    text = strip_comments(open(path).read())
    base = os.path.splitext(os.path.basename(path))[0]
    includes = re.findall(r'include\s+"([^"]+)"\s*;', text)
    for m in re.finditer(r"enum\s+(\w+)\s*:\s*(\w+)\s*\{([^}]*)\}", text):
        values = []
        nxt = 0
        for item in m.group(3).split(","):
            item = item.strip()
            if not item:
                continue
            if "=" in item:
                n, v = item.split("=")
                nxt = int(v.strip())
                item = n.strip()
            values.append((item, nxt))
            nxt += 1
        enums[m.group(1)] = Enum(m.group(1), m.group(2), values)
    order = []
    for m in re.finditer(r"table\s+(\w+)\s*\{([^}]*)\}", text):
        fields = []
        for idx, decl in enumerate(
                d.strip() for d in m.group(2).split(";") if d.strip()):
            fm = re.match(
                r"(\w+)\s*:\s*(\[?\w+\]?)\s*(?:=\s*([-\w.]+))?\s*(?:\((.*)\))?$",
                decl, re.S)
            if not fm:
                raise SystemExit("%s: cannot parse field '%s'" % (path, decl))
            fields.append(Field(fm.group(1), fm.group(2), fm.group(3),
                                parse_attrs(fm.group(4)), idx))
        tables[m.group(1)] = Table(m.group(1), fields, base)
        order.append(m.group(1))
    return base, includes, order


class Gen:
    def __init__(self, enums, tables):
        self.enums = enums
        self.tables = tables

    # Field classification -------------------------------------------------
    def kind(self, f):
        t = f.type
        if t == "string":
            return "nested" if "nested" in f.attrs else "string"
        if t == "[string]":
            return "strvec"
        if t.startswith("["):
            inner = t[1:-1]
            if inner not in self.tables:
                raise SystemExit("unknown table type " + inner)
            return "tabvec"
        if t in SCALARS or t in self.enums:
            return "scalar"
        raise SystemExit("unsupported field type %s" % t)

    def ctype(self, f):
        if f.type in SCALARS:
            return SCALARS[f.type][0]
        return f.type  # enum

    def cdefault(self, f):
        if f.type in self.enums:
            e = self.enums[f.type]
            v = e.value_of(f.default) if f.default else 0
            return "static_cast<%s>(%d)" % (f.type, v)
        if f.type == "bool":
            if f.default in ("true", "1"):
                return "true"
            return "false"
        if f.default is None:
            return "0"
        v = int(f.default)
        if f.type in ("long",) and (v > 2**31 or v < -2**31):
            return "INT64_C(%d)" % v
        return str(v)

    def elem(self, f):
        return f.type[1:-1]

    def nested(self, f):
        """The nested table's name, or None for opaque nested bytes."""
        n = f.attrs.get("nested")
        return n if isinstance(n, str) else None

    def add_name(self, f):
        if "add" in f.attrs:
            return "add" + f.attrs["add"]
        n = f.cap
        return "add" + (n[:-1] if n.endswith("s") else n)

    def public(self, f):
        return "reserved" not in f.attrs

    # Header ----------------------------------------------------------------
    def header(self, schema, includes, order, path_fbs):
        out = []
        guard = "YELVO_WIRE_%s_PROTO_H_" % schema.upper()
        out.append("// Generated from %s by gen_record_wrappers.py. Do not edit." %
                   os.path.basename(path_fbs))
        out.append("#ifndef %s" % guard)
        out.append("#define %s" % guard)
        out.append("")
        out.append("#include <cstdint>")
        out.append("#include <memory>")
        out.append("#include <string>")
        out.append("#include <vector>")
        out.append("")
        out.append('#include "wire/%s_generated.h"' % schema)
        out.append('#include "wire/record_proto.h"')
        deps = set()
        for tn in order:
            for f in self.tables[tn].fields:
                k = self.kind(f)
                if k == "tabvec":
                    deps.add(self.tables[self.elem(f)].schema)
        for d in sorted(deps - {schema}):
            out.append('#include "wire/%s_proto.h"' % d)
        out.append("")
        fwd = set()
        for tn in order:
            for f in self.tables[tn].fields:
                if self.kind(f) == "nested" and self.nested(f):
                    fwd.add(self.nested(f) + "Proto")
        for tn in order:
            fwd.add(tn + "Proto")
        for n in sorted(fwd):
            out.append("class %s;" % n)
        if fwd:
            out.append("")
        for tn in order:
            out.extend(self.class_decl(self.tables[tn]))
            out.append("")
        out.append("#endif  // %s" % guard)
        return "\n".join(out) + "\n"

    def class_decl(self, t):
        n = t.name
        P = n + "Proto"
        o = []
        o.append("// Wrapper of the %s record: verifies received bytes, reads fields" % n)
        o.append("// lazily and builds the record again when it was changed.")
        o.append("class %s : public YfsxRecordProto {" % P)
        o.append(" public:")
        o.append("  // A new, empty record (modified).")
        o.append("  %s();" % P)
        o.append("  // An element of a vector inside the buffer held by |buffer|.")
        o.append("  %s(const %s* table, const std::shared_ptr<YfsxRecordBuffer>& buffer);" % (P, n))
        o.append("")
        o.append("  // Null for null, empty or unverifiable bytes.")
        o.append("  static std::shared_ptr<%s> fromData(const YdoStringPtr& data);" % P)
        o.append("  // Verifies |data| and binds the wrapper to it; false on failure.")
        o.append("  bool decode(const YdoStringPtr& data);")
        o.append("  // Verifies |size| bytes at |data| as a %s buffer." % n)
        o.append("  static bool verify(const uint8_t* data, size_t size);")
        o.append("  const char* getClassName() const override { return \"%s\"; }" % n)
        o.append("")
        o.append("  // Builds the record when modified; returns the record's bytes.")
        o.append("  YdoStringPtr encode();")
        o.append("  flatbuffers::Offset<%s> toOffset(flatbuffers::FlatBufferBuilder& fbb);" % n)
        o.append("  // Readable dump of the record; secret fields are redacted.")
        o.append("  std::string toDebugString() override;")
        o.append("  // Appends a dump of a verified table to |out|.")
        o.append("  static void dumpTable(const %s* table, std::string* out, int depth);" % n)
        o.append("")
        for f in t.fields:
            k = self.kind(f)
            vis_pub = self.public(f)
            if not vis_pub:
                continue
            o.extend(self.accessor_decls(f, k))
        o.append("")
        o.append(" private:")
        o.append("  const %s* table() const {" % n)
        o.append("    return reinterpret_cast<const %s*>(tablePtr());" % n)
        o.append("  }")
        o.append("  void resetCaches();")
        for f in t.fields:
            if not self.public(f):
                o.extend(self.accessor_decls(f, self.kind(f)))
        o.append("")
        for f in t.fields:
            k = self.kind(f)
            if k == "string":
                o.append("  YdoStringPtr %s_;" % f.name)
            elif k == "nested":
                o.append("  YdoStringPtr %s_;" % f.name)
                if self.nested(f):
                    o.append("  std::shared_ptr<%sProto> %sRecord_;" % (self.nested(f), f.name))
            elif k == "scalar":
                o.append("  %s %s_ = %s;" % (self.ctype(f), f.name, self.cdefault(f)))
            elif k == "strvec":
                o.append("  YdoStringListPtr %s_;" % f.name)
            elif k == "tabvec":
                o.append("  std::shared_ptr<std::vector<std::shared_ptr<%sProto>>> %s_;" %
                         (self.elem(f), f.name))
        o.append("};")
        return o

    def accessor_decls(self, f, k):
        o = []
        c = f.cap
        if k == "string":
            o.append("  YdoStringPtr get%s();" % c)
            o.append("  void set%s(YdoStringPtr value);" % c)
        elif k == "nested":
            o.append("  YdoStringPtr get%sData();" % c)
            o.append("  void set%sData(YdoStringPtr value);" % c)
            if self.nested(f):
                o.append("  // Decoded on first use; null when absent or unverifiable.")
                o.append("  std::shared_ptr<%sProto> get%s();" % (self.nested(f), c))
        elif k == "scalar":
            o.append("  %s get%s();" % (self.ctype(f), c))
            o.append("  void set%s(%s value);" % (c, self.ctype(f)))
        elif k == "strvec":
            o.append("  YdoStringListPtr get%s();" % c)
            o.append("  void set%s(YdoStringListPtr value);" % c)
            o.append("  // Appends one text; null is ignored.")
            o.append("  void %s(YdoStringPtr value);" % self.add_name(f))
        elif k == "tabvec":
            e = self.elem(f) + "Proto"
            o.append("  std::shared_ptr<std::vector<std::shared_ptr<%s>>> get%s();" % (e, c))
            o.append("  void set%s(std::shared_ptr<std::vector<std::shared_ptr<%s>>> value);" % (c, e))
            o.append("  // Appends one element; null is ignored.")
            o.append("  void %s(std::shared_ptr<%s> value);" % (self.add_name(f), e))
        return o

    # Source ----------------------------------------------------------------
    def source(self, schema, order, path_fbs):
        o = []
        o.append("// Generated from %s by gen_record_wrappers.py. Do not edit." %
                 os.path.basename(path_fbs))
        o.append('#include "wire/%s_proto.h"' % schema)
        o.append("")
        o.append('#include "wire/yfsx_records.h"')
        o.append("")
        for tn in order:
            o.extend(self.class_impl(self.tables[tn]))
        return "\n".join(o) + "\n"

    def class_impl(self, t):
        n = t.name
        P = n + "Proto"
        o = []
        o.append("%s::%s() = default;" % (P, P))
        o.append("")
        o.append("%s::%s(const %s* table, const std::shared_ptr<YfsxRecordBuffer>& buffer) {" % (P, P, n))
        o.append("  bindElement(reinterpret_cast<const uint8_t*>(table), buffer);")
        o.append("}")
        o.append("")
        o.append("bool %s::verify(const uint8_t* data, size_t size) {" % P)
        o.append("  return yfsxVerifyRecord<%s>(data, size);" % n)
        o.append("}")
        o.append("")
        o.append("std::shared_ptr<%s> %s::fromData(const YdoStringPtr& data) {" % (P, P))
        o.append("  if (!data) return nullptr;")
        o.append("  auto record = std::make_shared<%s>();" % P)
        o.append("  if (!record->decode(data)) return nullptr;")
        o.append("  return record;")
        o.append("}")
        o.append("")
        o.append("bool %s::decode(const YdoStringPtr& data) {" % P)
        o.append("  if (!data || data->empty()) return false;")
        o.append("  if (!verify(reinterpret_cast<const uint8_t*>(data->data()), data->size())) return false;")
        o.append("  bindRoot(data);")
        o.append("  resetCaches();")
        o.append("  return true;")
        o.append("}")
        o.append("")
        o.append("void %s::resetCaches() {" % P)
        for f in t.fields:
            k = self.kind(f)
            if k == "scalar":
                o.append("  %s_ = %s;" % (f.name, self.cdefault(f)))
            else:
                o.append("  %s_.reset();" % f.name)
                if k == "nested" and self.nested(f):
                    o.append("  %sRecord_.reset();" % f.name)
        o.append("}")
        o.append("")
        o.append("YdoStringPtr %s::encode() {" % P)
        o.append("  if (!isModified()) return data();")
        o.append("  flatbuffers::FlatBufferBuilder fbb(kYfsxInitialBuilderSize);")
        o.append("  fbb.Finish(toOffset(fbb));")
        o.append("  return finishEncode(fbb);")
        o.append("}")
        o.append("")
        # toOffset
        o.append("flatbuffers::Offset<%s> %s::toOffset(flatbuffers::FlatBufferBuilder& fbb) {" % (n, P))
        for f in t.fields:
            k = self.kind(f)
            c = f.cap
            if k in ("string", "nested"):
                getter = "get%sData" % c if k == "nested" else "get%s" % c
                o.append("  flatbuffers::Offset<flatbuffers::String> o_%s;" % f.name)
                o.append("  if (auto v = %s()) o_%s = fbb.CreateString(v->data(), v->size());" %
                         (getter, f.name))
            elif k == "strvec":
                o.append("  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> o_%s;" % f.name)
                o.append("  if (auto v = get%s()) o_%s = yfsxCreateStringVector(fbb, *v);" % (c, f.name))
            elif k == "tabvec":
                e = self.elem(f)
                o.append("  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<%s>>> o_%s;" % (e, f.name))
                o.append("  if (auto v = get%s()) {" % c)
                o.append("    std::vector<flatbuffers::Offset<%s>> offsets;" % e)
                o.append("    offsets.reserve(v->size());")
                o.append("    for (auto& element : *v) {")
                o.append("      if (element) offsets.push_back(element->toOffset(fbb));")
                o.append("    }")
                o.append("    o_%s = fbb.CreateVector(offsets);" % f.name)
                o.append("  }")
        o.append("  %sBuilder builder(fbb);" % n)
        for f in t.fields:
            k = self.kind(f)
            if k == "scalar":
                o.append("  builder.add_%s(get%s());" % (f.name, f.cap))
            else:
                o.append("  if (!o_%s.IsNull()) builder.add_%s(o_%s);" % (f.name, f.name, f.name))
        o.append("  return builder.Finish();")
        o.append("}")
        o.append("")
        # accessors
        for f in t.fields:
            o.extend(self.accessor_impl(t, f))
        # dump
        o.append("void %s::dumpTable(const %s* table, std::string* out, int depth) {" % (P, n))
        o.append("  out->append(\"%s{\");" % n)
        o.append("  bool first = true;")
        for f in t.fields:
            k = self.kind(f)
            secret = "true" if "secret" in f.attrs else "false"
            if k == "scalar":
                cond = "yfsxHasField(table, %d)" % f.voffset
                o.append("  if (%s) {" % cond)
                o.append("    yfsxDumpName(out, &first, \"%s\");" % f.name)
                if f.type in self.enums:
                    o.append("    yfsxDumpEnum(out, static_cast<int64_t>(table->%s()), EnumName%s(table->%s()));" %
                             (f.name, f.type, f.name))
                elif f.type == "bool":
                    o.append("    out->append(table->%s() ? \"true\" : \"false\");" % f.name)
                elif f.type == "ulong":
                    o.append("    out->append(std::to_string(static_cast<uint64_t>(table->%s())));" % f.name)
                else:
                    o.append("    out->append(std::to_string(static_cast<int64_t>(table->%s())));" % f.name)
                o.append("  }")
            elif k == "string":
                o.append("  if (auto s = table->%s()) {" % f.name)
                o.append("    yfsxDumpName(out, &first, \"%s\");" % f.name)
                o.append("    yfsxDumpString(out, s->data(), s->size(), %s);" % secret)
                o.append("  }")
            elif k == "nested":
                o.append("  if (auto s = table->%s()) {" % f.name)
                o.append("    yfsxDumpName(out, &first, \"%s\");" % f.name)
                table = '"%s"' % self.nested(f) if self.nested(f) else "nullptr"
                o.append("    yfsxDumpNested(out, %s, s->data(), s->size(), %s, depth);" %
                         (table, secret))
                o.append("  }")
            elif k == "strvec":
                o.append("  if (auto v = table->%s()) {" % f.name)
                o.append("    yfsxDumpName(out, &first, \"%s\");" % f.name)
                o.append("    out->append(\"[\");")
                o.append("    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) {")
                o.append("      if (i) out->append(\", \");")
                o.append("      auto s = v->Get(i);")
                o.append("      yfsxDumpString(out, s->data(), s->size(), %s);" % secret)
                o.append("    }")
                o.append("    out->append(\"]\");")
                o.append("  }")
            elif k == "tabvec":
                e = self.elem(f)
                o.append("  if (auto v = table->%s()) {" % f.name)
                o.append("    yfsxDumpName(out, &first, \"%s\");" % f.name)
                o.append("    out->append(\"[\");")
                o.append("    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) {")
                o.append("      if (i) out->append(\", \");")
                o.append("      %sProto::dumpTable(v->Get(i), out, depth + 1);" % e)
                o.append("    }")
                o.append("    out->append(\"]\");")
                o.append("  }")
        o.append("  out->append(\"}\");")
        o.append("}")
        o.append("")
        o.append("std::string %s::toDebugString() {" % P)
        o.append("  flatbuffers::FlatBufferBuilder fbb(kYfsxInitialBuilderSize);")
        o.append("  fbb.Finish(toOffset(fbb));")
        o.append("  std::string out;")
        o.append("  dumpTable(flatbuffers::GetRoot<%s>(fbb.GetBufferPointer()), &out, 0);" % n)
        o.append("  return out;")
        o.append("}")
        o.append("")
        return o

    def accessor_impl(self, t, f):
        P = t.name + "Proto"
        k = self.kind(f)
        c = f.cap
        o = []
        if k in ("string", "nested"):
            g = "get%sData" % c if k == "nested" else "get%s" % c
            s = "set%sData" % c if k == "nested" else "set%s" % c
            o.append("YdoStringPtr %s::%s() {" % (P, g))
            o.append("  if (!%s_ && bound()) {" % f.name)
            o.append("    if (auto s = table()->%s()) {" % f.name)
            o.append("      %s_ = std::make_shared<std::string>(s->data(), s->size());" % f.name)
            if k == "nested" and self.nested(f):
                o.append("      %sRecord_.reset();" % f.name)
            o.append("    }")
            o.append("  }")
            o.append("  return %s_;" % f.name)
            o.append("}")
            o.append("")
            o.append("void %s::%s(YdoStringPtr value) {" % (P, s))
            o.append("  %s_ = std::move(value);" % f.name)
            if k == "nested" and self.nested(f):
                o.append("  %sRecord_.reset();" % f.name)
            o.append("  setModified();")
            o.append("}")
            o.append("")
            if k == "nested" and self.nested(f):
                N = self.nested(f) + "Proto"
                o.append("std::shared_ptr<%s> %s::get%s() {" % (N, P, c))
                o.append("  if (!%sRecord_) %sRecord_ = %s::fromData(get%sData());" %
                         (f.name, f.name, N, c))
                o.append("  return %sRecord_;" % f.name)
                o.append("}")
                o.append("")
        elif k == "scalar":
            T = self.ctype(f)
            d = self.cdefault(f)
            o.append("%s %s::get%s() {" % (T, P, c))
            o.append("  if (%s_ == %s && bound()) %s_ = table()->%s();" % (f.name, d, f.name, f.name))
            o.append("  return %s_;" % f.name)
            o.append("}")
            o.append("")
            o.append("void %s::set%s(%s value) {" % (P, c, T))
            o.append("  %s_ = value;" % f.name)
            o.append("  if (!bound()) {")
            o.append("    setModified();")
            o.append("    return;")
            o.append("  }")
            o.append("  const %s* current = table();" % t.name)
            o.append("  if (current->%s() == value) return;" % f.name)
            o.append("  if (!yfsxHasField(current, %d)) {" % f.voffset)
            o.append("    setModified();")
            o.append("    return;")
            o.append("  }")
            o.append("  auto* writable = reinterpret_cast<%s*>(writableTablePtr());" % t.name)
            o.append("  if (!writable->mutate_%s(value)) setModified();" % f.name)
            o.append("}")
            o.append("")
        elif k == "strvec":
            o.append("YdoStringListPtr %s::get%s() {" % (P, c))
            o.append("  if (!%s_ && bound()) {" % f.name)
            o.append("    if (auto v = table()->%s()) %s_ = yfsxCopyStringVector(*v);" % (f.name, f.name))
            o.append("  }")
            o.append("  return %s_;" % f.name)
            o.append("}")
            o.append("")
            o.append("void %s::set%s(YdoStringListPtr value) {" % (P, c))
            o.append("  %s_ = std::move(value);" % f.name)
            o.append("  setModified();")
            o.append("}")
            o.append("")
            o.append("void %s::%s(YdoStringPtr value) {" % (P, self.add_name(f)))
            o.append("  if (!value) return;")
            o.append("  // Keep what a decoded record already holds.")
            o.append("  if (!%s_) get%s();" % (f.name, c))
            o.append("  if (!%s_) %s_ = std::make_shared<YdoStringList>();" % (f.name, f.name))
            o.append("  %s_->push_back(std::move(value));" % f.name)
            o.append("  setModified();")
            o.append("}")
            o.append("")
        elif k == "tabvec":
            E = self.elem(f) + "Proto"
            V = "std::shared_ptr<std::vector<std::shared_ptr<%s>>>" % E
            o.append("%s %s::get%s() {" % (V, P, c))
            o.append("  if (!%s_ && bound()) {" % f.name)
            o.append("    if (auto v = table()->%s()) {" % f.name)
            o.append("      auto list = std::make_shared<std::vector<std::shared_ptr<%s>>>();" % E)
            o.append("      list->reserve(v->size());")
            o.append("      for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) {")
            o.append("        list->push_back(std::make_shared<%s>(v->Get(i), buffer()));" % E)
            o.append("      }")
            o.append("      %s_ = std::move(list);" % f.name)
            o.append("    }")
            o.append("  }")
            o.append("  return %s_;" % f.name)
            o.append("}")
            o.append("")
            o.append("void %s::set%s(%s value) {" % (P, c, V))
            o.append("  %s_ = std::move(value);" % f.name)
            o.append("  setModified();")
            o.append("}")
            o.append("")
            o.append("void %s::%s(std::shared_ptr<%s> value) {" % (P, self.add_name(f), E))
            o.append("  if (!value) return;")
            o.append("  // Keep what a decoded record already holds.")
            o.append("  if (!%s_) get%s();" % (f.name, c))
            o.append("  if (!%s_) %s_ = std::make_shared<std::vector<std::shared_ptr<%s>>>();" % (f.name, f.name, E))
            o.append("  %s_->push_back(std::move(value));" % f.name)
            o.append("  setModified();")
            o.append("}")
            o.append("")
        return o


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out_dir = sys.argv[1]
    paths = sys.argv[2:]
    enums, tables = {}, {}
    parsed = []
    for p in paths:
        parsed.append((p,) + parse_schema(p, enums, tables))
    gen = Gen(enums, tables)
    os.makedirs(out_dir, exist_ok=True)

    def write(name, text):
        path = os.path.join(out_dir, name)
        if os.path.exists(path) and open(path).read() == text:
            return
        with open(path, "w") as fh:
            fh.write(text)

    schemas = []
    for p, base, includes, order in parsed:
        if not order:
            continue
        schemas.append(base)
        write(base + "_proto.h", gen.header(base, includes, order, p))
        write(base + "_proto.cc", gen.source(base, order, p))
    umbrella = ["// Generated by gen_record_wrappers.py. Do not edit.",
                "#ifndef YELVO_WIRE_YFSX_RECORDS_H_",
                "#define YELVO_WIRE_YFSX_RECORDS_H_", ""]
    umbrella += ['#include "wire/%s_proto.h"' % s for s in schemas]
    umbrella += ["", "#endif  // YELVO_WIRE_YFSX_RECORDS_H_", ""]
    write("yfsx_records.h", "\n".join(umbrella))
    reg = ["// Generated by gen_record_wrappers.py. Do not edit.",
           '#include "wire/record_registry.h"', "",
           '#include "wire/yfsx_records.h"', "",
           "const std::vector<YfsxRecordType>& yfsxRecordTypes() {",
           "  static const std::vector<YfsxRecordType> kTypes = {"]
    for _, base, _, order in parsed:
        for tn in order:
            reg.append("      {\"%s\", &%sProto::verify," % (tn, tn))
            reg.append("       [](const uint8_t* data, std::string* out, int depth) {")
            reg.append("         %sProto::dumpTable(flatbuffers::GetRoot<%s>(data), out, depth);" % (tn, tn))
            reg.append("       },")
            reg.append("       [](const YdoStringPtr& data) -> YfsxRecordProtoPtr {")
            reg.append("         return %sProto::fromData(data);" % tn)
            reg.append("       }},")
    reg += ["  };", "  return kTypes;", "}", ""]
    write("yfsx_record_registry.cc", "\n".join(reg))


if __name__ == "__main__":
    main()
