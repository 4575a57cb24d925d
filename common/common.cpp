/*
 * Registers every script function of the common modules, and those of the domain module, into one
 * registry. register_common calls each module's register function with the same registry.
 */
#include "common/common.h"

#include "common/bank.h"
#include "common/bckgrtsk.h"
#include "common/calculator.h"
#include "common/clalert.h"
#include "common/copun.h"
#include "common/color.h"
#include "common/crspar.h"
#include "common/errorlog.h"
#include "common/errorsys.h"
#include "common/fi.h"
#include "common/fileio.h"
#include "common/help.h"
#include "common/keys.h"
#include "common/main.h"
#include "common/manager.h"
#include "common/menubar.h"
#include "common/ms_office.h"
#include "common/ms_reg.h"
#include "common/move.h"
#include "common/ms_wind.h"
#include "common/net.h"
#include "common/obl.h"
#include "common/obr.h"
#include "common/oo_office.h"
#include "common/perevod.h"
#include "common/printcfg.h"
#include "common/printrun.h"
#include "common/procd05.h"
#include "common/procedures.h"
#include "common/procf04.h"
#include "common/proci00.h"
#include "common/proci02.h"
#include "common/proci20.h"
#include "common/procl03.h"
#include "common/procm01.h"
#include "common/procn10.h"
#include "common/procn11.h"
#include "common/procn12.h"
#include "common/procp07.h"
#include "common/procz07.h"
#include "common/recode.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "common/swprun.h"
#include "common/wprint.h"
#include "domain/domain.h"

namespace kvel::common {

// Each call adds that module's functions to reg. domain::register_domain is the only call from
// outside kvel::common. Every call happens in the order written here on every run.
void register_common(eval::Registry& reg) {
  register_main(reg);
  register_crspar(reg);
  register_manager(reg);
  register_procedures(reg);
  register_color(reg);
  register_clalert(reg);
  register_keys(reg);
  register_errorsys(reg);
  register_errorlog(reg);
  register_procn10(reg);
  register_net(reg);
  register_fi(reg);
  register_procl03(reg);
  register_procp07(reg);
  register_procn11(reg);
  register_procd05(reg);
  register_procn12(reg);
  register_procf04(reg);
  register_perevod(reg);
  register_printcfg(reg);
  register_printrun(reg);
  register_wprint(reg);
  register_bank(reg);
  register_calculator(reg);
  domain::register_domain(reg);
  register_ms_reg(reg);
  register_ms_wind(reg);
  register_ms_office(reg);
  register_oo_office(reg);
  register_procm01(reg);
  register_proci00(reg);
  register_recode(reg);
  register_fileio(reg);
  register_scrolbar(reg);
  register_swprun(reg);
  register_menubar(reg);
  register_bckgrtsk(reg);
  register_service(reg);
  register_obr(reg);
  register_proci02(reg);
  register_proci20(reg);
  register_ftof(reg);
  register_obl(reg);
  register_procz07(reg);
  register_help(reg);
  register_copun(reg);
}

}  // namespace kvel::common
