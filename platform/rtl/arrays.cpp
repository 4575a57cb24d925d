// The array functions: ARRAY AADD ASIZE AINS ADEL ASCAN ASORT AEVAL ACLONE
// ACOPY ATAIL AFILL. Blocks they call may change the array they work on, so
// every loop checks the current length again.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/eval/ops.h"
#include "platform/rtl/radix_sort.h"
#include "platform/rtl/rtl.h"

namespace kvel::rtl {

using eval::Args;
using eval::ArrayData;
using eval::Runtime;
using eval::Value;

namespace {

// Beyond this many elements (all dimensions together) Array() and ASize()
// refuse: a typo must not eat the memory.
constexpr int64_t kMaxElements = 1024 * 1024;

Value arg_error(Runtime& rt, int sub, const char* name, Args args) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrArg;
  e.sub_code = sub;
  e.description = "Argument error";
  e.operation = name;
  e.args = std::vector<Value>();
  for (size_t i = 0; i < args.size(); ++i) e.args->push_back(args[i]);
  e.can_substitute = true;
  eval::Answer a = rt.raise(e);
  return a.is_substitute() ? a.value : Value();
}

// A 1-based start and a count as the functions take them, clipped to n elements.
struct Range {
  size_t from = 0;  // 0-based
  size_t to = 0;    // one past the last
};

Range range(size_t n, const Value& start, const Value& count) {
  int64_t s = start.is_number() ? start.as_int() : 1;
  if (s < 1) s = 1;
  Range r;
  if (static_cast<uint64_t>(s) > n) {
    r.from = r.to = n;
    return r;
  }
  r.from = static_cast<size_t>(s - 1);
  int64_t c = count.is_number() ? count.as_int() : static_cast<int64_t>(n - r.from);
  if (c < 0) c = 0;
  r.to = r.from + std::min<size_t>(static_cast<size_t>(c), n - r.from);
  return r;
}

Value make_array(Runtime& rt, Args args, size_t dim) {
  const Value& d = args[dim];
  if (!d.is_number() || d.as_int() < 0 || d.as_int() > kMaxElements) {
    eval::ErrorObject e;
    e.gen_code = eval::kErrBound;
    e.sub_code = 1131;
    e.description = "Bound error";
    e.operation = "array dimension";
    e.can_substitute = true;
    eval::Answer a = rt.raise(e);
    return a.is_substitute() ? a.value : Value();
  }
  Value a = Value::new_array(static_cast<size_t>(d.as_int()));
  if (dim + 1 < args.size()) {
    for (Value& item : a.as_array()->items) item = make_array(rt, args, dim + 1);
  }
  return a;
}

Value array(Runtime& rt, Args args) {
  if (args.size() == 0) return {};
  int64_t total = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].is_number()) break;
    int64_t d = args[i].as_int();
    if (d <= 0) break;
    total = d > kMaxElements ? kMaxElements + 1 : total * d;
    if (total > kMaxElements) return make_array(rt, Args(), 0);  // the bound error
  }
  return make_array(rt, args, 0);
}

Value aadd(Runtime& rt, Args args) {
  if (!args[0].is_array()) return arg_error(rt, 1123, "AADD", args);
  args[0].as_array()->items.push_back(args[1]);
  return args[1];
}

Value asize(Runtime& rt, Args args) {
  if (!args[0].is_array() || !args[1].is_number()) return arg_error(rt, 2023, "ASIZE", args);
  int64_t n = std::clamp<int64_t>(args[1].as_int(), 0, kMaxElements);
  args[0].as_array()->items.resize(static_cast<size_t>(n));
  return args[0];
}

Value ains(Runtime& rt, Args args) {
  if (!args[0].is_array()) return {};
  auto& v = args[0].as_array()->items;
  int64_t i = args[1].is_number() ? args[1].as_int() : 0;
  if (i >= 1 && static_cast<uint64_t>(i) <= v.size()) {
    std::move_backward(v.begin() + (i - 1), v.end() - 1, v.end());
    v[static_cast<size_t>(i - 1)] = Value();
  }
  return args[0];
}

Value adel(Runtime& rt, Args args) {
  if (!args[0].is_array()) return {};
  auto& v = args[0].as_array()->items;
  int64_t i = args[1].is_number() ? args[1].as_int() : 0;
  if (i >= 1 && static_cast<uint64_t>(i) <= v.size()) {
    std::move(v.begin() + i, v.end(), v.begin() + (i - 1));
    v.back() = Value();
  }
  return args[0];
}

// Whether an element matches what AScan looks for: "=" under SET EXACT for
// values of one type, never a match (and no error) across types.
bool matches(Runtime& rt, const Value& item, const Value& x) {
  if (item.type() != x.type()) return false;
  switch (x.type()) {
    case eval::Type::Nil:
      return true;
    case eval::Type::String:
      return eval::compare_text(item.as_string(), x.as_string(), rt.settings().exact, false) == 0;
    case eval::Type::Array:
    case eval::Type::Block:
    case eval::Type::Object:
      return item.identical(x);
    default:
      return eval::exactly_equal(rt, item, x);
  }
}

Value ascan(Runtime& rt, Args args) {
  if (!args[0].is_array()) return Value::integer(0);
  Value keep = args[0];
  const auto& v = keep.as_array()->items;
  Range r = range(v.size(), args[2], args[3]);
  const Value& x = args[1];
  std::optional<eval::BlockCalls> call;
  if (x.is_block()) call.emplace(rt, x);
  for (size_t i = r.from; i < r.to && i < v.size(); ++i) {
    if (call) {
      Value pair[2] = {v[i], Value::integer(static_cast<int64_t>(i) + 1)};
      Value got = (*call)(pair, 2);
      if (got.is_logical() && got.as_logical()) return Value::integer(static_cast<int64_t>(i) + 1);
    } else if (matches(rt, v[i], x)) {
      return Value::integer(static_cast<int64_t>(i) + 1);
    }
  }
  return Value::integer(0);
}

// The order of ASort without a block: texts, logicals, dates, numbers, then
// everything else; within a type by value, texts byte by byte.
int type_rank(const Value& v) {
  switch (v.type()) {
    case eval::Type::String:
      return 0;
    case eval::Type::Logical:
      return 1;
    case eval::Type::Date:
      return 2;
    case eval::Type::Number:
      return 3;
    default:
      return 4;
  }
}

bool natural_less(const Value& a, const Value& b) {
  int ra = type_rank(a), rb = type_rank(b);
  if (ra != rb) return ra < rb;
  switch (a.type()) {
    case eval::Type::String:
      return eval::compare_text(a.as_string(), b.as_string(), true, true) < 0;
    case eval::Type::Logical:
      return !a.as_logical() && b.as_logical();
    case eval::Type::Date:
      return a.as_date() < b.as_date();
    case eval::Type::Number:
      if (a.is_integer() && b.is_integer()) return a.as_int() < b.as_int();
      return a.as_double() < b.as_double();
    default:
      return false;
  }
}

// A merge sort that stays in bounds and terminates whatever the comparison
// answers: a block need not be a consistent order.
template <class Less>
void merge_sort(std::vector<Value>& v, Less less) {
  std::vector<Value> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

// The bytes every text of an all-text range begins with alike (numbers
// made by STR share their leading blanks): they decide nothing, so the
// keys start after them. 0 when the range holds other values.
size_t common_prefix(const Value* v, size_t count) {
  if (count == 0 || !v[0].is_string()) return 0;
  std::string_view first = v[0].as_string();
  size_t n = first.size();
  for (const Value& x : std::span(v, count)) {
    if (!x.is_string()) return 0;
    std::string_view t = x.as_string();
    n = std::min(n, t.size());
    size_t i = 0;
    while (i < n && t[i] == first[i]) ++i;
    n = i;
    if (n == 0) return 0;
  }
  return n;
}

// A sort key: an integer's order, or a text's first bytes (after the bytes
// all of the range share) in order, and the element's position.
struct SortKey {
  uint64_t head;
  uint64_t at;
};

// The natural order of an all-text or all-integer range, sorted by keys
// kept beside the element positions: no dispatch on the type per element,
// and eight bytes of a text (after the bytes all of them share) ordered as
// one number; texts alike in those bytes are then compared whole. Stable
// like the merge sort. False (nothing changed) when the range holds other
// values. The range is sorted where it is: nothing but this code sees it
// meanwhile, and every allocation is made before the first element moves.
bool sort_by_keys(Value* v, size_t count) {
  if (count > UINT32_MAX) return false;
  if (count < 2) return true;
  bool texts = v[0].is_string();
  const size_t skip = texts ? common_prefix(v, count) : 0;
  std::vector<SortKey> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Value& x = v[i];
    SortKey k{0, i};
    if (texts && x.is_string()) {
      const std::string& t = x.as_string();
      // The bytes as a big-endian number: its order is theirs.
      unsigned char b[8] = {};
      std::memcpy(b, t.data() + skip, std::min<size_t>(8, t.size() - skip));
      uint64_t h = 0;
      std::memcpy(&h, b, 8);
      k.head = std::endian::native == std::endian::little ? __builtin_bswap64(h) : h;
    } else if (!texts && x.is_integer()) {
      k.head = static_cast<uint64_t>(x.as_int()) ^ (uint64_t{1} << 63);
    } else {
      return false;
    }
    keys.push_back(k);
  }
  if (keys.size() < 64) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const SortKey& a, const SortKey& b) { return a.head < b.head; });
  } else {
    std::vector<SortKey> other(keys.size());
    auto head = [](const SortKey& k) { return k.head; };
    if (rtl::radix_sort(keys.data(), other.data(), keys.size(), head) != keys.data())
      keys.swap(other);
  }
  if (texts) {
    // Runs alike in their first bytes: by the whole text, stably.
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && keys[j].head == keys[i].head) ++j;
      if (j - i > 1) {
        std::stable_sort(keys.begin() + static_cast<ptrdiff_t>(i),
                         keys.begin() + static_cast<ptrdiff_t>(j),
                         [v](const SortKey& a, const SortKey& b) {
                           return v[a.at].as_string() < v[b.at].as_string();
                         });
      }
      i = j;
    }
  }
  std::vector<Value> out;
  out.reserve(count);
  for (const SortKey& k : keys) out.push_back(std::move(v[k.at]));
  std::move(out.begin(), out.end(), v);
  return true;
}

Value asort(Runtime& rt, Args args) {
  if (!args[0].is_array()) return {};
  Value keep = args[0];
  auto& items = keep.as_array()->items;
  Range r = range(items.size(), args[1], args[2]);
  const Value& block = args[3];
  if (!block.is_block() && sort_by_keys(items.data() + r.from, r.to - r.from)) return keep;
  // Sorted as a copy: the block may change the array meanwhile.
  std::vector<Value> part(items.begin() + static_cast<ptrdiff_t>(r.from),
                          items.begin() + static_cast<ptrdiff_t>(r.to));
  if (block.is_block()) {
    merge_sort(part, [&](const Value& a, const Value& b) {
      Value got = eval::call_block(rt, block, {a, b});
      return got.is_logical() && got.as_logical();
    });
  } else {
    merge_sort(part, natural_less);
  }
  for (size_t i = 0; i < part.size() && r.from + i < items.size(); ++i)
    items[r.from + i] = std::move(part[i]);
  return keep;
}

Value aeval(Runtime& rt, Args args) {
  if (!args[0].is_array() || !args[1].is_block()) return arg_error(rt, 2017, "AEVAL", args);
  Value keep = args[0];
  const auto& v = keep.as_array()->items;
  Range r = range(v.size(), args[2], args[3]);
  // The block gets copies of the element and its number: it may change the
  // array, and its parameters, as it runs.
  eval::BlockCalls call(rt, args[1]);
  Value pair[2];
  for (size_t i = r.from; i < r.to && i < v.size(); ++i) {
    pair[0] = v[i];
    pair[1] = Value::integer(static_cast<int64_t>(i) + 1);
    call(pair, 2);
  }
  return keep;
}

// Nested arrays are copied too; an array met again (a cycle, or the same
// array twice) maps to the same copy.
Value clone(const Value& v, std::unordered_map<const ArrayData*, Value>& done) {
  if (!v.is_array()) return v;
  auto it = done.find(v.as_array().get());
  if (it != done.end()) return it->second;
  Value copy = Value::new_array();
  done.emplace(v.as_array().get(), copy);
  std::vector<Value> items = v.as_array()->items;
  for (Value& e : items) e = clone(e, done);
  copy.as_array()->items = std::move(items);
  return copy;
}

Value aclone(Runtime& rt, Args args) {
  if (!args[0].is_array()) return {};
  std::unordered_map<const ArrayData*, Value> done;
  return clone(args[0], done);
}

Value acopy(Runtime& rt, Args args) {
  if (!args[0].is_array() || !args[1].is_array()) return {};
  const auto src = args[0].as_array()->items;
  auto& dst = args[1].as_array()->items;
  Range r = range(src.size(), args[2], args[3]);
  int64_t at = args[4].is_number() ? args[4].as_int() : 1;
  if (at < 1) at = 1;
  for (size_t i = r.from, j = static_cast<size_t>(at - 1); i < r.to && j < dst.size(); ++i, ++j)
    dst[j] = src[i];
  return args[1];
}

Value atail(Runtime& rt, Args args) {
  if (!args[0].is_array() || args[0].as_array()->items.empty()) return {};
  return args[0].as_array()->items.back();
}

Value afill(Runtime& rt, Args args) {
  if (!args[0].is_array()) return {};
  auto& v = args[0].as_array()->items;
  Range r = range(v.size(), args[2], args[3]);
  for (size_t i = r.from; i < r.to; ++i) v[i] = args[1];
  return args[0];
}

}  // namespace

void register_arrays(eval::Registry& reg) {
  reg.function("ARRAY", array);
  reg.function("AADD", aadd);
  reg.function("ASIZE", asize);
  reg.function("AINS", ains);
  reg.function("ADEL", adel);
  reg.function("ASCAN", ascan);
  reg.function("ASORT", asort);
  reg.function("AEVAL", aeval);
  reg.function("ACLONE", aclone);
  reg.function("ACOPY", acopy);
  reg.function("ATAIL", atail);
  reg.function("AFILL", afill);
}

}  // namespace kvel::rtl
