/*
 * Resolves logical table names to directories through the setup table, or through its cache
 * ARR_SET, and opens tables and their indexes there. The setup table is a DBF with an NTX index,
 * named by SET_UP and ISET_UP, both "SETUP" by default. net_lookup is the common path: it seeks
 * the eight-character lower-case key in the indexed table, or scans the cache when there is one
 * and no fresh read is forced, and leaves the directory it found in NETPATH. net_use parses an
 * opening text, evaluates "&expr" names, looks the table up and retries a busy open with a waiting
 * dialog. SET2ARR builds the cache that later lookups read.
 */
#include "common/net.h"

#include <filesystem>

#include "common/cp866_text.h"
#include "common/net_wait.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/rtl.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

// Every space is removed, inner ones too, so "KART / I1" becomes "KART/I1".
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// Empty pieces are kept, so "a;;b" gives {"a", "", "b"}. An empty text gives one empty piece,
// which lets callers index [0] without a size check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// The fallback is used when the variable is missing, is not text, or is blank after trimming.
std::string var_text(Runtime& rt, std::string_view name, const std::string& fallback) {
  Value* v = rt.memvars().find(name);
  if (!v || !v->is_string()) return fallback;
  std::string t = trim_blanks(v->as_string());
  return t.empty() ? fallback : t;
}

// A directory of the setup table: blanks ignored, a trailing "\" dropped.
std::string clean_dir(std::string_view s) {
  // Trailing separators of either kind are all removed, so "F:\DATA\\" gives "F:\DATA".
  std::string d = without_blanks(s);
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  return d;
}

// Lower case, then cut or padded with blanks to eight characters: "Kart" gives "kart    " and
// "Kartoteka" gives "kartotek". Cache entries and seek keys are compared in this form.
std::string key8(const std::string& name) {
  std::string k = rtl::cp866::lower(trim_blanks(name));
  k.resize(8, ' ');
  return k;
}

// Any file-system error is swallowed and counts as the file not being there.
bool file_exists(Runtime& rt, const std::string& name, const char* ext) {
  std::error_code ec;
  return std::filesystem::is_regular_file(api::path_of(rt, name, ext), ec);
}

// A missing field, or a value that is not text, gives "".
std::string field_text(Runtime& rt, store::WorkArea& a, std::string_view field) {
  if (!api::has_field(a, field)) return {};
  auto v = api::get_field(rt, a, field);
  return v && v->is_string() ? v->as_string() : std::string();
}

// A missing field, or a value that is not a number, gives the fallback, so PRIZNAK defaults to 1
// (shared) when it is absent.
int field_int(Runtime& rt, store::WorkArea& a, std::string_view field, int fallback) {
  if (!api::has_field(a, field)) return fallback;
  auto v = api::get_field(rt, a, field);
  return v && v->is_number() ? static_cast<int>(v->as_int()) : fallback;
}

// Opens the setup table read-only in the lowest free area (alias "Set"),
// runs the work on it, closes it and reselects the caller's area.
template <class Work>
void with_setup(Runtime& rt, bool with_index, Work work) {
  std::string set_up = var_text(rt, "SET_UP", "SETUP");
  // Table and index have the same base name unless ISET_UP says otherwise.
  std::string iset_up = var_text(rt, "ISET_UP", "SETUP");
  // Without a setup table the work never runs, and callers keep their default entry.
  if (!file_exists(rt, set_up, ".dbf")) return;
  if (with_index && !file_exists(rt, iset_up, ".ntx")) return;
  store::Store& st = store::store(rt);
  // Remembered so that the caller's area can be reselected even when the open fails.
  int caller = st.selected();
  int area = api::open(rt, 0, {set_up, "Set", true, true});
  if (area) {
    store::WorkArea& a = *st.area(area);
    // When an index is required and cannot be attached, the work is skipped but the table is still
    // closed.
    if (!with_index || api::add_index(rt, a, iset_up)) work(a);
    api::close(rt, area);
  }
  st.select(caller);
}

// Three parallel arrays; the same position in each describes one setup entry.
struct Cache {
  Value names, dirs, flags;
};

// ARR_SET counts as a cache only when it is an array whose first three items are arrays. Anything
// else means no cache, and the lookup reads the table.
std::optional<Cache> cache_of(Runtime& rt) {
  Value* v = rt.memvars().find("ARR_SET");
  if (!v || !v->is_array() || v->as_array()->items.size() < 3) return std::nullopt;
  const auto& l = v->as_array()->items;
  if (!l[0].is_array() || !l[1].is_array() || !l[2].is_array()) return std::nullopt;
  return Cache{l[0], l[1], l[2]};
}

}  // namespace

std::string name_value(Runtime& rt, const std::string& name) {
  // Only names that start with "&" are evaluated. A non-text result gives "", which net_use treats
  // as no table and answers by closing the area.
  if (name.empty() || name[0] != '&') return name;
  std::string expr;
  for (char c : name) {
    if (c != '&') expr += c;
  }
  Value v = eval::evaluate(rt, expr);
  return v.is_string() ? trim_blanks(v.as_string()) : std::string();
}

// An existing NETPATH is overwritten wherever it lives; otherwise a public one is created.
void set_netpath(Runtime& rt, const std::string& path) {
  Value* v = rt.memvars().find("NETPATH");
  if (v)
    *v = Value::string(path);
  else
    make_public(rt, "NETPATH", Value::string(path));
}

SetupEntry net_lookup(Runtime& rt, const std::string& name, bool force) {
  // The defaults stand when the name is not found: path "", flag 1, base "".
  SetupEntry out;
  std::string key = key8(name);
  // force skips the cache, so the setup table is read even when ARR_SET exists.
  std::optional<Cache> cache = force ? std::nullopt : cache_of(rt);
  if (!cache) {
    with_setup(rt, true, [&](store::WorkArea& a) {
      // A failed seek or a miss leaves the defaults.
      if (!a.seek(rt, Value::string(key), false, false).ok() || !a.found()) return;
      out.path = clean_dir(field_text(rt, a, "PATH"));
      out.flag = field_int(rt, a, "PRIZNAK", 1);
      out.base = trim_blanks(field_text(rt, a, "BASE"));
    });
  } else {
    // The cache is scanned linearly and the first matching name wins. The cache holds no BASE
    // column, so base stays "" on this path.
    const auto& names = cache->names.as_array()->items;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].is_string() || key8(names[i].as_string()) != key) continue;
      const auto& dirs = cache->dirs.as_array()->items;
      const auto& flags = cache->flags.as_array()->items;
      // The bounds checks tolerate arrays of unequal lengths; a missing slot keeps its default.
      if (i < dirs.size() && dirs[i].is_string()) out.path = dirs[i].as_string();
      if (i < flags.size() && flags[i].is_number()) out.flag = static_cast<int>(flags[i].as_int());
      break;
    }
  }
  // NETPATH is set even for a miss, to "".
  set_netpath(rt, out.path);
  return out;
}

OpenParts parse_open_spec(const std::string& spec) {
  OpenParts out;
  // Example "KART/I1,I2;ALIAS KA": blanks go, giving "KART/I1,I2;ALIASKA". That gives parts
  // {"KART/I1,I2", "ALIASKA"}, first {"KART", "I1,I2"}, items {"I1", "I2", "ALIASKA"}, and so
  // table KART, indexes I1 and I2, and alias "KA".
  std::vector<std::string> parts = split(without_blanks(spec), ';');
  std::vector<std::string> first = split(parts[0], '/');
  out.table = first[0];
  std::vector<std::string> items;
  if (first.size() > 1) {
    items = split(first[1], ',');
  } else if (parts.size() >= 3) {
    items = split(parts[1], ',');
  }
  // With two or more parts, the last part is always added as an item; it becomes the alias if it
  // contains "ALIAS", and an index otherwise.
  if (parts.size() >= 2) items.push_back(parts.back());
  for (const std::string& item : items) {
    std::string up = rtl::cp866::upper(item);
    // Empty items and items containing "DELETE" (compared in upper case) are skipped.
    if (item.empty() || up.find("DELETE") != std::string::npos) continue;
    if (up.find("ALIAS") != std::string::npos) {
      // The alias is whatever follows the first five characters, so "ALIASKA" gives "KA" and a
      // bare "ALIAS" gives "".
      out.alias = item.size() > 5 ? item.substr(5) : std::string();
      continue;
    }
    out.indexes.push_back(item);
  }
  return out;
}

void net_use(Runtime& rt, const std::string& spec, bool exclusive, const std::string& setup_key) {
  store::Store& st = store::store(rt);
  // The table opens into the area that is selected now, replacing what is there.
  int area = st.selected();
  OpenParts p = parse_open_spec(spec);
  std::string table = name_value(rt, p.table);
  // An empty or unusable table name only closes the current area.
  if (table.empty()) {
    api::close(rt, area);
    return;
  }
  std::string alias = name_value(rt, p.alias);
  SetupEntry e = net_lookup(rt, setup_key.empty() ? table : name_value(rt, setup_key), false);
  // BASE renames the file only when the table's own name was the lookup key; an explicit setup key
  // keeps the given name.
  if (setup_key.empty() && !e.base.empty()) table = e.base;
  // NETPATH is set again, this time with the trailing "\", replacing the value net_lookup left.
  std::string prefix = e.path.empty() ? std::string() : e.path + "\\";
  set_netpath(rt, prefix);
  // The table is opened exclusive when the caller asks for it or when the setup flag is 0.
  bool shared = e.flag != 0 && !exclusive;
  BusyDialog d;
  d.box = {9, 10, 16, 69};
  d.text_colour = colr(rt, 13);
  std::string what = busy_file_text(table, true);
  // Centred in 47 columns from column 17: a 27-character text gets pad 10 and starts at column 27.
  // Longer texts start at 17.
  int pad = (47 - static_cast<int>(what.size())) / 2;
  d.lines = {{11, 17 + (pad > 0 ? pad : 0), what}, {12, 30, ru("Продолжать попытки ?")}};
  d.buttons = {{14, 16, ru(" Продолжать ... секунд(ы) ")}, {14, 50, ru("  Отказаться  ")}};
  d.seconds_col = 28;
  screen::Backend& clock = screen::screen_of(rt).backend();
  // A zero deadline means no waiting period was chosen, so the first busy failure shows the dialog
  // at once.
  double deadline = 0;
  for (;;) {
    if (api::open(rt, area, {prefix + table, alias, shared, false})) break;
    if (!api::net_error(rt)) return;  // another failure: the error handler has dealt with it
    if (clock.now() < deadline) {
      // Between two attempts a tenth of a second; Esc shows the dialog at once.
      if (!pause_or_escape(rt, 0.1)) deadline = 0;
      continue;
    }
    // Answer 1 ("Отказаться") aborts with Break{1}; answer 0 starts a waiting period of the chosen
    // seconds; any other answer tries once more and then asks again.
    int choice = ask_busy(rt, d);
    if (choice == 1) throw eval::Break{Value::integer(1)};
    if (choice == 0) deadline = clock.now() + d.seconds;
  }
  // The loop ends only on success or on a return, so the area holds the table here.
  store::WorkArea* w = st.area(area);
  // Indexes already attached are cleared first; if that fails, none are added.
  if (!api::clear_indexes(rt, *w)) return;
  for (const std::string& ix : p.indexes) {
    std::string name = name_value(rt, ix);
    // Indexes are attached in the order given, from the table's directory. Blank names are
    // skipped, and the first failure stops the rest.
    if (!name.empty() && !api::add_index(rt, *w, prefix + name)) break;
  }
}

namespace {

// A trailing argument that is missing or NIL counts as not given.
bool given(Args a, size_t i) { return a.size() > i && !a[i].is_nil(); }

std::string text_arg(Args a, size_t i) {
  return a.size() > i && a[i].is_string() ? trim_blanks(a[i].as_string()) : std::string();
}

// NET_USE(spec, exclusive, setup key)
Value net_use_fn(Runtime& rt, Args a) {
  // Sharing stays on when the second argument is missing, empty or .F.; any other value asks for
  // an exclusive open.
  bool exclusive = given(a, 1) && !rtl::is_empty(a[1]) &&
                   !(a[1].is_logical() && !a[1].as_logical());
  net_use(rt, text_arg(a, 0), exclusive, text_arg(a, 2));
  return {};
}

// NET_OPN(@name, path switch, force switch): the sharing flag or the path.
Value net_opn(Runtime& rt, Args a) {
  std::string name = text_arg(a, 0);
  // No lookup is made for an empty name.
  if (name.empty()) return Value::integer(2);
  // A third argument forces the setup table to be read instead of the cache.
  SetupEntry e = net_lookup(rt, name, given(a, 2));
  // The file name from BASE is written back into the caller's first argument, which is passed by
  // reference.
  if (!e.base.empty()) a.assign(0, Value::string(e.base));
  // Without the path switch the sharing flag is returned: 1 shared, 0 exclusive.
  if (!given(a, 1)) return Value::integer(e.flag);
  std::string path = e.path.empty() ? std::string() : e.path + "\\";
  set_netpath(rt, path);
  return Value::string(path);
}

// NET_OPNE(configuration key, name, path switch): the entry's path under the
// run directory of another configuration.
Value net_opne(Runtime& rt, Args a) {
  Value cfg = a.size() > 0 ? a[0] : Value();
  // CFG_PATH gives the other configuration's directories: with 3 its setup directory, with 1 its
  // run directory. Any non-text result is used as "".
  Value setup_dir = call_if_present(rt, "CFG_PATH", {cfg, Value::integer(3)});
  Value run_dir = call_if_present(rt, "CFG_PATH", {cfg, Value::integer(1)});
  Value* su = rt.memvars().find("SET_UP");
  Value* isu = rt.memvars().find("ISET_UP");
  Value old_su = su ? *su : Value(), old_isu = isu ? *isu : Value();
  // SET_UP and ISET_UP point at the other configuration's setup table for the lookup only.
  std::string setup = (setup_dir.is_string() ? setup_dir.as_string() : std::string()) + "setup";
  make_public(rt, "SET_UP", Value::string(setup));
  make_public(rt, "ISET_UP", Value::string(setup));
  SetupEntry e;
  try {
    // Forced, because ARR_SET caches the current configuration's setup table, not this one.
    e = net_lookup(rt, text_arg(a, 1), true);
  } catch (...) {
    *rt.memvars().find("SET_UP") = old_su;
    *rt.memvars().find("ISET_UP") = old_isu;
    throw;
  }
  *rt.memvars().find("SET_UP") = old_su;
  *rt.memvars().find("ISET_UP") = old_isu;
  // An entry with no directory gives the run directory alone.
  std::string out = run_dir.is_string() ? run_dir.as_string() : std::string();
  if (!e.path.empty()) out += e.path + "\\";
  return Value::string(out);
}

// SET2ARR(): the cache of the setup table, entries switched off left out.
Value set2arr(Runtime& rt, Args) {
  Value names = Value::new_array(), dirs = Value::new_array(), flags = Value::new_array();
  with_setup(rt, false, [&](store::WorkArea& a) {
    // Walks records in physical order, 1 to the record count, with no index.
    for (uint32_t r = 1; r <= a.count(); ++r) {
      // A failed move stops the scan; the entries read so far are kept.
      if (!api::go_to(rt, a, r)) return;
      // Deleted records and records with P_U equal to 1 are left out.
      if (a.deleted() || field_int(rt, a, "P_U", 0) == 1) continue;
      names.as_array()->items.push_back(Value::string(rtl::cp866::lower(trim_blanks(field_text(rt, a, "NAMEF")))));
      dirs.as_array()->items.push_back(Value::string(clean_dir(field_text(rt, a, "PATH"))));
      flags.as_array()->items.push_back(Value::integer(field_int(rt, a, "PRIZNAK", 1)));
    }
  });
  // ARR_SET becomes {names, dirs, flags}, the shape cache_of expects. With no setup table it is
  // three empty arrays, which still count as a cache, so later lookups return defaults without
  // reading the table.
  Value all = Value::new_array();
  all.as_array()->items = {names, dirs, flags};
  make_public(rt, "ARR_SET", all);
  return {};
}

}  // namespace

// The lock functions and DBOPEN are registered with the rest.
void register_net(eval::Registry& reg) {
  reg.function("NET_USE", net_use_fn);  // open a table where the setup table says
  reg.function("NET_OPN", net_opn);     // the sharing flag or the directory of a table
  reg.function("NET_OPNE", net_opne);   // the directory of a table of another configuration
  reg.function("SET2ARR", set2arr);     // the setup table's cache ARR_SET
  register_net_lock(reg);
  register_dbopen(reg);
}

}  // namespace kvel::common
