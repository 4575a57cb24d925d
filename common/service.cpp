/*
 * Gives scripts a set of service functions: text wrapping and splitting, number formatting, the
 * text of the last file error, lookups in the CFG and SPR_SIGN reference tables, making and
 * copying tables, widening a table's structure, and a memory and disk window. Almost all table
 * work goes through call_if_present to runtime functions by name, and KeepArea puts the caller's
 * selected area back on every exit. Reference tables and work tables are opened in a new area and
 * closed again afterwards. Errors raised by table calls are caught by scoped handlers that only
 * set a flag, so they never reach the script's own handler. register_service binds each function
 * to the name scripts call it by.
 */
#include "common/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/fileio.h"
#include "common/net.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/store/store.h"
#include "platform/store/workarea.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

// Every line is exactly `width` characters. A break falls at the last blank within the first
// width+1 characters, and a word longer than the width is cut. Example: "aaa bbb ccc" at width 4
// gives "aaa ", "bbb ", "ccc ". A width below 1 counts as 1, and empty text gives one blank line.
std::vector<std::string> ctot(std::string_view text, int width, int lines) {
  std::vector<std::string> out;
  if (width < 1) width = 1;
  const size_t w = static_cast<size_t>(width);
  auto padded = [w](std::string_view s) {
    std::string t(s.substr(0, w));
    t.resize(w, ' ');
    return t;
  };
  while (text.size() > w) {
    size_t blank = text.substr(0, w + 1).rfind(' ');
    if (blank != std::string_view::npos) {
      out.push_back(padded(text.substr(0, blank)));
      text.remove_prefix(blank + 1);
    } else {
      out.push_back(padded(text.substr(0, w)));
      text.remove_prefix(w);
    }
  }
  out.push_back(padded(text));
  // With a line limit, the last kept line is joined to the next one and cut back to the width, and
  // everything after that is dropped. In the example, a limit of 1 gives "aaa bbb " cut to "aaa ".
  if (lines > 0 && static_cast<size_t>(lines) < out.size()) {
    std::string& last = out[static_cast<size_t>(lines - 1)];
    std::string t = last;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    last = padded(t + " " + out[static_cast<size_t>(lines)]);
    out.resize(static_cast<size_t>(lines));
  }
  while (lines > 0 && out.size() < static_cast<size_t>(lines)) out.emplace_back(w, ' ');
  return out;
}

// n separators give n+1 pieces, and empty pieces are kept, so "a;;b" gives "a", "", "b". An empty
// separator means ";".
std::vector<std::string> ctoa(std::string_view text, std::string_view sep) {
  if (sep.empty()) sep = ";";
  std::vector<std::string> out;
  for (;;) {
    size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  out.emplace_back(text);
  return out;
}

// Gives the message for each known DOS error code; any other code gives a general message followed
// by the number.
std::string file_error_text(int dos) {
  switch (dos) {
    case 0: return ru("Завершение успешное");
    case 2: return ru("Файл не найден");
    case 3: return ru("Маршрут не найден");
    case 4: return ru("Открыто слишком много файлов");
    case 5: return ru("Доступ невозможен");
    case 6: return ru("Ошибочное управление");
    case 8: return ru("Недостаточно памяти");
    case 15: return ru("Ошибочно задан дисковод");
    case 19: return ru("Попытка осуществить запись на диск, защищенный от записи");
    case 21: return ru("Дисковод не готов");
    case 23: return ru("Ошибка CRC в данных");
    case 29: return ru("Ошибка записи");
    case 30: return ru("Ошибка чтения");
    case 32: return ru("Нарушение совместного использования");
    case 33: return ru("Нарушение защиты");
    default: return ru("Ошибка N ") + std::to_string(dos);
  }
}

namespace {

// Asks the runtime's own name resolution, so relative names are taken the way table opens take
// them.
bool file_exists(Runtime& rt, const std::string& name) { return rtl::resolve_name(rt, name).exists; }

// The area selected on entry is selected again on every way out.
struct KeepArea {
  Runtime& rt;
  // Holds what SELECT returned on entry; the destructor selects it again.
  Value area;
  explicit KeepArea(Runtime& r) : rt(r), area(call_if_present(r, "SELECT")) {}
  // Exceptions are swallowed because this runs during unwinding, and a throw from a destructor
  // there would terminate the program.
  ~KeepArea() {
    try {
      call_if_present(rt, "DBSELECTAREA", {area});
    } catch (...) {
    }
  }
};

// Opens a reference table with its index of the same name in a new area,
// where the setup table puts it (as every table of the description is
// opened), and seeks the key; false when the table or its index is not
// there or the key is missing.
bool seek_reference(Runtime& rt, const std::string& table, const Value& key) {
  SetupEntry e = net_lookup(rt, table, false);
  // The setup entry may give another base name and a directory; an empty one falls back to the
  // table name and the current directory.
  std::string name = e.base.empty() ? table : e.base;
  std::string where = (e.path.empty() ? std::string() : e.path + "\\") + name;
  if (!file_exists(rt, where + ".dbf") || !file_exists(rt, where + ".ntx")) return false;
  // Area 0 selects a free area, so the caller's open table is not closed by the use below.
  call_if_present(rt, "DBSELECTAREA", {Value::integer(0)});
  net_use(rt, table + "/" + name, false);
  // USED is false when the open failed.
  if (!call_if_present(rt, "USED").as_logical()) return false;
  return call_if_present(rt, "DBSEEK", {key}).as_logical();
}

std::string field_text(Runtime& rt, const char* name) {
  Value pos = call_if_present(rt, "FIELDPOS", {Value::string(name)});
  // A field the table lacks gives empty text rather than an error.
  if (number_of(pos) <= 0) return "";
  return text_of(call_if_present(rt, "FIELDGET", {pos}));
}

// CFG_PATH(code, kind, separator)
Value cfg_path(Runtime& rt, Args args) {
  KeepArea keep(rt);
  std::string out;
  if (seek_reference(rt, "CFG", args[0])) {
    static const char* kKinds[] = {"P_RUN", "P_CON", "P_SET", "P_PRV"};
    std::string base = trim_blanks(field_text(rt, "PATH"));
    while (!base.empty() && base.back() == '\\') base.pop_back();
    long kind = number_of(args[1], 0);
    // Kinds 1 to 4 pick P_RUN, P_CON, P_SET or P_PRV; any other kind gives "base\". Example: PATH
    // "C:\KV\" with kind 2 and P_CON "\CON\" gives "C:\KV\CON", and with a separator argument
    // "C:\KV\CON\".
    std::string sub = kind >= 1 && kind <= 4 ? trim_blanks(field_text(rt, kKinds[kind - 1])) : "";
    while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    out = base + "\\" + sub;
    if (!args[2].is_nil() && !out.empty()) out += "\\";
  }
  // The reference table's area is closed here; KeepArea then selects the caller's area.
  if (call_if_present(rt, "USED").as_logical()) call_if_present(rt, "DBCLOSEAREA");
  return Value::string(out);
}

// SIGNATURE(code): the signature lines, each ended by CR LF, without the empty
// lines after the last one that has text.
Value signature(Runtime& rt, Args args) {
  KeepArea keep(rt);
  std::vector<std::string> lines;
  if (seek_reference(rt, "SPR_SIGN", args[0])) {
    for (const char* f : {"STR1", "STR2", "STR3", "STR4", "STR5"}) lines.push_back(trim_blanks(field_text(rt, f)));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  if (call_if_present(rt, "USED").as_logical()) call_if_present(rt, "DBCLOSEAREA");
  std::string out;
  // No record, or all five lines empty, gives an empty string.
  for (const std::string& l : lines) out += l + "\r\n";
  return Value::string(out);
}

std::string with_dbf(std::string name) {
  name = trim_blanks(name);
  size_t sep = name.find_last_of("\\/:");
  // ".dbf" is added only when the last path component has no dot. Example: "C:\DATA\REP" becomes
  // "C:\DATA\REP.dbf", while "A.B\REP" also gets it because the dot is in the directory.
  if (name.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) name += ".dbf";
  return name;
}

Value dbfcreate(Runtime& rt, Args args) {
  std::string structure = with_dbf(text_of(args[0]));
  std::string made = with_dbf(text_of(args[1]));
  // The structure table must exist before anything is removed.
  if (!file_exists(rt, structure)) return Value::logical(false);
  os::Resolved old = rtl::resolve_name(rt, made);
  if (old.exists) {
    if (os::Status s = os::remove_file(old.path); !s.ok()) {
      // When the old target cannot be removed, its DOS code (or access denied when there is none)
      // is kept for CFERROR and the old file stays.
      rtl::files(rt).last_error = s.dos() ? s.dos() : os::kDosAccessDenied;  // for CFERROR
      return Value::logical(false);
    }
  }
  KeepArea keep(rt);
  // Made in a new area, which is closed again: the caller's table stays open.
  call_if_present(rt, "__DBCREATE", {Value::string(made), Value::string(structure), Value(), Value::logical(true)});
  if (call_if_present(rt, "USED").as_logical()) call_if_present(rt, "DBCLOSEAREA");
  // Success is judged only by the new file existing afterwards.
  return Value::logical(file_exists(rt, made));
}

Value extcreate(Runtime& rt, Args args) {
  // The area selected here stays selected after return.
  call_if_present(rt, "DBSELECTAREA", {args[0]});
  if (!call_if_present(rt, "USED").as_logical()) return Value::logical(false);
  call_if_present(rt, "__DBCOPYXSTRUCT", {Value::string(with_dbf(text_of(args[1])))});
  return Value::logical(true);
}

// RECCOPY(from, to): the fields of the same names. A record that needs a
// lock for writing is locked for the copy and unlocked after it.
Value reccopy(Runtime& rt, Args args) {
  KeepArea keep(rt);
  call_if_present(rt, "DBSELECTAREA", {args[1]});
  bool refused = false;
  {
    // Writing field 1 back with its own value probes whether the record can be written; an error
    // here means it needs a lock.
    eval::ScopedErrorHandler quiet(rt, [&refused](Runtime&, eval::ErrorObject&) {
      refused = true;
      return eval::Answer::fallback();
    });
    call_if_present(rt, "FIELDPUT", {Value::integer(1), call_if_present(rt, "FIELDGET", {Value::integer(1)})});
  }
  if (refused) {
    // When ASK_LOCK yields no logical value, DBRLOCK locks the record instead.
    if (!call_if_present(rt, "ASK_LOCK").is_logical()) call_if_present(rt, "DBRLOCK");
  }
  call_if_present(rt, "DBSELECTAREA", {args[0]});
  long n = number_of(call_if_present(rt, "FCOUNT"));
  for (long i = 1; i <= n; ++i) {
    // The source area is selected again on each pass because the previous pass ended in the target
    // area.
    call_if_present(rt, "DBSELECTAREA", {args[0]});
    Value name = call_if_present(rt, "FIELDNAME", {Value::integer(i)});
    Value v = call_if_present(rt, "FIELDGET", {Value::integer(i)});
    call_if_present(rt, "DBSELECTAREA", {args[1]});
    Value pos = call_if_present(rt, "FIELDPOS", {name});
    // Fields are matched by name, so their order may differ, and fields the target lacks are
    // skipped.
    if (number_of(pos) > 0) call_if_present(rt, "FIELDPUT", {pos, v});
  }
  if (refused) {
    call_if_present(rt, "DBSELECTAREA", {args[1]});
    // The unlock is done only when a lock was taken above.
    if (!call_if_present(rt, "UN_LOCK").is_logical()) call_if_present(rt, "DBRUNLOCK");
  }
  return {};
}

std::string str_of(Runtime& rt, const Value& n, const Value& width) {
  // A width is passed to STR only when it is a number.
  return text_of(width.is_number() ? call_if_present(rt, "STR", {n, width}) : call_if_present(rt, "STR", {n}));
}

Value cut0(Runtime& rt, Args args) {
  if (!args[0].is_number()) return Value::string("");
  std::string t = trim_blanks(str_of(rt, args[0], Value()));
  // Zeros are stripped only after a decimal point, so "100" stays as it is. Example: 12.500 gives
  // "12.5" and 3.00 gives "3".
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return Value::string(t);
}

Value fzero(Runtime& rt, Args args) {
  std::string t;
  // -1 stands for no width given.
  long width = args[1].is_number() ? args[1].as_int() : -1;
  if (args[0].is_string()) {
    t = trim_blanks(args[0].as_string());
  } else if (args[0].is_number()) {
    std::string s = str_of(rt, args[0], args[1]);
    // Without a width, a number keeps STR's full width, so its leading blanks become zeros.
    // Example: 42 with width 5 gives "   42" from STR, then "42", then "00042".
    if (width < 0) width = static_cast<long>(s.size());
    t = trim_blanks(s);
  } else {
    return Value::string("");
  }
  if (width < 0) width = static_cast<long>(t.size());
  // Text that reaches the width is cut to its first `width` characters; a width of 0 gives "".
  if (static_cast<long>(t.size()) >= width) return Value::string(t.substr(0, static_cast<size_t>(width)));
  return Value::string(std::string(static_cast<size_t>(width) - t.size(), '0') + t);
}

Value ctot_fn(Runtime&, Args args) {
  // Defaults are a width of 80 and no line limit.
  return list_of_texts(ctot(text_of(args[0]), static_cast<int>(number_of(args[1], 80)),
                            static_cast<int>(number_of(args[2], 0))));
}

Value ctoa_fn(Runtime&, Args args) {
  // A separator that is not a string means ";".
  return list_of_texts(ctoa(text_of(args[0]), args[1].is_string() ? args[1].as_string() : ";"));
}

// Reports the code last recorded in the runtime's file state, such as a failed removal in
// DBFCREATE.
Value cferror(Runtime& rt, Args) { return Value::string(file_error_text(rtl::files(rt).last_error)); }

Value modif(Runtime& rt, Args args) {
  // The trimmed name goes to free_name together with a test of whether a candidate file exists.
  return Value::string(free_name(trim_blanks(text_of(args[0])), [&rt](const std::string& n) { return file_exists(rt, n); }));
}

// An amount of kilobytes (or bytes) in the largest unit it reaches.
std::pair<std::string, std::string> amount(uint64_t n, uint64_t giga, uint64_t mega, uint64_t kilo) {
  // Integer division truncates. Example: 3145728 kB reaches the 1048576 threshold and shows as "3"
  // gB.
  if (n >= giga) return {std::to_string(n / giga), "gB"};
  if (n >= mega) return {std::to_string(n / mega), "mB"};
  return {std::to_string(n / kilo), "kB"};
}

Value memsize(Runtime& rt, Args) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  const int mc = scr.max_col();
  uint64_t kb_free = free_memory_kb();
  uint64_t disk = 0;
  if (auto d = os::disk_free("."); d.ok()) disk = *d;
  {
    ui::WindowGuard window(rt);
    sc::Attr box = sc::parse_colour(colr(rt, 2), scr.colour());
    sc::Attr value = sc::parse_colour(colr(rt, 37), scr.colour());
    // The box spans rows 1 to 8 against the right edge of the screen, whatever the screen width.
    sc::Rect r{1, mc - 31, 8, mc - 3};
    scr.begin();
    scr.fill(r, ' ', box);
    scr.box(r, sc::kFrameSingle, box);
    scr.shadow(r);
    scr.write(2, mc - 27, ru("ОПЕРАТИВНАЯ ПАМЯТЬ"), box);
    scr.write(6, mc - 27, ru("ДИСКОВОЕ ПРОСТРАНСТВО"), box);
    const std::pair<int, std::string> labels[] = {{3, ru("Доступный объем:")}, {4, ru("Наибольший блок:")},
                                                  {5, ru("Область RUN    :")}, {7, ru("Доступный объем:")}};
    for (const auto& [row, text] : labels) {
      scr.write(row, mc - 29, text, box);
      // Row 7 is disk space in bytes; the other rows show the free memory, which is already in
      // kilobytes.
      auto [n, unit] = row == 7 ? amount(disk, 1ULL << 30, 1ULL << 20, 1024) : amount(kb_free, 1048576, 1024, 1);
      // The number is right-aligned in five columns.
      scr.write(row, mc - 12, std::string(n.size() < 5 ? 5 - n.size() : 0, ' ') + n, value);
      scr.write(row, mc - 6, unit, box);
    }
    scr.end();
    // Waits for a key while the window is shown; the guard's scope ends after it, so the window is
    // removed before returning.
    kb.inkey(rt, 0);
  }
  kb.put(' ');
  kb.inkey(rt, -1);
  return {};
}

// Opens a table for exclusive use in a new area. A table another
// workstation holds is a refusal here, not an error for the handler.
bool open_exclusive(Runtime& rt, const std::string& table) {
  bool refused = false;
  // An error from the open only marks a refusal.
  eval::ScopedErrorHandler quiet(rt, [&refused](Runtime&, eval::ErrorObject&) {
    refused = true;
    return eval::Answer::fallback();
  });
  // The arguments ask for a new area and a use that is not shared.
  call_if_present(rt, "DBUSEAREA", {Value::logical(true), Value(), Value::string(table), Value(), Value::logical(false)});
  // Success needs no error, an open area and no NETERR.
  return !refused && call_if_present(rt, "USED").as_logical() && !call_if_present(rt, "NETERR").as_logical();
}

// The index files open in the current area, in order.
std::vector<std::string> open_index_files(Runtime& rt) {
  std::vector<std::string> paths;
  if (store::WorkArea* w = store::store(rt).current()) {
    // Orders are numbered from 1, and the loop stops at the first missing one.
    for (int k = 1; const store::Order* o = w->order_at(k); ++k) paths.push_back(o->ntx->path());
  }
  return paths;
}

// DBWIDE(table, fields): fields added and widened, never narrowed. The table
// must be free for exclusive use; the new table is built beside it and
// renamed over it, and its indexes are rebuilt: the one of the same name and
// those the caller had open on it.
Value dbwide(Runtime& rt, Args args) {
  KeepArea keep(rt);
  ui::WindowGuard window(rt);
  std::string table = trim_blanks(text_of(args[0]));
  // A ".dbf" extension in any case is removed, so that ".ntx" and ".dbf" can be added to the bare
  // name later.
  if (table.size() > 4 && rtl::cp866::upper(table.substr(table.size() - 4)) == ".DBF") table.resize(table.size() - 4);
  size_t sep = table.find_last_of("\\/:");
  std::string alias = rtl::cp866::upper(sep == std::string::npos ? table : table.substr(sep + 1));
  std::vector<std::string> indexes;
  // When the table is open under its alias, its index files are noted and it is closed so that it
  // can be opened exclusively.
  if (number_of(call_if_present(rt, "SELECT", {Value::string(alias)})) > 0) {
    call_if_present(rt, "DBSELECTAREA", {Value::string(alias)});
    indexes = open_index_files(rt);
    call_if_present(rt, "DBCLOSEAREA");
  }
  if (!open_exclusive(rt, table)) {
    AlertSpec a;
    a.lines = {ru(" Изменение структур "), ru("Таблица занята: ") + table};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt, a);
    return {};
  }
  // The structure and record count are taken before closing, because the copy is checked against
  // that count.
  Value structure = call_if_present(rt, "DBSTRUCT");
  const long records = number_of(call_if_present(rt, "RECCOUNT"));
  call_if_present(rt, "DBCLOSEAREA");
  auto& fields = structure.as_array()->items;
  bool changed = false;
  if (args[1].is_array()) {
    for (const Value& d : args[1].as_array()->items) {
      // A descriptor with fewer than three items (name, type, length) is skipped.
      if (!d.is_array() || d.as_array()->items.size() < 3) continue;
      const auto& nd = d.as_array()->items;
      std::string name = rtl::cp866::upper(trim_blanks(text_of(nd[0])));
      auto same = std::find_if(fields.begin(), fields.end(), [&](const Value& f) {
        return rtl::cp866::upper(trim_blanks(text_of(f.as_array()->items[0]))) == name;
      });
      if (same == fields.end()) {
        Value copy = Value::new_array(0);
        // A new field takes up to four items, and missing ones become 0.
        for (size_t i = 0; i < 4; ++i) copy.as_array()->items.push_back(i < nd.size() ? nd[i] : Value::integer(0));
        fields.push_back(copy);
        changed = true;
        continue;
      }
      auto& of = same->as_array()->items;
      // Only length and decimals change, and only upward; the type is never changed. Example: an N
      // 8,2 field with descriptor {"SUM","N",10,2} becomes 10 wide.
      for (size_t i : {size_t{2}, size_t{3}}) {
        if (i < nd.size() && nd[i].is_number() && nd[i].as_int() > number_of(of[i])) {
          of[i] = Value::integer(nd[i].as_int());
          changed = true;
        }
      }
    }
  }
  // With nothing to change, the table is left closed, even if the caller had it open.
  if (!changed) return {};
  AlertSpec wait;
  wait.lines = {ru(" Изменение структур "), ru("Ждите ...")};
  wait.buttons = {""};
  clalert(rt, wait);
  // The work table is made in the table's own directory, so the renames below stay on the same
  // disk.
  std::string dir = sep == std::string::npos ? "" : table.substr(0, sep + 1);
  std::string work = free_name(dir + "tmp00.dbf", [&rt](const std::string& n) { return file_exists(rt, n); });
  bool ok = !work.empty();
  if (ok) {
    call_if_present(rt, "DBCREATE", {Value::string(work), structure});
    ok = open_exclusive(rt, work);
    if (ok) {
      // Every record must arrive, or the old table stays.
      bool failed = false;
      {
        eval::ScopedErrorHandler note(rt, [&failed](Runtime&, eval::ErrorObject&) {
          failed = true;
          return eval::Answer::fallback();
        });
        call_if_present(rt, "__DBAPP", {Value::string(table)});
      }
      // Any error during the append, or a different record count, keeps the old table.
      ok = !failed && number_of(call_if_present(rt, "RECCOUNT")) == records;
      call_if_present(rt, "DBCLOSEAREA");
    }
  }
  os::Status s;
  if (ok) {
    std::string from = rtl::resolve_name(rt, work).path, to = rtl::resolve_name(rt, table + ".dbf").path;
    std::string from_memo = from.substr(0, from.size() - 4) + ".dbt";
    // The memo file's extension follows the case of the table's extension.
    std::string to_memo = to.substr(0, to.size() - 4) + (to.substr(to.size() - 4) == ".DBF" ? ".DBT" : ".dbt");
    struct stat st {};
    // A memo file is moved only when the work table has one, and it is moved before the table
    // itself.
    if (::stat(from_memo.c_str(), &st) == 0) {
      if (::rename(from_memo.c_str(), to_memo.c_str()) != 0) s = os::Status::from_errno("rename " + to_memo);
      os::path_changed(to_memo);
    }
    if (s.ok() && ::rename(from.c_str(), to.c_str()) != 0) s = os::Status::from_errno("rename " + to);
    os::path_changed(from);
    os::path_changed(to);
    if (s.ok() && file_exists(rt, table + ".ntx")) {
      std::string own = rtl::resolve_name(rt, table + ".ntx").path;
      // The index of the same name goes first unless the caller already had it open.
      if (std::find(indexes.begin(), indexes.end(), own) == indexes.end()) indexes.insert(indexes.begin(), own);
    }
    // Indexes are rebuilt in an exclusive open, and the table is left closed afterwards.
    if (s.ok() && !indexes.empty() && open_exclusive(rt, table)) {
      for (const std::string& ix : indexes) call_if_present(rt, "ORDLISTADD", {Value::string(ix)});
      call_if_present(rt, "ORDLISTREBUILD");
      call_if_present(rt, "DBCLOSEAREA");
    }
  }
  // The work table is a leftover once the table is replaced (or given up):
  // a failure to remove it loses nothing.
  if (!work.empty() && file_exists(rt, work)) (void)os::remove_file(rtl::resolve_name(rt, work).path);
  // A failed copy or rename gives the same alert; the old table stays under its name when its
  // rename did not happen.
  if (!ok || !s.ok()) {
    AlertSpec a;
    a.lines = {ru(" Изменение структур "), ru("Структура не изменена: ") + table};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt, a);
  }
  return {};
}

}  // namespace

void register_service(eval::Registry& reg) {
  reg.function("DBWIDE", dbwide);        // widen a table's structure
  reg.function("RECCOPY", reccopy);      // fields of the same names between areas
  reg.function("DBFCREATE", dbfcreate);  // a table from a structure table
  reg.function("EXTCREATE", extcreate);  // a structure table of an area
  reg.function("CFG_PATH", cfg_path);    // a component's directory
  reg.function("SIGNATURE", signature);  // signature lines
  reg.function("MODIF", modif);          // a free file name
  reg.function("CTOT", ctot_fn);         // wrap a text
  reg.function("CTOA", ctoa_fn);         // split a text
  reg.function("CUT0", cut0);            // a number without blanks and trailing zeros
  reg.function("FZERO", fzero);          // zero-padded text
  reg.function("CFERROR", cferror);      // the last file error as text
  reg.function("MEMSIZE", memsize);      // the memory and disk window
}

}  // namespace kvel::common
