// I06: each line of a fixed-width text file becomes one appended record;
// the entry says which columns go into which fields, through which
// conversion, and which lines are skipped. Lines are read whole, whatever
// their length, so a long line is one record and never several.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/cp866_text.h"
#include "common/move.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/publics.h"
#include "common/recode.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "common/text_lines.h"
#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/files.h"
#include "platform/rtl/numbers.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Runtime;
using eval::Value;
namespace api = store::api;

struct Column {
  size_t start = 0;  // 0-based
  size_t len = 0;
  std::string name;
  int pos = 0;          // 1-based field position, 0: not in the table
  char type = 'C';
  std::string convert;  // an expression over per_buf, or ""
};

// "SSSLLLNAME": start column, length, field name.
Column column_of(const std::string& s) {
  Column c;
  long start = std::atol(s.substr(0, 3).c_str());
  long len = std::atol(s.size() > 3 ? s.substr(3, 3).c_str() : "");
  c.start = start > 0 ? static_cast<size_t>(start - 1) : 0;
  c.len = len > 0 ? static_cast<size_t>(len) : 0;
  c.name = trim_blanks(s.size() > 6 ? std::string_view(s).substr(6) : std::string_view());
  return c;
}

// The extracted text stored by the field's type.
Value typed(Runtime& rt, char type, const std::string& text) {
  switch (type) {
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B':
      return rtl::val(text);
    case 'D':
      return Value::date(rtl::ctod(rt.settings(), trim_blanks(text)));
    case 'L': {
      std::string t = trim_blanks(text);
      char c = t.empty() ? 'F' : static_cast<char>(std::toupper(static_cast<unsigned char>(t[t[0] == '.' && t.size() > 1 ? 1 : 0])));
      return Value::logical(c == 'T' || c == 'Y');
    }
    case 'M':
      return Value::memo(text);
    default:
      return Value::string(text);
  }
}

// Appends a record with its fields, trying again every half second while another
// workstation holds the append lock, until Esc.
bool add_record(Runtime& rt, store::WorkArea& w, const std::function<void()>& fill) {
  for (;;) {
    if (api::append_filled(rt, w, fill)) return true;
    if (!api::net_error(rt)) return false;
    if (!pause_or_escape(rt, 0.5)) return false;
  }
}

}  // namespace

void proci06(Step& step) {
  Runtime& rt = step.rt();
  store::Store& st = store::store(rt);
  AreaSelect keep(rt, Value());  // the caller's area again on every way out
  set(rt, pub::KODER, Value::integer(0));
  step.jump();
  std::string skip = trim_blanks(step.options());

  const std::string& s2 = step.param(2);
  int n = area_field(rt, s2.substr(0, std::min<size_t>(2, s2.size())));
  store::WorkArea* w = n > 0 ? st.area(n) : nullptr;
  std::string name = name_value(rt, trim_blanks(s2.size() > 5 ? s2.substr(5) : std::string()));
  // The name (or the expression's value) may end in ";1251" (or ";866"):
  // the file's code page.
  bool win = false;
  size_t semi = name.rfind(';');
  if (semi != std::string::npos) {
    std::string page = trim_blanks(std::string_view(name).substr(semi + 1));
    if (page == "1251" || page == "866") {
      win = page == "1251";
      name = trim_blanks(std::string_view(name).substr(0, semi));
    }
  }

  std::vector<Column> cols;
  for (size_t k = 3; k <= step.count(); ++k) {
    const std::string& s = step.param(k);
    if (!s.empty() && s[0] == '*') {
      if (!cols.empty()) cols.back().convert = trim_blanks(std::string_view(s).substr(1));
    } else if (!trim_blanks(s).empty()) {
      cols.push_back(column_of(s));
    }
  }
  if (!w) {
    // Nothing to load into is told, not taken for a load of nothing.
    tell_failure(rt, {"", ru("Не открыта таблица для загрузки (рабочая область ") + std::to_string(n) + ")", ""});
    set(rt, pub::KODER, Value::integer(99));
    return;
  }
  st.select(n);
  // A field the table lacks is told once, through the handler, and left out.
  for (Column& c : cols) {
    int pos = w->dbf().field_index(c.name);
    if (pos < 0) {
      (void)api::put_field(rt, *w, c.name, Value::string(""));
      continue;
    }
    c.pos = pos + 1;
    c.type = w->dbf().fields()[static_cast<size_t>(pos)].type;
  }
  (void)api::run(rt, "GOBOTTOM", [&] { return w->go_bottom(rt); });

  auto opened = os::File::open(rtl::resolve_name(rt, name).path, {os::Access::Read, os::Share::DenyNone});
  if (!opened.ok()) {
    tell_failure(rt, {"", ru("Ошибка открытия файла ") + name, file_error_text(opened.status().dos()), ""});
    set(rt, pub::KODER, Value::integer(99));
    return;
  }
  os::File file = std::move(opened.value());
  ui::WindowGuard guard(rt);
  ScanSpec ss;
  ss.total = 0;
  ss.title = ru(" Формирование базы данных ");
  Value progress = scan(rt, ss);

  eval::Memvars& mv = rt.memvars();
  mv.declare_private("BUF_TXT", Value::string(""));
  mv.declare_private("PER_BUF", Value::string(""));
  LineReader in(file);
  std::string line;
  std::vector<std::pair<int, Value>> values;  // field position, value
  std::vector<int> refused;
  bool complete = true;
  while (in.next(line)) {
    if (win) line = win2dos(line);
    if (!skip.empty()) {
      mv.assign("BUF_TXT", Value::string(line));
      Value v = eval::evaluate(rt, skip);
      if (v.is_logical() && v.as_logical()) {
        scanir(rt, progress);
        continue;
      }
    }
    values.clear();
    for (const Column& c : cols) {
      if (c.pos == 0) continue;
      std::string part = c.start < line.size() ? line.substr(c.start, c.len) : std::string();
      Value v;
      if (c.convert.empty()) {
        v = typed(rt, c.type, part);
      } else {
        mv.assign("PER_BUF", Value::string(part));
        v = eval::evaluate(rt, c.convert);
        if (v.is_string()) v = typed(rt, c.type, v.as_string());
      }
      values.emplace_back(c.pos, std::move(v));
    }
    refused.clear();
    if (!add_record(rt, *w, [&] {
          for (const auto& [pos, v] : values) {
            std::string why;
            bool width = false;
            if (!w->put(rt, pos - 1, v, &why, &width) || width) refused.push_back(pos);
          }
        })) {
      complete = false;
      break;
    }
    // A value the field refused is put again through the store, now that
    // the record is in, so that the error handler hears of it.
    for (const auto& [pos, v] : values) {
      if (std::find(refused.begin(), refused.end(), pos) != refused.end()) (void)st.put(rt, n, pos, v);
    }
    scanir(rt, progress);
  }
  bool read_ok = in.status().ok();
  (void)api::commit(rt, *w);
  api::unlock_all(rt, *w);
  if (!read_ok || !complete) {
    // A stop before the end of the file is told, so that nobody takes the
    // table for the whole statement.
    tell_failure(rt, {"", ru(read_ok ? "Формирование базы данных прервано" : "Ошибка чтения файла ") +
                              (read_ok ? std::string() : name),
                      read_ok ? std::string() : file_error_text(in.status().dos()), ""});
    set(rt, pub::KODER, Value::integer(99));
  }
}

}  // namespace kvel::common
