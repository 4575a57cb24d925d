/*
 * Reads the transfer's settings in one of two layouts. When the first string holds a ";", every
 * field is a list element that may be an "&" expression; otherwise fixed character columns are
 * read. The settings fill a Transfer and a Settings value, and all replacement lines are parsed.
 * In key mode the target's search key and append condition are taken from POZIC and PROV_USL, and
 * the private variables are set. The "#" statements run next; then the whole target is locked and
 * the source is walked inside with_transfer, each passing record going to APP_OBL1 and REPL_OBL1,
 * and the counts end up in KOL, KOL_DOB and the protocol.
 */
#include "common/procn02.h"

#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/net.h"
#include "common/obl.h"
#include "common/service.h"
#include "platform/eval/eval.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

namespace {

std::string trim(std::string_view s) { return std::string(ui::trim(s, " \t")); }
// Gives the i-th element trimmed, or empty when the list is shorter, so missing trailing fields
// read as blank.
std::string part(const std::vector<std::string>& p, size_t i) { return i < p.size() ? trim(p[i]) : ""; }

// Blank text compiles to nothing: the result is a nil value, not a block.
Value compile(Runtime& rt, const std::string& text) {
  std::string t = trim(text);
  return t.empty() ? Value() : eval::compile_block(rt, t);
}

// An area field: digits are the number, anything else an expression giving
// a number or an alias.
int area_field(Runtime& rt, const std::string& f) {
  std::string t = trim(f);
  if (t.empty()) return 0;
  // All digits is an area number used as is, so "3" gives area 3. "CLIENT" or "&CLIENT" is
  // evaluated (an "&" is put in front when missing), and its number or alias is mapped to an area.
  if (t.find_first_not_of("0123456789") == std::string::npos) return std::stoi(t);
  Value v = field_value(rt, t[0] == '&' ? t : "&" + t);
  return api::area_of(rt, v);
}

// Unlike area_field, the field is always evaluated. A number is truncated to long, a string is
// read by field_number, and any other result or a blank field gives the fallback.
long expr_number(Runtime& rt, const std::string& f, long fallback) {
  std::string t = trim(f);
  if (t.empty()) return fallback;
  Value v = field_value(rt, t[0] == '&' ? t : "&" + t);
  if (v.is_number()) return static_cast<long>(v.as_int());
  if (v.is_string()) return field_number(rt, v.as_string(), fallback);
  return fallback;
}

// Options that stay outside the Transfer. The defaults match a blank setup: progress mode 2, skip
// nothing (.F.), walk to end of file from the top.
struct Settings {
  bool key_mode = false;
  long progress = 2;
  bool order_after = false;
  std::string group, skip = ".F.", while_text = ".NOT.EOF()";
  bool from_current = false;
  std::vector<std::string> statements;
};



// Zero-pads areas below 10: 3 gives "03", 12 gives "12".
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The setup entry of the target area in OBLAST (1-based), 0 when none.
long setup_entry(Runtime& rt, int target) {
  // OBLAST items may be numbers or numeric strings; the first whose number equals the target wins,
  // and its 1-based index picks the same entry of POZIC and PROV_USL.
  Value* ob = rt.memvars().find("OBLAST");
  if (!ob || !ob->is_array()) return 0;
  const auto& items = ob->as_array()->items;
  for (size_t i = 0; i < items.size(); ++i) {
    long n = items[i].is_number() ? static_cast<long>(items[i].as_int())
                                  : items[i].is_string() ? field_number(rt, items[i].as_string(), 0) : 0;
    if (n == target) return static_cast<long>(i) + 1;
  }
  return 0;
}

std::string list_text(Runtime& rt, std::string_view list, long i) {
  Value* l = rt.memvars().find(list);
  // A missing list, an index out of range or a non-string item all give empty text, which compile
  // turns into nil.
  if (!l || !l->is_array() || i < 1 || static_cast<size_t>(i) > l->as_array()->items.size()) return "";
  const Value& v = l->as_array()->items[static_cast<size_t>(i) - 1];
  return v.is_string() ? trim(v.as_string()) : "";
}

}  // namespace

void procn02(Step& step) {
  Runtime& rt = step.rt();
  const std::string& first = step.param(1);
  // Any ";" in the first string selects the list layout for the whole setup.
  bool list = first.find(';') != std::string::npos;
  Settings s;
  Transfer t;
  std::vector<std::string> texts;
  if (list) {
    std::vector<std::string> f = ctoa(first, ";");
    Transition tr;
    tr.code = expr_number(rt, part(f, 0), 0);
    std::string proc = part(f, 1);
    // An "&" procedure name is evaluated to text; any other name is taken literally.
    tr.proc = !proc.empty() && proc[0] == '&' ? field_text(rt, proc) : proc;
    tr.entry = expr_number(rt, part(f, 2), 0);
    step.leave(tr);
    // Key mode is on only for exactly 1; any other number or a blank field leaves it off.
    s.key_mode = expr_number(rt, part(f, 3), 0) == 1;
    s.progress = expr_number(rt, part(f, 4), 2);
    s.order_after = expr_number(rt, part(f, 5), 0) != 0;
    std::vector<std::string> areas = ctoa(step.param(2), ";");
    t.source = area_field(rt, part(areas, 0));
    t.target = area_field(rt, part(areas, 1));
    // Areas after the first two are related areas; one that yields 0 or less is dropped.
    for (size_t i = 2; i < areas.size(); ++i) {
      if (int a = area_field(rt, areas[i]); a > 0) t.related.push_back(a);
    }
    // Only the second field of the third string is the group expression.
    s.group = part(ctoa(step.param(3), ";"), 1);
    if (!trim(step.param(4)).empty()) s.skip = trim(step.param(4));
    std::vector<std::string> w = ctoa(step.param(5), ";");
    s.from_current = part(w, 0) == "1";
    if (s.from_current && !part(w, 1).empty()) s.while_text = part(w, 1);
    for (size_t n = 6; n <= step.count(); ++n) {
      const std::string& p = step.param(n);
      if (trim(p).empty()) continue;
      // In the list layout a string beginning with "#" is a statement run before the walk, not a
      // replacement line; blank strings are ignored.
      if (trim(p)[0] == '#') {
        s.statements.push_back(trim(p).substr(1));
        continue;
      }
      texts.push_back(p);
    }
  } else {
    step.jump();
    // In the fixed columns, the eighth character '1' switches key mode on, the ninth is the
    // progress mode, and a tenth other than '0' or blank turns order_after on.
    s.key_mode = first.size() > 7 && first[7] == '1';
    s.progress = first.size() > 8 ? field_number(rt, first.substr(8, 1), 2) : 2;
    s.order_after = first.size() > 9 && first[9] != '0' && first[9] != ' ';
    const std::string& areas = step.param(2);
    // Areas come in two-column pairs: "01020507" gives source 1, target 2 and related areas 5 and
    // 7.
    t.source = static_cast<int>(field_number(rt, areas.substr(0, 2), 0));
    t.target = static_cast<int>(field_number(rt, areas.size() > 2 ? areas.substr(2, 2) : "", 0));
    for (size_t i = 4; i < areas.size(); i += 2) {
      if (int a = static_cast<int>(field_number(rt, areas.substr(i, 2), 0)); a > 0) t.related.push_back(a);
    }
    const std::string& g = step.param(3);
    // The first character of the third string is skipped; the rest is the group expression.
    s.group = g.size() > 1 ? trim(g.substr(1)) : "";
    if (!trim(step.param(4)).empty()) s.skip = trim(step.param(4));
    const std::string& w = step.param(5);
    s.from_current = !w.empty() && w[0] == '1';
    // A '1' in the first column starts from the current record, and any text after it replaces the
    // default while condition.
    if (s.from_current && !trim(w.substr(1)).empty()) s.while_text = trim(w.substr(1));
    for (size_t n = 6; n <= step.count(); ++n) texts.push_back(step.param(n));
  }

  store::Store& st = store::store(rt);
  store::WorkArea* src = st.area(t.source);
  store::WorkArea* dst = st.area(t.target);
  // Lines are read before anything moves, so that a faulty one changes nothing.
  std::vector<std::string> line_texts;
  for (const std::string& p : texts) {
    if (list) {
      t.lines.push_back(parse_list_line(rt, ctoa(p, ";")));
    } else {
      std::optional<ReplLine> l = parse_fixed_line(rt, p);
      // Fixed lines need a '/' separator; a line without one is reported as a setup fault before
      // any area is checked.
      if (!l) setup_fault(rt, ru("Ошибка настройки procn02.Не хватает символа '/'"), "");
      t.lines.push_back(std::move(*l));
    }
    line_texts.push_back(p);
  }
  // Nothing is transferred when either area is not open, yet the lines have already been parsed,
  // so setup faults still show.
  if (!src || !dst) return;
  st.select(t.source);
  // A walk of all records starts at the top; from_current leaves the source where it stands.
  if (!s.from_current && !api::run(rt, "DBGOTOP", [&] { return src->go_top(rt); })) return;
  long nomer3 = 0;
  if (s.key_mode) {
    // Key mode needs the target listed in OBLAST; 0 means no setup entry.
    nomer3 = setup_entry(rt, t.target);
    if (nomer3 == 0) setup_fault(rt, ru("Настройте PROCS11 для рабочей области ") + dst->alias(), "");
    // The key and condition are compiled while the target is selected, then the source is selected
    // again.
    st.select(t.target);
    t.seek_key = compile(rt, list_text(rt, "POZIC", nomer3));
    t.append_cond = compile(rt, list_text(rt, "PROV_USL", nomer3));
    st.select(t.source);
  }
  t.key_mode = s.key_mode;
  t.group = compile(rt, s.group);
  t.kod_er = start_result_code(rt);

  std::vector<Value> related;
  for (int a : t.related) related.push_back(Value::integer(a));
  Value dob = Value::new_array();
  dob.as_array()->items = related;
  // OB and OB1 carry the two areas as two-digit text, DOB_FIL the related areas, STAR_KL an array
  // with one element per related area, and KOL and KOL_DOB start at 0.
  private_value(rt, "OB", Value::string(two_digits(t.source)));
  private_value(rt, "OB1", Value::string(two_digits(t.target)));
  private_value(rt, "DOB_FIL", dob);
  private_value(rt, "STAR_KL", Value::new_array(t.related.size()));
  private_value(rt, "VYR", Value::string(s.group));
  private_value(rt, "KLTH", Value());
  private_value(rt, "POINT", Value::integer(s.key_mode ? 1 : 0));
  private_value(rt, "NOMER3", Value::integer(nomer3));
  private_value(rt, "MASS", text_list(line_texts));
  private_value(rt, "OPER", text_list(s.statements));
  private_value(rt, "KOL", Value::integer(0));
  private_value(rt, "KOL_DOB", Value::integer(0));
  private_value(rt, "KOD_ER", Value::integer(t.kod_er));

  // Each statement runs with the source selected, so an area chosen by one statement does not
  // carry over to the next.
  for (const std::string& statement : s.statements) {
    st.select(t.source);
    eval::evaluate(rt, statement);
  }
  // The skip and while conditions are compiled only after the statements have run.
  Value skip_block = compile(rt, s.skip);
  Value while_block = compile(rt, s.while_text);
  Protocol protocol(rt, "PROCN02", step.entry());
  t.protocol = &protocol;
  std::string target_name = table_file(rt, t.target);
  {
    Progress progress(rt, s.progress, 0);
    // The whole target is locked for the run; a user who gives up the wait
    // breaks the transfer off before anything is written.
    std::vector<Value> a{Value::integer(t.target), Value(), Value(), Value(), Value::logical(true)};
    // ASK_LOCK is given the target area and a true fifth argument; anything but logical true
    // counts as a refusal.
    Value got = eval::call_function(rt, "ASK_LOCK", Args(a.data(), a.size()));
    if (!(got.is_logical() && got.as_logical())) {
      protocol.skipped(ru("таблица ") + target_name + ru(" занята другим пользователем, перенос не выполнен"));
      st.select(t.source);
      // The protocol is closed with zero records before the break leaves the procedure.
      protocol.finish(target_name, ru("перенесено записей 0"));
      throw eval::Break{Value()};
    }
    with_transfer(rt, t, [&] {
      for (;;) {
        st.select(t.source);
        if (src->eof() || !holds(rt, while_block)) break;
        // order_after changes only which check runs first, since both must pass. With it,
        // PROT_DOB1 sees every record, even one the skip condition rejects; without it, a skipped
        // record never reaches PROT_DOB1.
        bool passes = s.order_after ? prot_dob1(rt, t) && !holds(rt, skip_block)
                                    : !holds(rt, skip_block) && prot_dob1(rt, t);
        if (passes) {
          app_obl1(rt, t);
          repl_obl1(rt, t);
          progress.step();
          ++t.passed;
        }
        // The source is selected again because the steps and conditions may have selected the
        // target or a related area.
        st.select(t.source);
        // A failed skip ends the walk, as do the end of file and a false while condition.
        if (!api::run(rt, "DBSKIP", [&] { return src->skip(rt, 1); })) break;
      }
    });
  }
  // KOL gets the records that passed, KOL_DOB the count the steps kept in t.added.
  rt.memvars().assign("KOL", Value::integer(t.passed));
  rt.memvars().assign("KOL_DOB", Value::integer(t.added));
  // Locks are released and the target committed even when the walk stopped on a failed skip.
  st.select(t.target);
  api::unlock_all(rt, *dst);
  (void)api::commit(rt, *dst);
  st.select(t.source);
  protocol.finish(target_name, ru("перенесено записей ") + std::to_string(t.passed) + ru(", добавлено ") +
                                   std::to_string(t.added));
}

}  // namespace kvel::common
