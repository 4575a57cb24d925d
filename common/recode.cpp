/*
 * Converts text between code pages 866, 1251 and UTF-8, byte by byte through tables built once on
 * first use, and rewrites whole files in 64 KB blocks. Single-byte pages go through the
 * to_dos/to_win tables. UTF-8 output is assembled from each 1251 byte's precomputed sequence, with
 * 866 input first mapped to 1251. UTF-8 input is decoded by Utf8ToWin, which carries an incomplete
 * sequence from one block to the next. RECODE resolves the file name, runs recode_file and writes
 * the outcome or its reason to the trace.
 */
#include "common/recode.h"

#include <array>
#include <cstring>

#include "common/errorlog.h"
#include "common/fileio.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// The 866 partner of every 1251 byte 128..191: thirteen are the same
// character in both pages, the rest pair with frame and block characters
// so that no byte is left without a partner.
constexpr unsigned char kWinHighToDos[64] = {
    176, 177, 178, 179, 180, 181, 182, 183, 254, 184, 185, 186, 187, 188, 189, 190,  // 128
    191, 192, 193, 194, 195, 249, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205,  // 144
    255, 246, 247, 206, 253, 207, 208, 209, 240, 210, 242, 211, 212, 213, 214, 244,  // 160
    248, 251, 215, 216, 217, 218, 219, 250, 241, 252, 243, 220, 221, 222, 223, 245,  // 176
};

// The characters of 1251 bytes 128..191; 152 has none and stands for a
// zero-width space.
constexpr char32_t kWinHighUnicode[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 128
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 136
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 144
    0x200B, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 152
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 160
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 168
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 176
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 184
};

struct Tables {
  std::array<unsigned char, 256> to_win{};
  std::array<unsigned char, 256> to_dos{};
  std::array<std::string, 256> utf8;  // the UTF-8 form of each 1251 byte
  // The same as fixed cells for the conversion loop: up to 3 bytes and the count.
  struct Cell {
    char bytes[3];
    uint8_t n;
  };
  std::array<Cell, 256> utf8_cell{};
  Tables() {
    for (int b = 0; b < 256; ++b) to_dos[b] = static_cast<unsigned char>(b);
    // 1251 bytes 192..239 move down by 64 and 240..255 by 16, so 192 becomes 128 and 240 becomes
    // 224; bytes below 128 stay themselves.
    for (int b = 192; b < 240; ++b) to_dos[b] = static_cast<unsigned char>(b - 64);
    for (int b = 240; b < 256; ++b) to_dos[b] = static_cast<unsigned char>(b - 16);
    for (int b = 128; b < 192; ++b) to_dos[b] = kWinHighToDos[b - 128];
    // to_win is filled as the inverse of to_dos, so win2dos undoes dos2win for every 866 byte that
    // to_dos produces.
    for (int b = 0; b < 256; ++b) to_win[to_dos[b]] = static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
      // Bytes 192..239 become U+0410 onward and 240..255 U+0440 onward; for example 192 gives
      // U+0410, whose UTF-8 form is the two bytes 208 144.
      char32_t cp = b < 128    ? static_cast<char32_t>(b)
                    : b < 192  ? kWinHighUnicode[b - 128]
                    : b < 240  ? static_cast<char32_t>(0x0410 + (b - 192))
                               : static_cast<char32_t>(0x0440 + (b - 240));
      rtl::cp866::append_utf8(utf8[b], cp);
      utf8_cell[b].n = static_cast<uint8_t>(utf8[b].size());
      std::copy(utf8[b].begin(), utf8[b].end(), utf8_cell[b].bytes);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string by_table(std::string_view in, const std::array<unsigned char, 256>& t) {
  std::string out(in.size(), '\0');
  for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(in[i])]);
  return out;
}

}  // namespace

std::string dos2win(std::string_view s) { return by_table(s, tables().to_win); }
std::string win2dos(std::string_view s) { return by_table(s, tables().to_dos); }

namespace {

// 1251 (or, through `first`, another page's bytes mapped to 1251 first) to UTF-8.
std::string to_utf8(std::string_view s, bool mark, const std::array<unsigned char, 256>* first) {
  const Tables& t = tables();
  // Leaves room for three output bytes per input byte plus the mark. Each step stores all three
  // cell bytes but advances only by the cell's count, so unused bytes are overwritten by the next
  // step or cut by the final resize.
  std::string out(s.size() * 3 + 3, '\0');
  char* p = out.data();
  if (mark) {
    std::copy(kBom.begin(), kBom.end(), p);
    p += kBom.size();
  }
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // With 866 input each byte first becomes its 1251 partner, so one UTF-8 table serves both
    // pages.
    if (first) b = (*first)[b];
    const Tables::Cell& cell = t.utf8_cell[b];
    p[0] = cell.bytes[0];
    p[1] = cell.bytes[1];
    p[2] = cell.bytes[2];
    p += cell.n;
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

}  // namespace

std::string win2utf8(std::string_view s, bool mark) { return to_utf8(s, mark, nullptr); }

void Utf8ToWin::flush(std::string& out) {
  if (n_ == 0) return;
  unsigned char lead = pending_[0];
  unsigned char y = pending_[1];
  // Fast path for two-byte letters: lead 208 with 144..191 gives 1251 192..239 (208 144 gives
  // 192), and lead 209 with 128..143 gives 240..255 (209 128 gives 240), matching the codes that
  // Tables assigns to these bytes.
  if (n_ == 2 && lead == 208 && y >= 144 && y <= 191) {
    out += static_cast<char>(y + 48);
  } else if (n_ == 2 && lead == 209 && y >= 128 && y <= 143) {
    out += static_cast<char>(y + 112);
  } else {
    // Anything else is looked up only among the UTF-8 forms of 1251 bytes 128..191; a sequence
    // found nowhere, a malformed one included, becomes one '?'.
    std::string_view seq(reinterpret_cast<const char*>(pending_), n_);
    char found = '?';
    const Tables& t = tables();
    for (int b = 128; b < 192; ++b) {
      if (t.utf8[b] == seq) {
        found = static_cast<char>(b);
        break;
      }
    }
    out += found;
  }
  n_ = 0;
}

void Utf8ToWin::feed(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // ASCII ends any pending sequence and passes through. Bytes 194 and above flush what is
    // pending and begin a new sequence. The remaining high bytes, 128..193, are appended as
    // continuation bytes.
    if (b < 128) {
      flush(out);
      out += c;
    } else if (b >= 194) {
      flush(out);
      pending_[n_++] = b;
    } else if (n_ < sizeof pending_) {
      pending_[n_++] = b;
    } else {
      // A run of continuation bytes longer than any character: it stays one "?".
      pending_[sizeof pending_ - 1] = b;
    }
  }
}

// Needed after the last feed, because a sequence at the very end of the text stays pending until
// then.
void Utf8ToWin::finish(std::string& out) { flush(out); }

std::string utf82win(std::string_view s) {
  if (s.substr(0, 3) == kBom) s.remove_prefix(3);
  std::string out;
  out.reserve(s.size());
  Utf8ToWin d;
  d.feed(s, out);
  d.finish(out);
  return out;
}

namespace {

// Converts one block; `first` is the start of the file (where a mark is
// written or dropped).
class Converter {
 public:
  Converter(CodePage from, CodePage to) : from_(from), to_(to) {}
  // Single-byte sources are converted per block with no state. UTF-8 sources go through the
  // decoder kept in the object, so one Converter must see a file's blocks in order.
  void block(std::string_view in, bool first, bool last, std::string& out) {
    out.clear();
    if (from_ == CodePage::Dos || from_ == CodePage::Win) {
      if (to_ == CodePage::Dos) {
        out = win2dos(in);
      } else if (from_ == CodePage::Dos && to_ == CodePage::Win) {
        out = dos2win(in);
      } else {
        // For a UTF-8 target the mark is written only before the first block, and only when the
        // target is Utf8Bom.
        out = to_utf8(in, first && to_ == CodePage::Utf8Bom, from_ == CodePage::Dos ? &tables().to_win : nullptr);
      }
      return;
    }
    if (first && in.substr(0, 3) == kBom) in.remove_prefix(3);
    decoder_.feed(in, out);
    // The decoder is finished only on the last block; earlier blocks may leave a cut sequence
    // pending for the next one.
    if (last) decoder_.finish(out);
    if (to_ == CodePage::Dos) {
      // For an 866 target the decoded 1251 text is mapped once more through to_dos.
      for (char& c : out) c = static_cast<char>(tables().to_dos[static_cast<unsigned char>(c)]);
    }
  }

 private:
  CodePage from_, to_;
  Utf8ToWin decoder_;
};

const char* page_name(CodePage p) {
  switch (p) {
    case CodePage::Dos:
      return "dos";
    case CodePage::Win:
      return "win";
    case CodePage::Utf8:
      return "utf8";
    case CodePage::Utf8Bom:
      return "utf8b";
  }
  return "";
}

bool utf8_page(CodePage p) { return p == CodePage::Utf8 || p == CodePage::Utf8Bom; }

}  // namespace

bool recode_file(const std::string& path, CodePage from, CodePage to, const std::string& backup,
                 std::string* why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  // The same page, or any two UTF-8 variants, is refused without touching the file; RECODE appends
  // the page name to this reason.
  if (from == to || (utf8_page(from) && utf8_page(to))) return fail("srcCode:");
  auto in = os::File::open(path, {os::Access::Read, os::Share::Exclusive});
  if (!in.ok()) return fail("nFile1==-1");
  auto size = in->size();
  if (!size.ok() || *size == 0) return fail("HB_FSize(cFile)=0");
  TempBeside out(path);
  if (!out.ok()) return fail("nFile2==-1");

  constexpr size_t kBlock = 64 * 1024;
  std::string buf(kBlock, '\0');
  std::string converted;
  Converter conv(from, to);
  uint64_t done = 0;
  bool wrote_any = false;
  // Reads until the size measured at open has been consumed; the block that reaches that size is
  // passed as last, which finishes the decoder.
  while (done < *size) {
    auto n = in->read(buf.data(), buf.size());
    if (!n.ok()) return fail("read: " + n.status().message());
    if (*n == 0) break;
    bool first = done == 0;
    done += *n;
    conv.block(std::string_view(buf.data(), *n), first, done >= *size, converted);
    if (!converted.empty()) wrote_any = true;
    auto w = out.file().write(converted.data(), converted.size());
    if (!w.ok()) return fail("write: " + w.status().message());
  }
  // A file that held only the byte-order mark converts to nothing: kept as it is.
  if (!wrote_any) return fail("empty result");
  (void)in->close();  // read only: nothing of the file depends on the close
  // The backup is copied from the untouched file before the converted temporary replaces it, so a
  // failed copy stops the conversion and leaves the old contents in place. Through RECODE the
  // extension is the source page's name: a.txt converted from dos keeps a.txt.dos.
  if (!backup.empty()) {
    os::Status b = copy_file(path, path + "." + backup, false);
    if (!b.ok()) return fail("backup: " + b.message());
  }
  os::Status s = out.commit(path);
  if (!s.ok()) return fail("rename: " + s.message());
  return true;
}

namespace {

std::optional<CodePage> page_of(const Value& v) {
  // Case and trailing blanks do not matter, so "UTF8B " names Utf8Bom; any other text or value
  // gives nothing, and the caller's default applies.
  std::string t = rtl::cp866::lower(text_of(v));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t == "dos") return CodePage::Dos;
  if (t == "win") return CodePage::Win;
  if (t == "utf8") return CodePage::Utf8;
  if (t == "utf8b") return CodePage::Utf8Bom;
  return std::nullopt;
}

Value dos2win_fn(Runtime&, Args args) { return Value::string(dos2win(args[0].as_string())); }
Value win2dos_fn(Runtime&, Args args) { return Value::string(win2dos(args[0].as_string())); }
Value win2utf8_fn(Runtime&, Args args) {
  // Any second argument except NIL and an empty text asks for the mark, a logical false included.
  bool mark = !args[1].is_nil() && !(args[1].is_string() && args[1].as_string().empty());
  return Value::string(win2utf8(args[0].as_string(), mark));
}
Value utf82win_fn(Runtime&, Args args) { return Value::string(utf82win(args[0].as_string())); }

// RECODE(file, from, to, backup): the trace tells why a file was not converted.
Value recode_fn(Runtime& rt, Args args) {
  TraceOn tracing(rt);
  std::string name = text_of(args[0]);
  CodePage from = page_of(args[1]).value_or(CodePage::Dos);
  CodePage to = page_of(args[2]).value_or(CodePage::Win);
  // A text backup argument counts only when it is non-empty; any other non-NIL value, such as .T.,
  // asks for a backup.
  bool backup = args[3].is_string() ? !args[3].as_string().empty() : !args[3].is_nil();
  std::string why;
  bool ok = false;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) {
    why = "empty(cFile)";
  } else {
    os::Resolved res = rtl::resolve_name(rt, name);
    if (!res.exists) {
      why = "!file(cFile) .OR. (nRead:=HB_FSize(cFile))=0";
    } else {
      ok = recode_file(res.path, from, to, backup ? page_name(from) : "", &why);
      // Completes the refusal reason with the source page, e.g. "srcCode:win".
      if (why == "srcCode:") why += page_name(from);
    }
  }
  if (ok) {
    tracelog(rt, {Value::string("RECODE"), args[0], Value::logical(true)});
  } else {
    tracelog(rt, {Value::string("RECODE"), args[0], Value::string(why)});
  }
  return Value::logical(ok);
}

}  // namespace

void register_recode(eval::Registry& reg) {
  reg.function("DOS2WIN", dos2win_fn);    // 866 text to 1251
  reg.function("WIN2DOS", win2dos_fn);    // 1251 text to 866
  reg.function("WIN2UTF8", win2utf8_fn);  // 1251 text to UTF-8, with a mark on request
  reg.function("UTF82WIN", utf82win_fn);  // UTF-8 text to 1251
  reg.function("RECODE", recode_fn);      // a file converted in place
}

}  // namespace kvel::common
