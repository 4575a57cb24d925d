// Packing: the procedure L03 (records with P_U = 1 deleted, then the table
// rewritten without them) and the functions PACK_DBT, F_PACK, FZAP,
// DBCREATEIND, DELPACK; and the index building D06 and N06 share.
#pragma once

#include <functional>
#include <string>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/store/workarea.h"

namespace kvel::common {

void procl03(Step& step);
void procd06(Step& step);
void procn06(Step& step);

// Builds one index of the area's table: the file is `dir` + `name` (a
// language name); an empty key takes the key stored in the existing file.
// The table must be open exclusively (else the store's error is raised).
// A network failure afterwards shows "Ошибка сети при переиндексации".
// `progress` is called once per record indexed (may be empty).
void build_index(eval::Runtime& rt, store::WorkArea& a, const std::string& dir,
                 const std::string& name, const std::string& key, int alert_colour,
                 const std::function<void()>& progress);

// Deletes the records with P_U = 1 of an exclusively opened table, in
// natural order; `step` after each record (may be empty). False when the
// table is shared (the error is raised) or a record could not be written.
bool delete_marked(eval::Runtime& rt, store::WorkArea& w, const std::function<void()>& step);

void register_procl03(eval::Registry& reg);

}  // namespace kvel::common
