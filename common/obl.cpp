/*
 * Provides what the group replacement and the table transfer share: replacement lines compiled
 * into blocks, where a name stores, the KODER result code, the progress window, the protocol of
 * undone work, the fatal setup exit, and the transfer's three registered steps. with_transfer
 * pushes a Transfer on a stack kept per runtime, and PROT_DOB1, APP_OBL1 and REPL_OBL1 act on its
 * innermost entry. APP_OBL1 sets target_ok, which REPL_OBL1 requires before it writes anything.
 */
#include "common/obl.h"

#include <ctime>
#include <fstream>
#include <functional>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/procedure.h"
#include "common/runner.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

namespace {

std::string trim(std::string_view s) { return std::string(ui::trim(s, " \t")); }

// A condition or value: compiled once as it stands ("&" is the language's
// macro operator there).
Value block_of(Runtime& rt, const std::string& text) {
  // Blank text gives NIL, which holds() treats as true and repl_obl1 reads as a NIL value, so an
  // empty part never reaches the compiler.
  std::string t = trim(text);
  if (t.empty()) return {};
  return eval::compile_block(rt, t);
}

// A name field: "&expr" gives the name; blanks go.
std::string name_of(Runtime& rt, const std::string& field) {
  std::string t = trim(field);
  // A field starting with & goes whole to name_value, whose result is the name; any other text is
  // the name itself.
  if (!t.empty() && t[0] == '&') return name_value(rt, t);
  return t;
}

// The transfers running in a runtime, innermost last (a line's expression
// may run another transfer).
struct Running : eval::Service {
  std::vector<Transfer*> stack;
};
Running& running(Runtime& rt) {
  // Installed on first use and found on every later call.
  if (Running* r = rt.find<Running>()) return *r;
  rt.install(std::make_unique<Running>());
  return *rt.find<Running>();
}

void set_public(Runtime& rt, std::string_view name, Value v) {
  if (!rt.memvars().exists(name)) rt.memvars().declare_public(name);
  rt.memvars().assign(name, std::move(v));
}

long public_number(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  // A missing variable, or one holding no number, reads as 0.
  return v && v->is_number() ? static_cast<long>(v->as_int()) : 0;
}

std::string shown(Runtime& rt, const Value& v) {
  return v.is_string() ? trim(v.as_string()) : strvalue(rt, v, false);
}

}  // namespace

std::optional<ReplLine> parse_fixed_line(Runtime& rt, const std::string& line) {
  size_t first = line.find('/');
  if (first == std::string::npos) return std::nullopt;
  size_t last = line.rfind('/');
  ReplLine l;
  // Example of the one-"/" form, "12X>0/Y": the characters before index 2 (or before the slash if
  // it comes sooner) give the field number, X>0 is the condition and Y is the value.
  if (first == last) {
    l.number = static_cast<int>(field_number(rt, line.substr(0, std::min<size_t>(2, first)), 0));
    l.cond = block_of(rt, first > 2 ? line.substr(2, first - 2) : "");
  } else {
    l.name = name_of(rt, line.substr(0, first));
    l.cond = block_of(rt, line.substr(first + 1, last - first - 1));
  }
  l.value = block_of(rt, line.substr(last + 1));
  return l;
}

ReplLine parse_list_line(Runtime& rt, const std::vector<std::string>& parts) {
  // Missing parts read as empty text, so a short list yields NIL blocks for its tail.
  auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  ReplLine l;
  l.name = name_of(rt, part(0));
  l.cond = block_of(rt, part(1));
  l.value = block_of(rt, part(2));
  l.after = block_of(rt, part(3));
  return l;
}

bool holds(Runtime& rt, const Value& cond) {
  if (cond.is_nil()) return true;
  Value v = eval::call_block(rt, cond);
  // The block runs in whatever area is selected, and a result that is not logical counts as false.
  return v.is_logical() && v.as_logical();
}

void private_value(Runtime& rt, std::string_view name, Value v) {
  rt.memvars().declare_private(name);
  rt.memvars().assign(name, std::move(v));
}

Value text_list(const std::vector<std::string>& items) {
  Value l = Value::new_array();
  for (const std::string& s : items) l.as_array()->items.push_back(Value::string(s));
  return l;
}

FieldPlace field_place(Runtime& rt, const std::string& name, int area) {
  store::Store& st = store::store(rt);
  size_t arrow = name.find("->");
  if (arrow == std::string::npos) {
    // A plain name is a field only when area is non-zero and its table has the field; otherwise it
    // is a variable of that name.
    int pos = area ? st.field_pos(area, name) : 0;
    if (pos > 0) return {area, pos, {}};
    return {0, 0, name};
  }
  std::string prefix = rtl::cp866::upper(trim(name.substr(0, arrow)));
  std::string field = trim(name.substr(arrow + 2));
  // M and MEMVAR force a variable even when a field of that name exists.
  if (prefix == "M" || prefix == "MEMVAR") return {0, 0, field};
  int in = prefix == "FIELD" ? area : api::area_of(rt, Value::string(prefix));
  // A prefix made only of digits that area_of does not resolve is read as the area number, so
  // "2->NAME" names field NAME of area 2.
  if (in == 0 && !prefix.empty() && prefix.find_first_not_of("0123456789") == std::string::npos) {
    in = std::stoi(prefix);
  }
  // Pos 0 marks a table without that field, or no table at all when in is 0.
  return {in, in ? st.field_pos(in, field) : 0, {}};
}

long start_result_code(Runtime& rt) {
  // KODER is read and then reset, so a value left before this run becomes its code, while 0 gives
  // the default 1.
  long koder = public_number(rt, "KODER");
  set_public(rt, "KODER", Value::integer(0));
  return koder != 0 ? koder : 1;
}

void mark_changed(Runtime& rt, long kod_er) { set_public(rt, "KODER", Value::integer(kod_er)); }

struct Progress::Window {
  explicit Window(Runtime& rt) : guard(rt) {}
  ui::WindowGuard guard;
  Value state;
};

Progress::Progress(Runtime& rt, long mode, long total) : rt_(rt) {
  // Any other mode leaves window_ empty, so step() does nothing and the destructor restores
  // nothing.
  if (mode != 0 && mode != 2) return;
  window_ = std::make_unique<Window>(rt);
  // The guard is taken before the clear, so the cleared screen comes back as well.
  if (mode == 0) screen::screen_of(rt).clear({0, 0, 24, 79}, screen::parse_colour(colr(rt, 1)));
  ScanSpec s;
  s.total = total;
  window_->state = scan(rt, s);
}

Progress::~Progress() = default;

void Progress::step() {
  if (window_) scanir(rt_, window_->state);
}

Protocol::Protocol(Runtime& rt, std::string proc, long entry) : rt_(rt), proc_(std::move(proc)), entry_(entry) {}

void Protocol::skipped(const std::string& what) { notes_.push_back(what); }

std::string protocol_path(Runtime& rt) { return runner(rt).start_dir + "_group.log"; }

void Protocol::finish(const std::string& table, const std::string& summary) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", std::localtime(&now));
  // Every line carries the stamp, procedure, entry and table. For example, 3 notes append 4 lines,
  // the last being the summary that ends with the count 3.
  std::string head = std::string(stamp) + " " + proc_ + " " + std::to_string(entry_) + " " + table + ": ";
  std::string text;
  for (const std::string& n : notes_) text += head + n + "\r\n";
  text += head + summary + ru(", не выполнено ") + std::to_string(notes_.size()) + "\r\n";
  std::string path = protocol_path(rt_);
  bool written = false;
  {
    // Appended in binary, so the CRLF endings stay as written and earlier runs are kept.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (out) {
      out << text;
      out.flush();
      // Counts as written only if the file opened and the stream is still good after the flush.
      written = static_cast<bool>(out);
    }
  }
  if (!written) {
    AlertSpec a;
    a.lines = {ru("Протокол не записан в файл"), path};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt_, a);
  }
  if (notes_.empty()) return;
  AlertSpec a;
  a.lines = {ru("Не выполнено: ") + std::to_string(notes_.size()), notes_.front()};
  // The log is pointed to only when the text reached it.
  if (written) a.lines.push_back(ru("Подробности в протоколе ") + "_group.log");
  a.colours = list_of_colours({13, 2, 77});
  clalert(rt_, a);
}

void setup_fault(Runtime& rt, const std::string& text, const std::string& colour) {
  screen::Screen& scr = screen::screen_of(rt);
  screen::Attr a = colour.empty() ? screen::kDefaultAttr : screen::parse_colour(colour);
  scr.clear({0, 0, 24, 79}, a);
  scr.write(1, 0, text, a);
  screen::keyboard_of(rt).inkey(rt, 0);
  store::store(rt).close_all(rt);
  store::store(rt).select(1);
  rt.exit_code = 1;
  // Throwing EndRun unwinds the C++ stack, so with_transfer's Pop still removes any running
  // transfer.
  throw EndRun{1};
}

std::string table_file(Runtime& rt, int area) {
  store::WorkArea* w = store::store(rt).area(area);
  if (!w) return "";
  std::string p = w->dbf().path();
  // Only / separates directories here, and the extension is kept, so /data/Sklad.DBF gives
  // sklad.dbf.
  size_t slash = p.find_last_of('/');
  return rtl::cp866::lower(slash == std::string::npos ? p : p.substr(slash + 1));
}

bool lock_or_ask(Runtime& rt, int area) {
  store::WorkArea* w = store::store(rt).area(area);
  if (!w) return false;
  // No new lock is needed when the table is exclusive, is locked as a whole, or already holds this
  // record.
  if (!w->shared() || w->table_locked() || w->holds_lock(w->recno())) return true;
  // The guard keeps the area selected for try_lock and ASK_LOCK, and restores the caller's area on
  // either return.
  AreaSelect sel(rt, Value::integer(area));
  if (api::try_lock(rt, *w, api::LockKind::Record)) return true;
  std::vector<Value> a{Value::integer(area)};
  Value got = eval::call_function(rt, "ASK_LOCK", Args(a.data(), a.size()));
  return got.is_logical() && got.as_logical();
}

// ---------------------------------------------------------------------------
// The transfer's steps.

void with_transfer(Runtime& rt, Transfer& t, const std::function<void()>& work) {
  Running& r = running(rt);
  r.stack.push_back(&t);
  struct Pop {
    Running& r;
    ~Pop() { r.stack.pop_back(); }
  } pop{r};
  work();
}

bool prot_dob1(Runtime& rt, Transfer& t) {
  store::Store& st = store::store(rt);
  // One remembered key per related area; resize keeps the keys from earlier calls.
  t.last_keys.resize(t.related.size());
  bool ok = true;
  for (size_t i = 0; i < t.related.size() && ok; ++i) {
    int area = t.related[i];
    Value* kvir = rt.memvars().find("KVIR");
    // KVIR holds one key expression per area number, counted from 1. An area without a usable
    // non-blank text is skipped.
    if (!kvir || !kvir->is_array() || area < 1 ||
        static_cast<size_t>(area) > kvir->as_array()->items.size()) {
      continue;
    }
    Value expr = kvir->as_array()->items[static_cast<size_t>(area) - 1];
    if (!expr.is_string() || trim(expr.as_string()).empty()) continue;
    st.select(area);
    Value key = eval::evaluate(rt, expr.as_string());
    // An unchanged key means the area is already positioned, so GETINDST is not called again.
    if (!t.last_keys[i].is_nil() && eval::exactly_equal(rt, t.last_keys[i], key)) continue;
    eval::call_function(rt, "GETINDST", Args());
    // Any RETCODE other than 1 forgets the key, so the next call retries this area. It also ends
    // the loop, leaving later related areas untouched.
    if (public_number(rt, "RETCODE") != 1) {
      t.last_keys[i] = Value();
      ok = false;
    } else {
      t.last_keys[i] = key;
    }
  }
  // The source is selected again on every return.
  st.select(t.source);
  return ok;
}

namespace {

// Appends to the target (the table is ours; a refused append lock is still
// waited for with a way out). False: not appended.
bool append_target(Runtime& rt, Transfer& t) {
  store::Store& st = store::store(rt);
  st.select(t.target);
  Value got = eval::call_function(rt, "ADD_REC", Args());
  return got.is_logical() && got.as_logical();
}

std::string source_record(Runtime& rt, Transfer& t) {
  store::WorkArea* w = store::store(rt).area(t.source);
  return ru("запись ") + std::to_string(w ? w->recno() : 0) + ru(" источника: ");
}

}  // namespace

void app_obl1(Runtime& rt, Transfer& t) {
  store::Store& st = store::store(rt);
  st.select(t.source);
  Value g = t.group.is_nil() ? Value() : eval::call_block(rt, t.group);
  // A target record is sought only for the first source record and whenever the group value
  // changes. For example, groups A, A, B give two lookups, and the second A record reuses the
  // first target.
  bool changed = t.first || !eval::exactly_equal(rt, g, t.last_group);
  if (!changed) {
    // Each further record of a failed group gets its own note, so every skipped source record is
    // counted.
    if (!t.target_ok && t.protocol) t.protocol->skipped(source_record(rt, t) + ru("нет записи назначения"));
    return;
  }
  t.first = false;
  t.last_group = g;
  st.select(t.target);
  if (t.key_mode) {
    Value key = t.seek_key.is_nil() ? Value() : eval::call_block(rt, t.seek_key);
    std::vector<Value> a{key, Value::logical(false)};
    // The search is exact, with soft seek off, so a hit means the key itself exists.
    Value found = eval::call_function(rt, "DBSEEK", Args(a.data(), a.size()));
    if (found.is_logical() && found.as_logical()) {
      t.target_ok = true;
    } else if (holds(rt, t.append_cond)) {
      t.target_ok = append_target(rt, t);
      if (t.target_ok) ++t.added;
    } else {
      // Not found and not to be added: the lines must not land on whatever
      // record the failed search left the target on.
      t.target_ok = false;
    }
    if (!t.target_ok && t.protocol) {
      t.protocol->skipped(source_record(rt, t) + ru("нет записи назначения с ключом ") + shown(rt, key));
    }
  } else {
    t.target_ok = append_target(rt, t);
    if (t.target_ok) {
      ++t.added;
    } else if (t.protocol) {
      t.protocol->skipped(source_record(rt, t) + ru("запись назначения не добавлена"));
    }
  }
  st.select(t.source);
}

namespace {

void raise_no_field(Runtime& rt, const std::string& name) {
  eval::ErrorObject e;
  e.subsystem = "BASE";
  e.gen_code = eval::kErrNoVar;
  e.sub_code = 1002;
  e.description = "field not found";
  e.operation = name;
  e.can_default = true;
  rt.raise(e);
}

}  // namespace

void repl_obl1(Runtime& rt, Transfer& t) {
  // Writes only while APP_OBL1 left the target on the current group's record.
  if (!t.target_ok) return;
  store::Store& st = store::store(rt);
  st.select(t.target);
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const ReplLine& l = t.lines[i];
    // Selected again for each line because an earlier line's blocks may select another area.
    st.select(t.target);
    if (!holds(rt, l.cond)) continue;
    // KODER is set as soon as a line's condition holds, before its value is stored.
    mark_changed(rt, t.kod_er);
    // An empty name means the one-"/" form, so the number addresses a field of the target
    // directly.
    FieldPlace p = l.name.empty() ? FieldPlace{t.target, l.number, {}} : field_place(rt, l.name, t.target);
    Value v = l.value.is_nil() ? Value() : eval::call_block(rt, l.value);
    if (p.area == 0) {
      // A variable that does not exist yet becomes private to the running procedure.
      if (!rt.memvars().exists(p.variable)) rt.memvars().declare_private(p.variable);
      rt.memvars().assign(p.variable, v);
    } else if (p.pos <= 0) {
      raise_no_field(rt, l.name);
    } else if (p.area == t.target) {
      (void)st.put(rt, p.area, p.pos, v);
    } else {
      // A field of another table: its current record is locked for the
      // write; one refused beyond the dialog is reported, never dropped silently.
      store::WorkArea* w = st.area(p.area);
      if (!w) continue;
      uint32_t rec = w->recno();
      // held records whether a lock existed before this write, so only a lock taken here is
      // released afterwards.
      bool held = !w->shared() || w->table_locked() || w->holds_lock(rec);
      if (!held && !lock_or_ask(rt, p.area)) {
        if (t.protocol) {
          t.protocol->skipped(source_record(rt, t) + ru("строка ") + std::to_string(i + 1) + ru(": запись ") +
                              std::to_string(rec) + ru(" таблицы ") + table_file(rt, p.area) +
                              ru(" занята другим пользователем, значение не записано"));
        }
        // A refused lock skips both the value and this line's after-block.
        continue;
      }
      (void)st.put(rt, p.area, p.pos, v);
      if (!held) api::unlock_record(rt, *w, rec);
    }
    st.select(t.target);
    // The after-block runs with the target selected, only for lines that were not skipped.
    if (!l.after.is_nil()) eval::call_block(rt, l.after);
  }
  st.select(t.source);
}

namespace {

Transfer* current(Runtime& rt) {
  Running& r = running(rt);
  // With no running transfer, PROT_DOB1 returns false and the other two steps do nothing.
  return r.stack.empty() ? nullptr : r.stack.back();
}

Value prot_dob1_fn(Runtime& rt, Args) {
  Transfer* t = current(rt);
  return Value::logical(t && prot_dob1(rt, *t));
}
Value app_obl1_fn(Runtime& rt, Args) {
  if (Transfer* t = current(rt)) app_obl1(rt, *t);
  return {};
}
Value repl_obl1_fn(Runtime& rt, Args) {
  if (Transfer* t = current(rt)) repl_obl1(rt, *t);
  return {};
}

}  // namespace

// These functions reach their Transfer only through the running stack, so they act only inside
// with_transfer.
void register_obl(eval::Registry& reg) {
  reg.function("PROT_DOB1", prot_dob1_fn);  // position the related tables
  reg.function("APP_OBL1", app_obl1_fn);    // the target record of a new group
  reg.function("REPL_OBL1", repl_obl1_fn);  // the lines into the target record
}

}  // namespace kvel::common
