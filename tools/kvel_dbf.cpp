// kvel-dbf: looks into DBF tables and NTX indexes and does the everyday
// repairs. Texts are code page 866 in the files and UTF-8 on the terminal.
//
//   kvel-dbf struct TABLE              header and fields
//   kvel-dbf list TABLE [FROM [COUNT]] records (deleted ones marked "*")
//   kvel-dbf keys INDEX                key expression and every key in order
//   kvel-dbf check TABLE [INDEX...]    the table's size against its count, and
//                                      each index against the table
//   kvel-dbf index TABLE INDEX KEY [unique] [descend]
//                                      creates an index from a key expression
//   kvel-dbf pack TABLE [INDEX...]     drops the deleted records and rebuilds the
//                                      indexes named (others are left as they were)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/screen/cp866.h"
#include "platform/store/codec.h"
#include "platform/store/ntx.h"
#include "platform/store/store.h"

namespace {

using kvel::screen::cp866_to_utf8;
using kvel::screen::utf8_to_cp866;
namespace store = kvel::store;
namespace eval = kvel::eval;

// Wrong arguments end with status 2. This is apart from the status 1 of fail and of failing
// checks, so a caller can tell the two apart.
int usage() {
  std::cerr << "usage: kvel-dbf struct TABLE\n"
               "       kvel-dbf list TABLE [FROM [COUNT]]\n"
               "       kvel-dbf keys INDEX\n"
               "       kvel-dbf check TABLE [INDEX...]\n"
               "       kvel-dbf index TABLE INDEX KEY [unique] [descend]\n"
               "       kvel-dbf pack TABLE [INDEX...]\n";
  return 2;
}

// Messages of the store are code page 866; they are turned into UTF-8 before printing.
int fail(const std::string& what) {
  std::cerr << "kvel-dbf: " << cp866_to_utf8(what) << "\n";
  return 1;
}

// A runtime with the whole platform, its errors printed and answered by
// default, so that a failure ends the command with a message.
struct Tool {
  eval::Runtime rt;
  store::Store* st = nullptr;
  bool failed = false;
  // Every runtime error gets the fallback answer and is only recorded in failed, so evaluation
  // goes on. The commands turn a set flag into status 1 at the end. The handler captures this, so
  // a Tool must stay where it was built.
  Tool() {
    kvel::register_platform(rt.registry());
    kvel::install_services(rt);
    st = &store::install_store(rt);
    rt.set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) {
      std::cerr << "kvel-dbf: " << e.subsystem << "/" << e.sub_code << " "
                << cp866_to_utf8(e.description) << (e.filename.empty() ? "" : " ") << e.filename
                << "\n";
      failed = true;
      return eval::Answer::fallback();
    });
  }
  // Each table is opened into work area 1, so a Tool holds one table at a time. On failure the
  // reason stays in os_status for the caller's message.
  store::WorkArea* open(const std::string& path, bool shared, bool readonly) {
    os_status = st->open(rt, 1, path, "T", shared, readonly);
    if (!os_status.ok()) return nullptr;
    return st->area(1);
  }
  kvel::os::Status os_status;
};

// Numbers keep the value's decimals: -123.45 with 2 prints "-123.45" and -5 with 0 prints "-5".
// Dates come out as eight digits such as 20000229. Types not handled give an empty column.
std::string shown(const eval::Value& v) {
  switch (v.type()) {
    case eval::Type::String:
      return cp866_to_utf8(v.as_string());
    case eval::Type::Number: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", v.decimals(), v.as_double());
      return buf;
    }
    case eval::Type::Date: {
      char d[9] = {};
      store::format_dtos(v.as_date(), d);
      return d;
    }
    case eval::Type::Logical:
      return v.as_logical() ? "T" : "F";
    default:
      return "";
  }
}

// The header is read directly through Dbf, without a runtime. Fields are numbered from 1 and names
// are padded to 10, as in "NAME       C    10   0".
int cmd_struct(const std::string& path) {
  auto t = store::Dbf::open(path, true, true);
  if (!t.ok()) return fail(t.status().message());
  int y, m, d;
  (*t)->last_update(&y, &m, &d);
  std::printf("version 0x%02X  records %u  header %d  record %d  updated %04d-%02d-%02d\n",
              (*t)->version(), (*t)->count(), (*t)->header_len(), (*t)->record_len(), y, m, d);
  int n = 0;
  for (const store::FieldDef& f : (*t)->fields())
    std::printf("%3d  %-10s %c %5d %3d  (offset %d)\n", ++n, f.name.c_str(), f.type, f.len, f.dec,
                f.offset);
  return 0;
}

int cmd_list(const std::string& path, long from, long count) {
  Tool tool;
  store::WorkArea* w = tool.open(path, true, true);
  if (!w) return fail(tool.os_status.message());
  // With deleted switched off, deleted records are listed too and marked, as in "3*".
  tool.rt.settings().deleted = false;
  const auto& fields = w->dbf().fields();
  std::string head = "recno";
  for (const auto& f : fields) head += "\t" + f.name;
  std::puts(head.c_str());
  (void)w->go_to(static_cast<uint32_t>(from));
  // A negative count, the default -1 from main, lists to the end. With FROM 2 and COUNT 2, records
  // 2 and 3 are printed. The loop also stops when skip fails.
  for (long i = 0; !w->eof() && (count < 0 || i < count); ++i) {
    std::string line = std::to_string(w->recno()) + (w->deleted() ? "*" : "");
    for (size_t f = 0; f < fields.size(); ++f) {
      auto v = w->get(static_cast<int>(f));
      // A field that cannot be read shows its message in angle brackets, and the listing goes on.
      line += "\t" + (v.ok() ? shown(*v) : "<" + cp866_to_utf8(v.status().message()) + ">");
    }
    std::puts(line.c_str());
    if (!w->skip(tool.rt, 1).ok()) break;
  }
  return 0;
}

int cmd_keys(const std::string& path) {
  auto x = store::Ntx::open(path, true, true);
  if (!x.ok()) return fail(x.status().message());
  const store::NtxHeader& h = (*x)->header();
  std::printf("key %s\nfor %s\nkey size %d, decimals %d, unique %s, descend %s, version %d\n",
              cp866_to_utf8(h.key_expr).c_str(), cp866_to_utf8(h.for_expr).c_str(), h.key_size,
              h.key_dec, h.unique ? "yes" : "no", h.descend ? "yes" : "no", h.version);
  // Keys are read between begin_read and end_read. The walk ends on a failure or when first/next
  // reports no more, and a failure is reported only after end_read.
  if (!(*x)->begin_read().ok()) return fail("index lock");
  long n = 0;
  auto r = (*x)->first();
  for (; r.ok() && *r; r = (*x)->next())
    std::printf("%ld\t%u\t|%s|\n", ++n, (*x)->rec(), cp866_to_utf8((*x)->key()).c_str());
  (*x)->end_read();
  if (!r.ok()) return fail(r.status().message());
  return 0;
}

// The file holds exactly the records its header counts (and the end
// mark): more is an append that died before its header was written.
bool check_size(store::WorkArea& w) {
  struct stat st {};
  if (::fstat(w.dbf().fd(), &st) != 0) return false;
  // The sum is counted in 64 bits, so a large count times the record length cannot wrap.
  uint64_t counted = static_cast<uint64_t>(w.dbf().header_len()) +
                     static_cast<uint64_t>(w.count()) * static_cast<uint64_t>(w.dbf().record_len());
  auto size = static_cast<uint64_t>(st.st_size);
  // Any size up to counted + 1 passes, so the end mark may be there or not.
  if (size <= counted + 1) {
    std::printf("%u records, file size matches\n", w.count());
    return true;
  }
  // Past the counted records and their end mark.
  uint64_t extra = size - counted - 1;
  // For example, 45 surplus bytes with a record length of 45 print 45 bytes and 1 whole record. A
  // partial record is dropped by the integer division.
  std::printf("%u records, but the file holds %llu bytes more (%llu whole records)\n", w.count(),
              static_cast<unsigned long long>(extra),
              static_cast<unsigned long long>(extra / w.dbf().record_len()));
  return false;
}

// Every record with its key once, in key order, and nothing else.
int check_index(Tool& tool, store::WorkArea* w, const std::string& index) {
  // Dropping the open orders first makes the named index the only one, at order 1. Each index of a
  // check command replaces the one before.
  kvel::os::Status closed = w->clear_indexes();
  if (!closed.ok()) return fail(closed.message());
  kvel::os::Status opened = w->add_index(tool.rt, index);
  if (!opened.ok()) return fail(opened.message());
  store::Order* o = w->order_at(1);
  uint64_t keys = 0;
  int depth = 0;
  // The index structure is walked first, giving its key count and depth, before its contents are
  // compared with the records.
  kvel::os::Status s = o->ntx->check(&keys, &depth);
  if (!s.ok()) return fail(s.message());
  std::printf("%llu keys, %d levels, structure sound\n", static_cast<unsigned long long>(keys),
              depth);
  // What the index holds against what the records say.
  std::set<std::pair<std::string, uint32_t>> held;
  (void)o->ntx->begin_read();
  for (auto r = o->ntx->first(); r.ok() && *r; r = o->ntx->next())
    held.emplace(o->ntx->key(), o->ntx->rec());
  o->ntx->end_read();
  long missing = 0, wrong = 0;
  uint32_t n = w->count();
  // Natural order lets go_to visit records 1 to n directly rather than through the index being
  // checked.
  w->set_order(0);
  bool has_for = !o->for_block.is_nil();
  for (uint32_t rec = 1; rec <= n; ++rec) {
    if (!w->go_to(rec).ok()) return fail("cannot read record " + std::to_string(rec));
    auto key = w->current_key(tool.rt, *o);
    if (!key.ok()) return fail(key.status().message());
    bool in = true;
    if (has_for) {
      eval::Value v = tool.st->eval_in(tool.rt, 1, o->for_block);
      in = !v.is_logical() || v.as_logical();
    }
    auto it = held.find({*key, rec});
    if (it != held.end()) {
      if (!in) ++wrong, std::printf("record %u: has a key but fails the FOR condition\n", rec);
      held.erase(it);
    } else if (in && !o->ntx->header().unique) {
      ++missing;
      std::printf("record %u: key |%s| missing\n", rec, cp866_to_utf8(*key).c_str());
    }
  }
  for (const auto& e : held) {
    ++wrong;
    std::printf("record %u: stale key |%s|\n", e.second, cp866_to_utf8(e.first).c_str());
  }
  // An error the handler caught while computing keys or FOR values also fails the check, even with
  // nothing counted.
  if (missing || wrong || tool.failed) {
    std::printf("%s: index does not match the table: %ld missing, %ld wrong\n", index.c_str(),
                missing, wrong);
    return 1;
  }
  std::printf("%s: index matches the table\n", index.c_str());
  return 0;
}

int cmd_check(const std::string& table, const std::vector<std::string>& indexes) {
  Tool tool;
  store::WorkArea* w = tool.open(table, true, true);
  if (!w) return fail(tool.os_status.message());
  // The size check comes first. Each index is checked even after an earlier one fails, and any
  // failure makes the status 1.
  int rc = check_size(*w) ? 0 : 1;
  for (const std::string& index : indexes) {
    if (check_index(tool, w, index) != 0) rc = 1;
  }
  return rc;
}

int cmd_index(const std::string& table, const std::string& index, const std::string& key,
              bool unique, bool descend) {
  Tool tool;
  // The table is opened exclusive and writable, since the index is built from it.
  store::WorkArea* w = tool.open(table, false, false);
  if (!w) return fail(tool.os_status.message());
  store::IndexSpec spec;
  spec.path = index;
  // The key arrives in UTF-8 and is stored in code page 866, as the files hold it.
  spec.key_text = utf8_to_cp866(key);
  spec.unique = unique;
  spec.descend = descend;
  kvel::os::Status s;
  try {
    s = w->create_index(tool.rt, spec);
  } catch (const eval::Break&) {
    return fail("the key expression failed");
  }
  if (!s.ok()) return fail(s.message());
  // The count printed is the table's record count, e.g. "30 records indexed" for the 30-record
  // test table. An error the handler caught still makes the status 1.
  std::printf("%u records indexed\n", w->count());
  return tool.failed ? 1 : 0;
}

int cmd_pack(const std::string& table, const std::vector<std::string>& indexes) {
  Tool tool;
  store::WorkArea* w = tool.open(table, false, false);
  if (!w) return fail(tool.os_status.message());
  // Only the indexes named are opened, so pack rebuilds those and leaves any other index file as
  // it was.
  for (const std::string& index : indexes) {
    kvel::os::Status s = w->add_index(tool.rt, index);
    if (!s.ok()) return fail(s.message());
  }
  // The count is kept before pack changes it; the test table goes from 30 to 26.
  uint32_t before = w->count();
  kvel::os::Status s = w->pack(tool.rt);
  if (!s.ok()) return fail(s.message());
  std::printf("%u records kept of %u", w->count(), before);
  if (!indexes.empty()) std::printf(", %zu indexes rebuilt", indexes.size());
  std::printf("\n");
  return tool.failed ? 1 : 0;
}

// A record number or count of the command line; false when it is not one.
bool count_arg(const std::string& text, long* out) {
  char* end = nullptr;
  // errno is cleared so that ERANGE can only come from this call.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Empty text is refused on its own, since strtol would stop at the terminator there. "abc"
  // leaves end on its first character, and "-1" is refused as negative.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every branch checks the number of arguments, so extra or missing ones fall through to usage.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string& cmd = a[0];
  if (cmd == "struct" && a.size() == 2) return cmd_struct(a[1]);
  if (cmd == "list" && a.size() >= 2 && a.size() <= 4) {
    long from = 1, count = -1;
    if ((a.size() > 2 && !count_arg(a[2], &from)) || (a.size() > 3 && !count_arg(a[3], &count)))
      return usage();
    return cmd_list(a[1], from, count);
  }
  if (cmd == "keys" && a.size() == 2) return cmd_keys(a[1]);
  // Everything after the table is an index name. With none, only the size is checked.
  if (cmd == "check" && a.size() >= 2) return cmd_check(a[1], {a.begin() + 2, a.end()});
  if (cmd == "index" && a.size() >= 4) {
    bool unique = false, descend = false;
    // Options after the key may come in any order and may repeat; any other word is a usage error.
    for (size_t i = 4; i < a.size(); ++i) {
      if (a[i] == "unique") {
        unique = true;
      } else if (a[i] == "descend") {
        descend = true;
      } else {
        return usage();
      }
    }
    return cmd_index(a[1], a[2], a[3], unique, descend);
  }
  // With no index named, pack only drops records, and the output leaves out the indexes part.
  if (cmd == "pack" && a.size() >= 2) return cmd_pack(a[1], {a.begin() + 2, a.end()});
  return usage();
}
