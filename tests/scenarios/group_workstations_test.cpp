// Group replacement and transfer while another workstation, a process of its
// own, holds a record or the target table: the user is asked with a way out,
// what was given up is in the protocol and told at the end, and the rest is
// done. A kill in the middle of a group replacement leaves a table that opens
// with its records and indexes the table tool accepts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/desc_text.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

// Entry 2 makes the tables once and opens them shared; entry 3 is the
// procedure; entry 4 dumps goods and sums into out.txt. A second start (the
// restart after a transfer broke off) ends the run.
constexpr const char* kPrepare =
    "1\n  N10002\n"
    "2\n  1%s003\n"
    "  IF(FILE('started.txt'), QUIT(), MEMOWRIT('started.txt', 'x'))\n"
    "  fresh := !FILE('goods.dbf')\n"
    "  IF(fresh, DBCREATE('goods', {{'NAME','C',6,0},{'QTY','N',8,0}}), NIL)\n"
    "  IF(fresh, (DBUSEAREA(.T., NIL, 'goods', 'G', .F.), AEVAL(ARRAY(%d), {|x, i| DBAPPEND(), "
    "FIELDPUT(1, 'r' + LTRIM(STR(i))), FIELDPUT(2, i)})), NIL)\n"
    "  IF(fresh, (ORDCREATE('goods', , 'QTY'), DBCLOSEAREA()), NIL)\n"
    "  IF(FILE('sums.dbf'), NIL, DBCREATE('sums', {{'QTY','N',8,0}}))\n"
    "  DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\n"
    "  ORDLISTADD('goods')\n"
    "  DBUSEAREA(.T., NIL, 'sums', 'S', .T.)\n"
    "  DBSELECTAREA('G')\n"
    "3\n%s"
    "4\n  0N10000\n"
    "  t := ''\n"
    "  AEVAL({'G', 'S'}, {|a| DBSELECTAREA(a), ORDSETFOCUS(0), DBGOTOP(), DBEVAL({|| t := t + LTRIM(STR(FIELDGET(FCOUNT()))) + "
    "' '}), t := t + '/'})\n"
    "  MEMOWRIT('out.txt', t)\n";

class Workstations : public ::testing::Test {
 protected:
  void describe(const char* proc, int records, const char* entry) {
    std::vector<char> buf(4096);
    std::snprintf(buf.data(), buf.size(), kPrepare, proc, records, entry);
    common::DescCompile d = common::compile_description(buf.data());
    ASSERT_TRUE(d.problems.empty()) << d.problems[0].message;
    test::write_file(dir / "offset.0", d.image.offset);
    test::write_file(dir / "control.0", d.image.control);
    test::write_file(dir / "mono.txt", "0");
  }
  std::string kvel_command(const std::string& keys) {
    test::write_file(dir / "keys.txt", keys);
    return "cd '" + dir.path().string() + "' && exec '" + (test::binary_dir() / "app" / "kvel").string() +
           "' //headless //keys=keys.txt //dump=dump.txt ext=0 >out.log 2>&1 </dev/null";
  }
  std::vector<screen::Snapshot> run(const std::string& keys) {
    EXPECT_EQ(std::system(kvel_command(keys).c_str()), 0) << test::read_file(dir / "out.log");
    return read_dump(test::read_file(dir / "dump.txt"));
  }
  // Another workstation runs `script` in the evaluator tool and keeps what
  // it locked until the returned pipe is closed.
  FILE* hold(const std::string& script) {
    fs::remove(dir / "held.txt");
    std::string other = "cd '" + dir.path().string() + "' && '" +
                        (test::binary_dir() / "tools" / "kvel-eval").string() + "' >/dev/null";
    FILE* p = ::popen(other.c_str(), "w");
    if (!p) return nullptr;
    std::string all = script + "MEMOWRIT('held.txt', 'x')\n";
    std::fputs(all.c_str(), p);
    std::fflush(p);
    for (int i = 0; i < 3000 && !fs::exists(dir / "held.txt"); ++i) ::usleep(10000);
    return p;
  }
  std::string text_of(const std::vector<screen::Snapshot>& shots, size_t i) {
    return i < shots.size() ? shots[i].text() : std::string();
  }
  test::TempDir dir;
};

constexpr const char* kOpenGoods = "DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\n";

TEST_F(Workstations, AHeldRecordIsWaitedForWithAWayOutAndReported) {
  struct Case {
    const char* name;
    const char* proc;
    const char* entry;
    const char* holder;
    const char* keys;   // the dialog, then the end message
    const char* asked;  // the dialog's text
    const char* out;
    const char* protocol;
  };
  const Case cases[] = {
      // Giving up: the record stays as the other workstation has it, every
      // other one is changed.
      {"replacement", "N01", "  1N100041\n  01\n  0\n  QTY//QTY + 100\n", "DBGOTO(3)\nDBRLOCK()\n",
       "checkpoint asked\nkey Right Enter\ncheckpoint told\nkey Enter\n",
       "Запись в файле goods.dbf захвачена другим пользователем", "101 102 3 104 105 //",
       "запись 3 занята другим пользователем, не изменена"},
      // A line writing into another table's current record (the source
      // walked in record order, as the line changes its index key).
      {"transfer line into another table", "N02",
       "  1;N10;4;0;1;0\n  1;2\n  ;1\n  .F.\n  0\n  #G->(ORDSETFOCUS(0))\n  QTY;;QTY + G->QTY\n"
       "  G->QTY;.T.;G->QTY * 10\n",
       "DBGOTO(2)\nDBRLOCK()\n",
       "checkpoint asked\nkey Right Enter\ncheckpoint told\nkey Enter\n",
       "Запись в файле goods.dbf захвачена другим пользователем", "10 2 30 40 50 /15 /",
       "запись 2 источника: строка 2: запись 2 таблицы goods.dbf занята другим пользователем"},
      // The target table cannot be had: the transfer breaks off at once to
      // the restart, and nothing is written.
      {"transfer whose target is held", "N02", "  1N10004012\n  0102\n  =1\n  \n  0\n  QTY//QTY + G->QTY\n",
       "DBUSEAREA(.T., NIL, 'sums', 'S', .T.)\nFLOCK()\n",
       "checkpoint asked\nkey Right Enter\ncheckpoint told\nkey Enter\n",
       "Файл sums.dbf захвачен другим пользователем", "",
       "таблица sums.dbf занята другим пользователем, перенос не выполнен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"goods.dbf", "goods.ntx", "sums.dbf", "_group.log", "started.txt"}) fs::remove(dir / f);
    describe("N10", 5, "  1N10004\n");  // the tables only
    run("");
    fs::remove(dir / "out.txt");
    fs::remove(dir / "started.txt");
    size_t sums_size = test::read_file(dir / "sums.dbf").size();
    describe(c.proc, 5, c.entry);
    FILE* holder = hold(std::string(kOpenGoods) + c.holder);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(fs::exists(dir / "held.txt"));
    std::vector<screen::Snapshot> shots = run(c.keys);
    EXPECT_EQ(::pclose(holder), 0);
    EXPECT_NE(text_of(shots, 0).find(c.asked), std::string::npos) << text_of(shots, 0);
    EXPECT_NE(text_of(shots, shots.size() - 2).find("Не выполнено: 1"), std::string::npos)
        << text_of(shots, shots.size() - 2);
    if (*c.out) {
      EXPECT_EQ(test::read_file(dir / "out.txt"), std::string(c.out) + "\x1a");
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.txt"));
      EXPECT_EQ(test::read_file(dir / "sums.dbf").size(), sums_size);
    }
    std::string log = common::from866(test::read_file(dir / "_group.log"));
    EXPECT_NE(log.find(c.protocol), std::string::npos) << log;
  }
}

// The record card does not edit a record another workstation holds: the
// user is told and the field keeps its value; once it is free, it is edited.
TEST_F(Workstations, TheCardDoesNotEditAHeldRecord) {
  describe("N10", 5, "  1N10004\n");
  run("");
  fs::remove(dir / "started.txt");
  describe("N31", 5, "  1N10004021010600253 201\n  G;3;16;;QTY;99999\n");
  const char* keys = "text 7\ncheckpoint typed\nkey Enter Esc\n";
  FILE* holder = hold(std::string(kOpenGoods) + "DBGOTO(1)\nDBRLOCK()\n");
  ASSERT_NE(holder, nullptr);
  std::vector<screen::Snapshot> held = run(keys);
  EXPECT_EQ(::pclose(holder), 0);
  EXPECT_NE(text_of(held, 0).find("Запись занята другим пользователем"), std::string::npos) << text_of(held, 0);
  EXPECT_EQ(test::read_file(dir / "out.txt"), "1 2 3 4 5 //\x1a");
  fs::remove(dir / "started.txt");
  run(keys);
  EXPECT_EQ(test::read_file(dir / "out.txt"), "7 2 3 4 5 //\x1a");
}

// The process is killed while the replacement runs over an indexed table
// whose key it changes; the table opens with every record, each record holds
// its old or its new value, and the index passes the table tool's check or
// is refused as half-updated until it is built again.
TEST_F(Workstations, AKilledReplacementLeavesTheTableWhole) {
  constexpr int kRecords = 60000;
  describe("N10", kRecords, "  1N10004\n");
  run("");
  fs::remove(dir / "started.txt");
  describe("N01", kRecords,
           "  1N100041\n  01\n  0\n  QTY/IF(RECNO() = 20000, MEMOWRIT('mid.txt', 'x'), .T.)/QTY + 1000000\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string cmd = kvel_command("");
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool seen = false;
  for (int i = 0; i < 60000 && !seen; ++i) {
    seen = fs::exists(dir / "mid.txt");
    if (!seen) ::usleep(500);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(seen);
  // The index is whole, or refused as half-updated (the kill came between
  // a record's mark and its keys) and whole again once built anew.
  std::string tool = "cd '" + dir.path().string() + "' && '" + (test::binary_dir() / "tools" / "kvel-dbf").string();
  auto said = [](const std::string& cmd, int* code) {
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    *code = p ? ::pclose(p) : -1;
    return out;
  };
  int code = 0;
  std::string check = said(tool + "' check goods.dbf goods.ntx", &code);
  EXPECT_NE(check.find("60000 records"), std::string::npos) << check;
  if (code != 0) {
    EXPECT_NE(check.find("an update was interrupted"), std::string::npos) << check;
    said(tool + "' index goods.dbf goods.ntx QTY", &code);
    EXPECT_EQ(code, 0);
    check = said(tool + "' check goods.dbf goods.ntx", &code);
    EXPECT_EQ(code, 0) << check;
  }
  // Every record is its old value i or its new one i + 1000000.
  test::write_file(dir / "verify.txt",
                   "DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\n"
                   "(n := 0, DBEVAL({|| n := n + IF(QTY == RECNO() .OR. QTY == RECNO() + 1000000, 1, 0)}), "
                   "MEMOWRIT('verified.txt', STR(LASTREC(), 6) + STR(n, 6)))\n");
  std::string verify = "cd '" + dir.path().string() + "' && '" +
                       (test::binary_dir() / "tools" / "kvel-eval").string() + "' <verify.txt >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  EXPECT_EQ(test::read_file(dir / "verified.txt"), " 60000 60000\x1a");
}

}  // namespace
}  // namespace kvel::scenario
