#include "common/procedures.h"

#include "common/procd05.h"
#include "common/procf04.h"
#include "common/proci00.h"
#include "common/proci02.h"
#include "common/proci20.h"
#include "common/procl03.h"
#include "common/procm01.h"
#include "common/move.h"
#include "common/procn10.h"
#include "common/procn01.h"
#include "common/procn02.h"
#include "common/procn11.h"
#include "common/procn12.h"
#include "common/procn31.h"
#include "common/procp07.h"
#include "common/procz00.h"
#include "common/procz07.h"
#include "platform/rtl/cp866.h"

namespace kvel::common {

namespace {

void run_by_name(eval::Runtime& rt, Procedure run);

// "PROC" + code called from an expression runs the procedure as the manager
// would, on the entry in SMP.
template <Procedure P>
eval::Value by_name(eval::Runtime& rt, eval::Args) {
  run_by_name(rt, P);
  return {};
}

// ORDER: none; one line per procedure code.
constexpr ProcedureEntry kProcedures[] = {
    {"F04", procf04, by_name<procf04>},  // search declarations
    {"F12", procf12, by_name<procf12>},  // transition by key code
    {"I00", proci00, by_name<proci00>},  // menu bar with pull-down lists
    {"M01", procm01, by_name<procm01>},  // pop-up menu
    {"N10", procn10, by_name<procn10>},  // statement list
    {"I02", proci02, by_name<proci02>},  // banded report writer
    {"I20", proci20, by_name<proci20>},  // report viewer and editor
    {"D06", procd06, by_name<procd06>},  // rebuild indexes "area/index[/key]"
    {"N06", procn06, by_name<procn06>},  // rebuild indexes through the setup table
    {"L03", procl03, by_name<procl03>},  // remove the records marked P_U = 1 and pack
    {"P07", procp07, by_name<procp07>},  // parameters of PARAM into public variables
    {"N11", procn11, by_name<procn11>},  // table browse
    {"D05", procd05, by_name<procd05>},  // several linked table windows with marks
    {"N12", procn12, by_name<procn12>},  // browse of lists held in variables
    {"F00", procf00, by_name<procf00>},  // reopen tables, emptying some
    {"S18", procs18, by_name<procs18>},  // append from another table
    {"S11", procs11, by_name<procs11>},  // transfer declarations per area
    {"D14", procd14, by_name<procd14>},  // text template filled and written to disk
    {"I06", proci06, by_name<proci06>},  // fixed-width text import
    {"N00", procn00, by_name<procn00>},  // copies and exports
    {"N01", procn01, by_name<procn01>},  // group replacement
    {"N02", procn02, by_name<procn02>},  // transfer between tables
    {"N31", procn31, by_name<procn31>},  // record card
    {"Z00", procz00, procz00_fn},        // nested description; PROCZ00(ext, dir, code, entry)
    {"Z07", procz07, procz07_fn},        // operator login; PROCZ07(area, table, title)
    {"Z08", procz08, procz08_fn},        // password change; PROCZ08(area)
    {"Z09", procz09, procz09_fn},        // the operator attached again; PROCZ09(area, table)
};

void run_by_name(eval::Runtime& rt, Procedure run) {
  for (const ProcedureEntry& p : kProcedures) {
    if (p.run == run) run_procedure(rt, p, "proc" + rtl::cp866::lower(p.code), 0);
  }
}

}  // namespace

const ProcedureEntry* find_procedure(std::string_view code) {
  std::string want = rtl::cp866::upper(code);
  for (const ProcedureEntry& p : kProcedures) {
    if (p.code == want) return &p;
  }
  return nullptr;
}

void run_procedure(eval::Runtime& rt, const ProcedureEntry& p, std::string module, int line) {
  eval::CallFrame frame(rt, "PROC" + std::string(p.code), std::move(module), line);
  Step step(rt);
  p.run(step);
}

void register_procedures(eval::Registry& reg) {
  for (const ProcedureEntry& p : kProcedures) reg.function("PROC" + std::string(p.code), p.by_name);
}

}  // namespace kvel::common
