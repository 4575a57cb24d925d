// One NTX index: a B-tree of 1024-byte pages whose items hold a key, the
// record number and the left child page. Searching, stepping and updating;
// the index lock is taken here (shared to read, exclusive to update) and
// cached pages are dropped when another program changed the file.
// Building a whole index in one go is ntx_build.h. Layout: doc/ntx.md.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/status.h"
#include "platform/store/file.h"

namespace kvel::store {

inline constexpr int kNtxPage = 1024;
inline constexpr int kNtxMaxKey = 256;

// The state of the table an index covers, kept in the header page past
// the bytes the family uses, with the update counter it was written at. Another program that updates the index raises the
// counter without writing the stamp, so a stamp only speaks while the
// counter is still the one written with it.
struct TableStamp {
  uint32_t count = 0;  // records in the table
  uint16_t header_len = 0;
  uint16_t record_len = 0;
  bool operator==(const TableStamp&) const = default;
};

struct NtxHeader {
  uint16_t signature = 6;  // 7 with a FOR condition
  uint16_t version = 1;    // raised by every update
  uint32_t root = kNtxPage;
  uint32_t next_free = 0;  // first page of the free list, 0: none
  uint16_t item_size = 0;
  uint16_t key_size = 0;
  uint16_t key_dec = 0;
  uint16_t max_items = 0;
  uint16_t half_page = 0;
  std::string key_expr;
  std::string for_expr;
  bool unique = false;
  bool descend = false;
  std::string order_name;  // empty: the order is named after its file
  bool stamped = false;    // the stamp below was read or is to be written
  uint16_t stamp_version = 0;
  TableStamp stamp;
};

// The header of a new index with the family's page geometry.
NtxHeader make_ntx_header(std::string key_expr, std::string for_expr, int key_size, int key_dec,
                          bool unique, bool descend);
std::string encode_ntx_header(const NtxHeader& h);  // 1024 bytes
os::Status decode_ntx_header(const char* p, const std::string& path, NtxHeader* h);
// Whether the header was left marked by an update that never ended.
bool ntx_interrupted(const NtxHeader& h);
// Reads the header of an index file whatever marks it has, to learn how
// to build it again.
// *interrupted: it had the mark of such an update.
os::Result<NtxHeader> read_ntx_header(const std::string& path, bool* interrupted);

class Ntx {
 public:
  ~Ntx();
  Ntx(const Ntx&) = delete;
  Ntx& operator=(const Ntx&) = delete;

  static os::Result<std::unique_ptr<Ntx>> open(const std::string& path, bool shared, bool readonly);
  // Writes an index with no keys.
  static os::Status create_empty(const std::string& path, const NtxHeader& h);

  const std::string& path() const { return file_.path(); }
  const NtxHeader& header() const { return hdr_; }
  int key_size() const { return hdr_.key_size; }
  // The state of the table now, for the first stamp this object writes
  // on an index whose stamp says nothing (none, or another program wrote
  // after it). A stamp that holds goes on by the records appended through
  // this object (note_appended()), not by the table's count, so that
  // records added by a program without this index stay seen.
  void set_stamp_source(std::function<os::Result<TableStamp>()> f) { stamp_of_ = std::move(f); }
  // Records the table gained in the update under way, keys included.
  void note_appended(uint32_t n) { pending_added_ += n; }
  // Whether the index was last written by us against another state of the
  // table than `now` (records added or cut off without their keys).
  bool stale_for(const TableStamp& now) const {
    return hdr_.stamped && hdr_.stamp_version == hdr_.version && !(hdr_.stamp == now);
  }
  // Pages kept in memory at most (besides those an operation is using).
  void set_cache_pages(size_t n) { cache_cap_ = n < 64 ? 64 : n; }

  // Every search and step runs between begin_read() and end_read(), every
  // change between begin_update() and end_update(). On a shared index they
  // take the index lock and check the update counter; nesting is allowed.
  os::Status begin_read();
  void end_read();
  os::Status begin_update();
  // `done`: false when the update failed; its pages are then dropped, not
  // written, and the index refuses further updates. `keep_mark`: the mark
  // of mark_updating() stays on the file (the table went on without the
  // index: it must be built again).
  os::Status end_update(bool done = true, bool keep_mark = false);
  // Marks the file as being updated until the end of this update (or, on
  // an exclusive index, until flush()): a process that dies before leaves
  // the index refused. Pre: inside begin_update().
  os::Status mark_updating();

  // The cursor. Each call returns whether it stands on an entry now; false
  // means past either end. key() is key_size() bytes.
  os::Result<bool> first();
  os::Result<bool> last();
  os::Result<bool> next();
  os::Result<bool> prev();
  // The first entry whose key begins with at least `key` (prefix compare of
  // key.size() bytes, at most key_size()); with `last`, the last entry whose
  // key begins with at most `key`.
  os::Result<bool> seek(std::string_view key, bool last = false);
  // Stands on the entry (key, rec); false when it is not in the index.
  os::Result<bool> find(std::string_view key, uint32_t rec);
  bool positioned() const { return positioned_; }
  // Whether the cursor still stands where the last call left it: false
  // after an update or when another program changed the index since.
  bool cursor_valid() const { return positioned_ && cursor_gen_ == gen_; }
  uint32_t rec() const { return cur_rec_; }
  const std::string& key() const { return cur_key_; }

  // Adds (key, rec) after the equal keys already there; a unique index
  // keeps only the first of equal keys. `key` is key_size() bytes.
  os::Status insert(std::string_view key, uint32_t rec);
  // Removes (key, rec); a missing entry is no error.
  os::Status remove(std::string_view key, uint32_t rec);
  // Writes changed pages and the header (exclusive use: kept until here).
  os::Status flush();

  // Walks the whole tree checking its structure: page bounds, key order,
  // equal depth of leaves. Gives the number of keys and of levels.
  os::Status check(uint64_t* keys, int* depth);

 private:
  struct Page {
    uint32_t off = 0;
    bool dirty = false;
    uint64_t used = 0;   // operation number of the last use
    uint64_t epoch = 0;  // the cache's epoch it was read in; older ones are free
    char data[kNtxPage];
  };
  struct Level {
    uint32_t page;
    int idx;
  };
  struct Item {
    uint32_t child;
    uint32_t rec;
    std::string key;
  };
  struct Node {
    std::vector<Item> items;
    uint32_t right = 0;  // rightmost child
    bool leaf() const { return right == 0 && (items.empty() || items[0].child == 0); }
  };

  Ntx() = default;
  os::Result<Page*> page(uint32_t off);
  os::Status reread_header();
  void drop_cache();
  void start_op() { ++op_; }
  int cmp(const char* stored, std::string_view key) const;
  // Raw page access; Pre: p passed validation in page().
  static int count(const Page* p);
  const char* item(const Page* p, int i) const;
  uint32_t child(const Page* p, int i) const;
  os::Status descend_edge(bool leftmost);
  os::Result<bool> settle_forward();
  os::Result<bool> settle_backward();
  os::Status push(uint32_t off, int idx);
  bool load_current();
  os::Result<bool> resync(bool* exact);
  os::Status insert_impl(std::string_view key, uint32_t rec);
  os::Status remove_impl(std::string_view key, uint32_t rec);
  os::Result<bool> lower_bound(std::string_view key);
  os::Result<bool> upper_bound_last(std::string_view key);
  Node decode(const Page* p) const;
  void encode(const Node& n, Page* p);
  os::Result<uint32_t> alloc_page();
  os::Status free_page(uint32_t off);
  os::Status rebalance(std::vector<Level> path);
  os::Status write_dirty();
  os::Status abandon_update(bool keep_mark);
  os::Status next_stamp(TableStamp* t);
  os::Status check_page(uint32_t off, int depth, int* leaf_depth, uint64_t* keys,
                        std::vector<uint32_t>& seen, std::string* last_key, bool* have_last);

  File file_;
  NtxHeader hdr_;
  std::vector<char> head_;  // the header page as last read or written
  std::function<os::Result<TableStamp>()> stamp_of_;
  uint32_t pending_added_ = 0;
  uint16_t disk_version_ = 0;  // the update counter as the file has it
  bool shared_ = false;
  bool readonly_ = false;
  uint64_t file_size_ = 0;
  int read_depth_ = 0;
  int update_depth_ = 0;
  bool header_dirty_ = false;
  bool marked_ = false;  // the file's signature says an update is being written
  bool broken_ = false;  // an update failed half-way: no more updates
  // Root and free list as the file has them.
  uint32_t disk_root_ = 0, disk_free_ = 0;

  // Cached pages by page number (offset / 1024): a slot is a hit only when
  // its frame still holds that page in the current epoch. Dropping the
  // cache (another workstation changed the index) starts a new epoch, so it
  // costs nothing however many frames there are.
  std::vector<Page*> cache_;
  uint64_t epoch_ = 1;
  size_t free_scan_ = 0;       // frames before it hold pages of this epoch
  std::vector<Page*> dirty_;   // frames changed since the last write, in order
  // Exclusive opens copy missing pages from a read-only mapping instead of
  // reading them one by one.
  char* map_ = nullptr;
  size_t map_len_ = 0;
  void remap();
  std::deque<Page> frames_;
  size_t cache_cap_ = 16384;
  size_t clock_ = 0;
  uint64_t op_ = 1;

  std::vector<Level> stack_;
  bool positioned_ = false;
  uint32_t cur_rec_ = 0;
  std::string cur_key_;
  uint64_t gen_ = 1;  // changes whenever the tree may have moved under the cursor
  uint64_t cursor_gen_ = 0;
};

}  // namespace kvel::store
