#include "common/procn01.h"

#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/obl.h"
#include "platform/eval/eval.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace api = store::api;

namespace {

std::string trim(std::string_view s) { return std::string(ui::trim(s, " \t")); }



}  // namespace

void procn01(Step& step) {
  Runtime& rt = step.rt();
  step.jump();
  const std::string& first = step.param(1);
  long mode = first.size() == 8 ? field_number(rt, first.substr(7, 1), 0) : 0;
  const std::string& s2 = step.param(2);
  int area = static_cast<int>(step.number(s2.substr(0, 2), 0));
  std::string skip_text = s2.size() > 2 ? trim(s2.substr(2)) : "";
  if (skip_text.empty()) skip_text = ".F.";
  const std::string& s3 = step.param(3);
  bool from_current = !s3.empty() && s3[0] == '1';
  std::string while_text = from_current ? trim(s3.substr(1)) : "";
  if (while_text.empty()) while_text = ".NOT.EOF()";

  std::vector<std::string> texts;
  std::vector<ReplLine> lines;
  for (size_t n = 4; n <= step.count(); ++n) {
    std::optional<ReplLine> l = parse_fixed_line(rt, step.param(n));
    if (!l) setup_fault(rt, ru("Ошибка настройки procs09.Не хватает символа '/'"), step.colour(1));
    texts.push_back(step.param(n));
    lines.push_back(std::move(*l));
  }
  private_value(rt, "PROP", Value::string(skip_text));
  private_value(rt, "SWHILE", Value::string(while_text));
  private_value(rt, "MASS", text_list(texts));
  long kod_er = start_result_code(rt);
  private_value(rt, "KOD_ER", Value::integer(kod_er));

  store::Store& st = store::store(rt);
  if (area > 0) st.select(area);
  store::WorkArea* w = st.current();
  if (!w) return;
  area = w->number();
  // Field numbers and names are looked up once; one the table lacks is
  // reported once, and its line is left out.
  std::vector<int> pos(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    pos[i] = lines[i].name.empty() ? lines[i].number : st.field_pos(area, lines[i].name);
    if (pos[i] < 1 || static_cast<uint32_t>(pos[i]) > w->dbf().fields().size()) {
      eval::ErrorObject e;
      e.gen_code = eval::kErrNoVar;
      e.sub_code = 1002;
      e.description = "field not found";
      e.operation = lines[i].name.empty() ? std::to_string(lines[i].number) : lines[i].name;
      e.filename = w->dbf().path();
      e.can_default = true;
      rt.raise(e);
      pos[i] = 0;
    }
  }
  Value skip_block = eval::compile_block(rt, skip_text);
  Value while_block = eval::compile_block(rt, while_text);
  // The records in scope are chosen before any is changed: a line that
  // changes the key of the current order would otherwise move the walk past
  // records or round them again. All records are taken in record order; from
  // the current one, those of the current order while the condition holds.
  std::vector<uint32_t> scope;
  if (from_current) {
    for (;;) {
      st.select(area);
      if (w->eof() || !holds(rt, while_block)) break;
      scope.push_back(w->recno());
      if (!api::run(rt, "DBSKIP", [&] { return w->skip(rt, 1); })) break;
    }
  }
  size_t n = from_current ? scope.size() : w->count();
  Progress progress(rt, mode, static_cast<long>(n));

  // An exclusive table, or one this workstation has locked whole, needs no
  // record locks; a shared one is changed a record at a time under its lock.
  bool locks = w->shared() && !w->table_locked();
  Protocol protocol(rt, "PROCN01", step.entry());
  long changed = 0;
  for (size_t k = 0; k < n; ++k) {
    uint32_t rec = from_current ? scope[k] : static_cast<uint32_t>(k + 1);
    st.select(area);
    if (!api::go_to(rt, *w, rec)) break;
    progress.step();
    if (!w->visible(rt) || holds(rt, skip_block)) continue;
    if (locks) {
      if (!lock_or_ask(rt, area)) {
        protocol.skipped(ru("запись ") + std::to_string(rec) + ru(" занята другим пользователем, не изменена"));
        continue;
      }
      // The lock read the record again: another workstation may have
      // changed it since the skip condition looked at it.
      st.select(area);
      if (holds(rt, skip_block)) {
        api::unlock_record(rt, *w, rec);
        continue;
      }
    }
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (pos[i] == 0) continue;
      st.select(area);
      if (!holds(rt, lines[i].cond)) continue;
      mark_changed(rt, kod_er);
      Value v = lines[i].value.is_nil() ? Value() : eval::call_block(rt, lines[i].value);
      st.select(area);
      if (st.put(rt, area, pos[i], v)) any = true;
    }
    if (any) ++changed;
    // The record is written before its lock goes, so that a record
    // changed is a record on disk.
    if (locks) api::unlock_record(rt, *w, rec);
  }
  st.select(area);
  api::unlock_all(rt, *w);
  (void)api::commit(rt, *w);
  protocol.finish(table_file(rt, area), ru("изменено записей ") + std::to_string(changed));
}

}  // namespace kvel::common
