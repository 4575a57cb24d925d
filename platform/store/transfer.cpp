// Copying records between tables and text files (COPY TO, APPEND FROM with
// field lists and FOR/WHILE/NEXT/RECORD/REST scopes, fixed-width and
// delimited text) and the structure table (COPY STRUCTURE EXTENDED form).
#include <strings.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/eval/eval.h"
#include "platform/store/codec.h"
#include "platform/store/errors.h"
#include "platform/store/scope.h"
#include "platform/store/store.h"
#include "platform/store/table_ops.h"

namespace kvel::store {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

}  // namespace

// Reads the five scope arguments that start at position first, in the order FOR, WHILE, NEXT,
// RECORD, REST. A NEXT or RECORD that is not a number keeps the Scope's own value, and REST is on
// only for a logical true.
Scope scope_from(const Args& a, size_t first) {
  Scope s;
  s.cond_for = a[first];
  s.cond_while = a[first + 1];
  if (a[first + 2].is_number()) s.next = a[first + 2].as_int();
  if (a[first + 3].is_number()) s.record = a[first + 3].as_int();
  s.rest = a[first + 4].is_logical() && a[first + 4].as_logical();
  return s;
}

// A condition that is not a code block holds. A block holds only when it gives logical true in
// area `area`, so a number or NIL result counts as false.
bool holds(Runtime& rt, Store& st, int area, const Value& block) {
  if (!block.is_block()) return true;
  Value v = st.eval_in(rt, area, block);
  return v.is_logical() && v.as_logical();
}

// Calls fn for each record of the scope in area w; false on a failure
// already reported.
bool for_each(Runtime& rt, WorkArea& w, const Scope& sc, const std::function<bool()>& fn,
              const char* op) {
  Store& st = store(rt);
  // RECORD overrides the other scope parts: only that one record is visited, once, and only when
  // FOR holds. WHILE and NEXT are not looked at.
  if (sc.record > 0) {
    if (!reported(rt, w.go_to(static_cast<uint32_t>(sc.record)), op)) return false;
    if (!w.eof() && holds(rt, st, w.number(), sc.cond_for)) return fn();
    return true;
  }
  // Only a scope with no REST, NEXT or WHILE starts from the top; any of these starts at the
  // current record. For example, NEXT 3 from record 7 visits 7, 8 and 9 in the current order.
  if (!sc.rest && sc.next < 0 && !sc.cond_while.is_block()) {
    if (!reported(rt, w.go_top(rt), op)) return false;
  }
  // done counts every record passed, whether FOR held or not, so NEXT limits the records visited,
  // not the records handled. A negative next means no limit.
  for (int64_t done = 0; !w.eof() && (sc.next < 0 || done < sc.next); ++done) {
    // The first record where WHILE fails ends the scope, even when later records would pass.
    if (!holds(rt, st, w.number(), sc.cond_while)) break;
    if (holds(rt, st, w.number(), sc.cond_for) && !fn()) return false;
    // Moving with skip keeps the area's order, filter and deleted setting in force, so hidden
    // records are passed over.
    if (!reported(rt, w.skip(rt, 1), op)) return false;
  }
  return true;
}

// Field positions (0-based) named by a list, or every field.
std::vector<int> chosen(const Dbf& dbf, const Value& list) {
  std::vector<int> out;
  // An empty array, or anything that is not an array, means every field in table order.
  if (list.is_array() && !list.as_array()->items.empty()) {
    for (const Value& v : list.as_array()->items) {
      if (!v.is_string()) continue;
      std::string name = v.as_string();
      // An alias prefix such as "CUST->NAME" is cut to "NAME". Unknown names and items that are
      // not strings are dropped without an error, and a name given twice appears twice.
      size_t arrow = name.find("->");
      if (arrow != std::string::npos) name = name.substr(arrow + 2);
      int i = dbf.field_index(name);
      if (i >= 0) out.push_back(i);
    }
  } else {
    for (size_t i = 0; i < dbf.fields().size(); ++i) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Marks the error as an open failure on path and lets the user take a default answer.
void open_failed(Runtime& rt, const os::Status& s, const std::string& path, const char* op) {
  StoreError e = error_of(s, op);
  e.gen = eval::kErrOpen;
  e.sub = kSubOpen;
  e.filename = path;
  e.can_default = true;
  raise_store(rt, e);
}

// Copies the fields of the same name from the current record of `from`
// into that of `to`; values that do not fit their field are cut.
void copy_record(Runtime& rt, WorkArea& from, WorkArea& to, const std::vector<int>& fields) {
  // Fields are matched by name, not by position, so the target may order them differently or lack
  // some; a missing one is passed over.
  for (int f : fields) {
    const std::string& name = from.dbf().fields()[static_cast<size_t>(f)].name;
    int t = to.dbf().field_index(name);
    if (t < 0) continue;
    auto v = from.get(f);
    if (!v.ok()) {
      // A read failure is raised, and the remaining fields are still copied.
      raise_store(rt, error_of(v.status(), "COPY"));
      continue;
    }
    std::string why;
    bool width = false;
    // A value of another type is left out; a failed write (a memo) is told.
    if (!to.put(rt, t, *v, &why, &width) && why != "data type error")
      raise_store(rt, error_of(os::Status::failure(os::kDosWriteFault, "write " + why), "COPY"));
  }
  // The deletion mark travels with the record and is set after the field values.
  if (from.deleted()) run_op(rt, "COPY", [&] { return to.set_deleted(rt, true); });
}

namespace {

Value dbcopy(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_string()) return {};
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  // The new table's fields follow the list's order, or the source's order when no list is given.
  std::vector<int> fields = chosen(w->dbf(), a[1]);
  std::vector<FieldDef> defs;
  for (int f : fields) defs.push_back(w->dbf().fields()[static_cast<size_t>(f)]);
  os::Status s = create_table(path, defs);
  if (!s.ok()) {
    raise_store(rt, create_error(s, "COPY", path));
    return {};
  }
  TempArea out(rt, path, false, false);
  if (!out.area()) {
    open_failed(rt, out.status(), path, "COPY");
    return {};
  }
  // Each record in scope becomes a blank append filled by copy_record. A failed append stops the
  // loop with the error already raised.
  for_each(rt, *w, scope_from(a, 2), [&] {
    os::Status as = out.area()->append_blank(rt);
    if (!as.ok()) {
      raise_store(rt, error_of(as, "COPY"));
      return false;
    }
    copy_record(rt, *w, *out.area(), fields);
    return true;
  });
  // One commit at the end writes what the appends left pending.
  run_op(rt, "COPY", [&] { return out.area()->commit(rt); });
  return {};
}

Value dbapp(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_string()) return {};
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  // The source table is opened only for this copy and closes when `in` leaves scope.
  TempArea in(rt, path, true, true);
  if (!in.area()) {
    open_failed(rt, in.status(), path, "APPEND");
    return {};
  }
  // The list is resolved against the source table's fields; names the current table lacks are
  // later dropped by copy_record.
  std::vector<int> fields = chosen(in.area()->dbf(), a[1]);
  // The scope runs over the source table, not over the current one.
  for_each(rt, *in.area(), scope_from(a, 2), [&] {
    os::Status as = w->append_blank(rt);
    if (!as.ok()) {
      raise_store(rt, error_of(as, "APPEND"));
      return false;
    }
    copy_record(rt, *in.area(), *w, fields);
    return true;
  });
  run_op(rt, "APPEND", [&] { return w->commit(rt); });
  return {};
}

// ---- text files ----------------------------------------------------------------

// A field as text: the stored characters for fixed width, trimmed for
// delimited files (character fields quoted).
std::string field_text(WorkArea& w, int f, bool delimited, const std::string& quote) {
  const FieldDef& d = w.dbf().fields()[static_cast<size_t>(f)];
  // Works on the stored bytes of the current record buffer rather than through get, so numbers
  // keep their stored format.
  std::string raw(w.buffer() + d.offset, static_cast<size_t>(d.len));
  // Memo text is not exported: a delimited file gets an empty quoted field, and a fixed-width one
  // gets nothing at all.
  if (d.type == 'M') return delimited ? quote + quote : std::string();
  // Any stored byte other than T, t, Y or y, including a blank, is written as F.
  if (d.type == 'L')
    raw = (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y') ? "T" : "F";
  if (!delimited) return raw;
  // A character field loses its trailing spaces and is quoted; with BLANK the quote is empty. For
  // example, "Smith     " gives Smith between quotes.
  if (d.type == 'C') {
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    return quote + raw + quote;
  }
  // Other types lose only their leading spaces: a number stored as "   12.50" gives "12.50", and
  // an all-blank field gives an empty string.
  size_t b = raw.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : raw.substr(b);
}

void put_text(Runtime& rt, WorkArea& w, int f, const std::string& text) {
  const FieldDef& d = w.dbf().fields()[static_cast<size_t>(f)];
  Value v;
  switch (d.type) {
    case 'C':
      v = Value::string(text);
      break;
    case 'N':
      v = Value::number(parse_number(text.data(), text.size()), d.len, d.dec);
      break;
    case 'D': {
      std::string t = text;
      // The date text is padded to the eight characters parse_dtos reads, so a short or empty part
      // still gives it a full buffer.
      t.resize(8, ' ');
      v = Value::date(parse_dtos(t.data()));
      break;
    }
    case 'L': {
      // Only a first character of T or Y, in either case, gives true; an empty part gives false.
      char c =
          text.empty() ? 'F' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      v = Value::logical(c == 'T' || c == 'Y');
      break;
    }
    // Memo fields and other types take nothing from a text file.
    default:
      return;
  }
  std::string why;
  bool width = false;
  // As in copy_record, a type mismatch is passed over, while other write failures are raised.
  if (!w.put(rt, f, v, &why, &width) && why != "data type error")
    raise_store(rt, error_of(os::Status::failure(os::kDosWriteFault, "write " + why), "APPEND"));
}

// The fields of one delimited line: separated by commas, quoted texts may
// hold commas.
std::vector<std::string> split_delimited(const std::string& line, char quote, bool blank) {
  std::vector<std::string> out;
  size_t i = 0;
  // The loop runs while i <= size, so a trailing comma yields a last empty field: "a,b," gives
  // "a", "b" and "".
  while (i <= line.size()) {
    std::string field;
    // With BLANK, fields are runs of non-spaces with no quoting: "12  x" gives "12" and "x".
    if (blank) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      while (i < line.size() && line[i] != ' ') field.push_back(line[i++]);
      out.push_back(field);
      continue;
    }
    // A quoted field may hold commas. Text after its closing quote, up to the next comma, is
    // dropped.
    if (i < line.size() && line[i] == quote) {
      ++i;
      while (i < line.size() && line[i] != quote) field.push_back(line[i++]);
      ++i;
      while (i < line.size() && line[i] != ',') ++i;
    } else {
      while (i < line.size() && line[i] != ',') field.push_back(line[i++]);
    }
    out.push_back(field);
    // Steps over the comma that ended the field.
    ++i;
  }
  return out;
}

bool read_lines(Runtime& rt, const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    open_failed(rt, os::Status::from_errno(ENOENT, "open " + path), path, "APPEND");
    return false;
  }
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Everything from the first 0x1A byte on is dropped; the export writes that byte after its last
  // line.
  size_t eof = all.find('\x1A');
  if (eof != std::string::npos) all.resize(eof);
  std::string line;
  for (size_t i = 0; i < all.size(); ++i) {
    char c = all[i];
    // CR, LF and CR LF each end one line, so CR CR gives an empty line between the two.
    if (c == '\n' || c == '\r') {
      lines->push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  // A last line with no ending is kept only when it has text.
  if (!line.empty()) lines->push_back(line);
  return true;
}

// Export (to a text file) or import (append from one) of fixed-width or
// delimited text.
void text_transfer(Runtime& rt, bool out, const std::string& name, bool delimited,
                   const std::string& delim, const Value& list, const Scope& sc) {
  WorkArea* w = store(rt).current();
  if (!w) return;
  std::string path = table_path(rt, name, ".txt");
  // The field list is resolved against the current table in both directions.
  std::vector<int> fields = chosen(w->dbf(), list);
  // BLANK, in any case, selects space-separated fields without quotes.
  bool blank = delimited && strcasecmp(delim.c_str(), "BLANK") == 0;
  // Otherwise the quote is the first character of delim, or a double quote when none is given.
  std::string quote = blank ? "" : (delim.empty() ? "\"" : delim.substr(0, 1));
  if (out) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
      StoreError e{eval::kErrCreate, kSubCreate, "cannot create", "COPY", path, 0, false, true, 0};
      raise_store(rt, e);
      return;
    }
    for_each(rt, *w, sc, [&] {
      std::string line;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (delimited && i) line += blank ? " " : ",";
        line += field_text(*w, fields[i], delimited, quote);
      }
      // Each line ends in CR LF, whatever the platform.
      f << line << "\r\n";
      return true;
    });
    f << '\x1A';
    f.flush();
    if (!f) {
      // A full disk or a failed device: the user hears that the file is not whole.
      StoreError e{eval::kErrWrite, kSubWrite, "write error", "COPY", path, os::kDosWriteFault, false, true, 0};
      raise_store(rt, e);
    }
    return;
  }
  std::vector<std::string> lines;
  if (!read_lines(rt, path, &lines)) return;
  for (const std::string& line : lines) {
    // Empty lines add no record.
    if (line.empty()) continue;
    os::Status as = w->append_blank(rt);
    if (!as.ok()) {
      raise_store(rt, error_of(as, "APPEND"));
      return;
    }
    if (delimited) {
      // Parts go to the listed fields by position. Extra parts are ignored, and fields with no
      // part stay blank.
      std::vector<std::string> parts = split_delimited(line, quote.empty() ? '"' : quote[0], blank);
      for (size_t i = 0; i < fields.size() && i < parts.size(); ++i)
        put_text(rt, *w, fields[i], parts[i]);
    } else {
      // In fixed width, each field takes its stored width in turn and memo fields take none. With
      // fields C(5) and N(4), the line "Smith  12" gives "Smith" and "  12"; a short line leaves
      // the last fields empty.
      size_t at = 0;
      for (int f : fields) {
        const FieldDef& d = w->dbf().fields()[static_cast<size_t>(f)];
        if (d.type == 'M') continue;
        std::string part = at < line.size() ? line.substr(at, static_cast<size_t>(d.len)) : "";
        at += static_cast<size_t>(d.len);
        put_text(rt, *w, f, part);
      }
    }
  }
  run_op(rt, "APPEND", [&] { return w->commit(rt); });
}

// __DBSDF(export, file, fields, for, while, next, record, rest)
Value dbsdf(Runtime& rt, Args a) {
  // The first argument must be logical true to export; anything else imports. A file name that is
  // not a string does nothing.
  if (a[1].is_string())
    text_transfer(rt, a[0].is_logical() && a[0].as_logical(), a[1].as_string(), false, "", a[2],
                  scope_from(a, 3));
  return {};
}

// __DBDELIM(export, file, delimiter, fields, for, while, next, record, rest)
Value dbdelim(Runtime& rt, Args a) {
  // The delimiter is the third argument; a non-string delimiter means the default double quote.
  if (a[1].is_string())
    text_transfer(rt, a[0].is_logical() && a[0].as_logical(), a[1].as_string(), true,
                  a[2].is_string() ? a[2].as_string() : "", a[3], scope_from(a, 4));
  return {};
}

// ---- structures ----------------------------------------------------------------

// __DBCOPYSTRUCT(file, fields)
Value dbcopystruct(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_string()) return {};
  std::vector<FieldDef> defs;
  for (int f : chosen(w->dbf(), a[1])) defs.push_back(w->dbf().fields()[static_cast<size_t>(f)]);
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  // Only the structure is made. No records are copied, and the new table is not opened.
  os::Status s = create_table(path, defs);
  if (!s.ok()) raise_store(rt, error_of(s, "COPY STRUCTURE"));
  return {};
}

// __DBCOPYXSTRUCT(file): one record per field of the current table.
Value dbcopyxstruct(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_string()) return {};
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  // The puts below write to positions 0 to 3 and rely on this order.
  std::vector<FieldDef> xs = {{"FIELD_NAME", 'C', 10, 0, 0},
                              {"FIELD_TYPE", 'C', 1, 0, 0},
                              {"FIELD_LEN", 'N', 3, 0, 0},
                              {"FIELD_DEC", 'N', 3, 0, 0}};
  os::Status s = Dbf::create(path, xs);
  if (!s.ok()) {
    raise_store(rt, error_of(s, "COPY STRUCTURE EXTENDED"));
    return {};
  }
  std::vector<FieldDef> fields = w->dbf().fields();
  TempArea out(rt, path, false, false);
  if (!out.area()) {
    open_failed(rt, out.status(), path, "COPY STRUCTURE EXTENDED");
    return {};
  }
  for (const FieldDef& f : fields) {
    WorkArea& o = *out.area();
    // A failed append ends the listing without an error.
    if (!o.append_blank(rt).ok()) break;
    std::string why;
    bool width = false;
    // A character field longer than 999 keeps its high byte in FIELD_DEC.
    int len = f.type == 'C' && f.len > 255 ? f.len % 256 : f.len;
    // For example, a character field of length 300 is stored as FIELD_LEN 44 and FIELD_DEC 1;
    // CREATE FROM turns that back into 44 + 1 * 256 = 300.
    int dec = f.type == 'C' && f.len > 255 ? f.len / 256 : f.dec;
    // The results of these puts are not checked.
    o.put(rt, 0, Value::string(f.name), &why, &width);
    o.put(rt, 1, Value::string(std::string(1, f.type)), &why, &width);
    o.put(rt, 2, Value::integer(len), &why, &width);
    o.put(rt, 3, Value::integer(dec), &why, &width);
  }
  run_op(rt, "COPY", [&] { return out.area()->commit(rt); });
  return {};
}

// __DBCREATE(file, from, driver, new area, alias): a table from a structure table.
Value dbcreatefrom(Runtime& rt, Args a) {
  Store& st = store(rt);
  if (!a[0].is_string() || !a[1].is_string()) return {};
  std::string from = table_path(rt, a[1].as_string(), ".dbf");
  std::vector<FieldDef> defs;
  {
    // The enclosing braces close the structure table before the new table is created.
    TempArea in(rt, from, true, true);
    if (!in.area()) {
      open_failed(rt, in.status(), from, "CREATE FROM");
      return {};
    }
    WorkArea& x = *in.area();
    int fn = x.dbf().field_index("FIELD_NAME"), ft = x.dbf().field_index("FIELD_TYPE");
    int fl = x.dbf().field_index("FIELD_LEN"), fd = x.dbf().field_index("FIELD_DEC");
    // FIELD_DEC is optional; without it, each field keeps the FieldDef's own dec.
    if (fn < 0 || ft < 0 || fl < 0) {
      StoreError e{eval::kErrCorruption,
                   kSubCorrupt,
                   "not a structure table",
                   "CREATE FROM",
                   from,
                   0,
                   false,
                   true,
                   0};
      raise_store(rt, e);
      return {};
    }
    // Records are read by number with go_to, so deleted and filtered records become fields too.
    // The first failed read ends the list.
    for (os::Status s = x.go_to(1); s.ok() && !x.eof(); s = x.go_to(x.recno() + 1)) {
      FieldDef f;
      auto name = x.get(fn), type = x.get(ft), len = x.get(fl);
      if (!name.ok() || !type.ok() || !len.ok()) break;
      f.name = name->as_string();
      while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
      // An empty type means character.
      f.type = type->as_string().empty() ? 'C' : type->as_string()[0];
      f.len = static_cast<int>(len->as_int());
      if (fd >= 0) {
        auto dec = x.get(fd);
        if (dec.ok()) f.dec = static_cast<int>(dec->as_int());
      }
      // Reverses the split made by COPY STRUCTURE EXTENDED, putting the high part of a long
      // character width back.
      if (f.type == 'C' && f.dec > 0) {
        f.len += f.dec * 256;
        f.dec = 0;
      }
      defs.push_back(f);
    }
  }
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  os::Status s = create_table(path, defs);
  if (!s.ok()) {
    raise_store(rt, create_error(s, "CREATE FROM", path));
    return {};
  }
  // The new table is opened, in a new area when asked.
  if (a[3].is_logical() && a[3].as_logical()) st.select(st.lowest_free());
  std::string alias = a[4].is_string() ? a[4].as_string() : std::string();
  if (alias.empty()) {
    // Without an alias, the file's base name is used: "/data/cust.dbf" gives "CUST".
    size_t sep = path.find_last_of('/');
    alias = path.substr(sep == std::string::npos ? 0 : sep + 1);
    size_t dot = alias.rfind('.');
    if (dot != std::string::npos) alias.resize(dot);
  }
  for (char& c : alias) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The table is opened shared unless SET EXCLUSIVE is on, in the area chosen above or in the
  // current one.
  s = st.open(rt, st.selected(), path, alias, !rt.settings().exclusive, false);
  if (!s.ok()) open_failed(rt, s, path, "CREATE FROM");
  return {};
}

}  // namespace

// Makes the transfer functions callable under these names.
void register_transfer(eval::Registry& reg) {
  reg.function("__DBCOPY", dbcopy);
  reg.function("__DBAPP", dbapp);
  reg.function("__DBSDF", dbsdf);
  reg.function("__DBDELIM", dbdelim);
  reg.function("__DBCOPYSTRUCT", dbcopystruct);
  reg.function("__DBCOPYXSTRUCT", dbcopyxstruct);
  reg.function("__DBCREATE", dbcreatefrom);
}

}  // namespace kvel::store
