// N00: a batch of copies, one per line: "D" a file, "F" an empty table of an
// open one's structure, "S" its structure description, "R" records into a
// table or a text file, "#" a statement. Every field is read (and its "&"
// expression evaluated) before the statements and the operations run.
#include <optional>

#include "common/move.h"
#include "common/publics.h"
#include "common/service.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/ui/window.h"

namespace kvel::common {

void procn00(Step& step) {
  eval::Runtime& rt = step.rt();
  std::vector<std::string> head = ctoa(step.param(1), ";");
  auto part = [&head](size_t i) { return i < head.size() ? trim_blanks(head[i]) : std::string(); };
  Transition t;
  t.code = std::atol(part(0).c_str());
  t.proc = part(1);
  t.entry = std::atol(part(2).c_str());
  step.leave(t);
  std::optional<ui::WindowGuard> saved;
  if (head.size() > 3) saved.emplace(rt);

  struct Line {
    std::string op;
    std::vector<eval::Value> fields;  // fields 2 on
  };
  std::vector<Line> lines;
  std::vector<std::string> statements;
  for (size_t k = 2; k <= step.count(); ++k) {
    std::vector<std::string> f = ctoa(step.param(k), ";");
    Line l{rtl::cp866::upper(trim_blanks(f[0])), {}};
    if (l.op == "#") {
      if (f.size() > 1) statements.push_back(f[1]);
      continue;
    }
    for (size_t i = 1; i < f.size(); ++i) {
      const std::string& x = f[i];
      l.fields.push_back(!x.empty() && x[0] == '&' ? step.value(x) : eval::Value::string(x));
    }
    lines.push_back(std::move(l));
  }
  for (const std::string& s : statements) {
    if (!trim_blanks(s).empty()) eval::evaluate(rt, s);
  }
  static const struct {
    const char* op;
    const char* fn;
  } kOps[] = {{"D", "FTOF"}, {"F", "BTOB"}, {"S", "STOB"}, {"R", "RTOF"}};
  for (const Line& l : lines) {
    for (const auto& o : kOps) {
      if (l.op == o.op) (void)call_if_present(rt, o.fn, l.fields);
    }
  }
}

}  // namespace kvel::common
